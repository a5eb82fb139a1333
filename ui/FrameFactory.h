#pragma once
// Registry of the main window's function frames by component name. Each frame's unit
// registers itself:
//   static const FrameRegistration registration(QStringLiteral("SysMonit_F"),
//       [](QWidget *owner) -> QWidget * { return new TSysMonit_F(owner); });

#include <QString>

#include <functional>

class QWidget;

using FrameCreator = std::function<QWidget *(QWidget *owner)>;

namespace FrameFactory {
void registerFrame(const QString &name, FrameCreator creator);
bool has(const QString &name);
// A new frame with that owner, or null when no frame of that name is registered.
// Errors of the frame's constructor propagate.
QWidget *create(const QString &name, QWidget *owner);
}

struct FrameRegistration
{
    FrameRegistration(const QString &name, FrameCreator creator);
};
