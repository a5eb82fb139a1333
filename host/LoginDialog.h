#pragma once
// The operator list shown at start when no operator was named on the command line.

#include "host/HostSession.h"

#include <QDialog>

class QListWidget;

class LoginDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoginDialog)
public:
    explicit LoginDialog(const QList<OperatorInfo> &operators, QWidget *parent = nullptr);
    // The chosen operator; valid after the dialog was accepted.
    OperatorInfo chosen() const;

private:
    QList<OperatorInfo> m_operators;
    QListWidget *m_list = nullptr;
};
