/*
 * Lets an operator log in by list choice and password, and slows down repeated failures.
 * tryLogin() first honours a wait left over from earlier failures, then checks the password, and
 * either accepts the dialog or records the failure and starts a new wait. Failure counts live in
 * the database through the session; when that cannot be used, failuresOf() and recordFailure()
 * fall back to counts in memory. wait() and countDown() share m_secondsLeft, which blocks
 * tryLogin() while it is above zero.
 */
#include "host/LoginDialog.h"

#include "db/OperatorPasswords.h"
#include "host/HostLog.h"

#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>

namespace {

// Shown for a wrong password and for an operator without one alike; only the log tells the two
// apart.
const QString kRefused = QStringLiteral("操作员或密码不正确。");
constexpr int kMaxWaitSeconds = 30;

} // namespace

// Loads the operators once. List rows are used as indexes into m_operators, so the widget must
// keep the same order: sorting or filtering it would log in the wrong operator.
LoginDialog::LoginDialog(HostSession &session, const QString &preselect, QWidget *parent)
    : QDialog(parent), m_session(session), m_operators(session.operators())
{
    setObjectName(QStringLiteral("LoginDialog"));
    setWindowTitle(QStringLiteral("景区票务管理系统 - 登录"));
    resize(360, 460);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("请选择操作员:"), this));
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("LoginOperators"));
    for (const OperatorInfo &who : m_operators)
        m_list->addItem(QStringLiteral("%1  %2").arg(who.number, who.name));
    // Falls back to the first operator when the preselected number is unknown, and to no row when
    // there are no operators.
    int row = m_operators.isEmpty() ? -1 : 0;
    for (int i = 0; i < m_operators.size(); ++i)
        if (m_operators.at(i).number == preselect.trimmed())
            row = i;
    m_list->setCurrentRow(row);
    layout->addWidget(m_list, 1);
    if (m_operators.isEmpty())
        layout->addWidget(new QLabel(QStringLiteral("数据库中没有操作员（表 Tbl_SYSUser 为空）。"), this));
    auto *passwordLabel = new QLabel(QStringLiteral("密码(&P):"), this);
    layout->addWidget(passwordLabel);
    m_password = new QLineEdit(this);
    passwordLabel->setBuddy(m_password);
    m_password->setObjectName(QStringLiteral("LoginPassword"));
    m_password->setEchoMode(QLineEdit::Password);
    layout->addWidget(m_password);
    m_message = new QLabel(this);
    m_message->setObjectName(QStringLiteral("LoginMessage"));
    m_message->setStyleSheet(QStringLiteral("color: #B00020;"));
    layout->addWidget(m_message);
    auto *buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_login = buttons->button(QDialogButtonBox::Ok);
    m_login->setText(QStringLiteral("登录"));
    m_login->setObjectName(QStringLiteral("LoginButton"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    m_login->setEnabled(!m_operators.isEmpty());
    layout->addWidget(buttons);
    m_wait = new QTimer(this);
    m_wait->setInterval(1000);
    // The default coarse timer may be off by 5 percent, which would show in a countdown by
    // seconds.
    m_wait->setTimerType(Qt::PreciseTimer);
    connect(m_wait, &QTimer::timeout, this, &LoginDialog::countDown);
    // OK leads to tryLogin() rather than accept(), so the dialog closes as accepted only after a
    // right password.
    connect(buttons, &QDialogButtonBox::accepted, this, &LoginDialog::tryLogin);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_list, &QListWidget::itemDoubleClicked, m_password, [this] { m_password->setFocus(); });
    m_password->setFocus();
}

// Holds an operator only once the dialog was accepted; before that it is a default OperatorInfo
// with id 0.
OperatorInfo LoginDialog::chosen() const
{
    return m_chosen;
}

// The wait doubles from the third failure on: 3 failures give 2 s, then 4, 8 and 16, and from 7 on
// 32 is cut to 30. Limiting the shift to 5 also keeps a large count from overflowing it.
int LoginDialog::waitSeconds(int failures)
{
    return failures < 3 ? 0 : std::min(kMaxWaitSeconds, 1 << std::min(failures - 2, 5));
}

