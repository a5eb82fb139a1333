#pragma once
// The login at start: the operator from a list and the password, checked against the host's
// password table. A wrong password, a missing one and an operator without a password set get
// the same answer, after the same work; from the third failure of an operator at this station
// on, each try waits longer. The failures are kept in the suite database (a restart does not
// reset them) and a right password clears them.

#include "host/HostSession.h"

#include <QDialog>
#include <QElapsedTimer>
#include <QHash>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QTimer;

class LoginDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(LoginDialog)
public:
    // `preselect`: the operator number to choose (--user); empty for the first.
    LoginDialog(HostSession &session, const QString &preselect = QString(), QWidget *parent = nullptr);
    // The operator logged in; valid after the dialog was accepted.
    OperatorInfo chosen() const;
    // Seconds the next try waits after `failures` failures in a row (0 for the first two).
    static int waitSeconds(int failures);

private:
    void tryLogin();
    void countDown();
    void wait(int seconds);
    // The failures of the operator at this station, counted here too when the database cannot
    // keep them.
    HostSession::LoginFailures failuresOf(const OperatorInfo &who);
    int recordFailure(const OperatorInfo &who);

    HostSession &m_session;
    QList<OperatorInfo> m_operators;
    QListWidget *m_list = nullptr;
    QLineEdit *m_password = nullptr;
    QLabel *m_message = nullptr;
    QPushButton *m_login = nullptr;
    QTimer *m_wait = nullptr;
    struct UnkeptFailures
    {
        int count = 0;
        QElapsedTimer since;   // the last one
    };
    QHash<qint64, UnkeptFailures> m_unkeptFailures;   // by operator, when the failure table is missing
    int m_secondsLeft = 0;
    OperatorInfo m_chosen;
};
