#pragma once
// Notification a module posts to the host's main form (types SUITE_MSG_MODULE_HIDDEN and
// SUITE_MSG_MODULE_DESTROYED), carrying the two message parameters.

#include <QEvent>
#include <QtGlobal>

class ModuleMessageEvent final : public QEvent
{
public:
    ModuleMessageEvent(int type, quint32 wParam, qint64 lParam)
        : QEvent(static_cast<QEvent::Type>(type)), m_wParam(wParam), m_lParam(lParam)
    {
    }
    quint32 wParam() const { return m_wParam; }   // the module's DllHandle
    qint64 lParam() const { return m_lParam; }    // always 1

private:
    quint32 m_wParam;
    qint64 m_lParam;
};