HostSession::LoginFailures LoginDialog::failuresOf(const OperatorInfo &who)
{
    try {
        return m_session.loginFailures(who);
    } catch (const std::exception &error) {
        qCWarning(lcHost, "cannot read the failed logins (%s): %s; run suite-host --init-database",
                  OperatorPasswords::kFailureTable, error.what());
        // value() gives a zero count for an operator without an entry, and an unstarted timer
        // counts as no time passed.
        const UnkeptFailures unkept = m_unkeptFailures.value(who.id);
        return {unkept.count, unkept.since.isValid() ? unkept.since.elapsed() : 0};
    }
}

int LoginDialog::recordFailure(const OperatorInfo &who)
{
    try {
        return m_session.recordLoginFailure(who);
    } catch (const std::exception &error) {
        qCWarning(lcHost, "cannot keep the failed login (%s): %s; run suite-host --init-database",
                  OperatorPasswords::kFailureTable, error.what());
        UnkeptFailures &unkept = m_unkeptFailures[who.id];
        // Restarted at each failure, so the wait runs from the latest one.
        unkept.since.start();
        return ++unkept.count;
    }
}

void LoginDialog::tryLogin()
{
    const int row = m_list->currentRow();
    if (row < 0 || row >= m_operators.size() || m_secondsLeft > 0)
        return;
    const OperatorInfo who = m_operators.at(row);
    // A wait that an earlier failure started, here or before a restart, is kept before the
    // password is looked at.
    const HostSession::LoginFailures before = failuresOf(who);
    // With 4 failures and 1500 ms passed, 4000 - 1500 leaves 2500 ms, which is rounded up to 3 s
    // below so that the countdown does not end early. Zero or less means the wait is over.
    const qint64 leftMs = waitSeconds(before.count) * qint64(1000) - before.msecsSinceLast;
    if (leftMs > 0) {
        m_password->clear();
        wait(static_cast<int>((leftMs + 999) / 1000));
        return;
    }
    HostSession::PasswordCheck check = HostSession::PasswordCheck::Wrong;
    try {
        check = m_session.checkPassword(who, m_password->text());
    } catch (const std::exception &error) {
        // An unreadable password table is not the operator's mistake: no failure is recorded and
        // the typed password stays in the field.
        qCWarning(lcHost, "cannot check the password of operator %s: %s", qUtf8Printable(who.number), error.what());
        m_message->setText(QStringLiteral("无法读取操作员密码表（%1），请让管理员用 suite-host --set-password 设置密码。")
                               .arg(QString::fromLatin1("Host_OperatorPassword")));
        return;
    }
    m_password->clear();
    if (check == HostSession::PasswordCheck::Right) {
        m_chosen = who;
        m_unkeptFailures.remove(who.id);
        // The password was right, so failing to clear the count is logged and does not stop the
        // login.
        try {
            m_session.clearLoginFailures(who);
        } catch (const std::exception &error) {
            qCWarning(lcHost, "cannot clear the failed logins of operator %s: %s", qUtf8Printable(who.number), error.what());
        }
        qCInfo(lcHost, "operator %s logged in", qUtf8Printable(who.number));
        accept();
        return;
    }
    // An operator without a password counts as a failure too, so the waits do not give away who
    // has one.
    const int failures = recordFailure(who);
    qCWarning(lcHost, "failed login of operator %s at %s (%s), %d in a row", qUtf8Printable(who.number),
              qUtf8Printable(m_session.station()),
              check == HostSession::PasswordCheck::NoneSet ? "no password set" : "wrong password", failures);
    m_message->setText(kRefused);
    // The count includes this failure. The first two give 0 s, which leaves just the message and
    // an enabled button.
    wait(waitSeconds(failures));
}

// Zero or less starts no countdown and leaves the message and button as they are.
void LoginDialog::wait(int seconds)
{
    m_secondsLeft = seconds;
    if (m_secondsLeft <= 0)
        return;
    m_login->setEnabled(false);
    m_message->setText(kRefused + QStringLiteral(" 请 %1 秒后再试。").arg(m_secondsLeft));
    m_wait->start();
}

void LoginDialog::countDown()
{
    // After wait(2) the first tick shows 1 and the second reaches 0, which lets tryLogin() through
    // again and enables the button.
    if (--m_secondsLeft > 0) {
        m_message->setText(kRefused + QStringLiteral(" 请 %1 秒后再试。").arg(m_secondsLeft));
        return;
    }
    m_wait->stop();
    m_message->setText(kRefused);
    m_login->setEnabled(true);
}
