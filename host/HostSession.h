#pragma once
// What the host hands its modules: application and screen objects, the database
// connection, the logged-in operator and that operator's rights query.

#include <suite/SuiteModule.h>

#include "runtime/strings/SuiteString.h"

#include <QDateTime>
#include <QList>
#include <QString>

#include <memory>

class TApplication;
class TScreen;
class TADOConnection;
class TADOQuery;
class TRzPanel;

struct OperatorInfo
{
    qint64 id = 0;
    QString number;
    QString name;
};

class HostSession final
{
    Q_DISABLE_COPY_MOVE(HostSession)
public:
    HostSession();
    ~HostSession();

    // Opens the suite database; raises EDatabaseError when it cannot.
    void openDatabase(const QString &connectionString);
    // Operators of Tbl_SYSUser, by number.
    QList<OperatorInfo> operators() const;
    // The operator with this number; false when there is none.
    bool findOperator(const QString &number, OperatorInfo *found) const;
    // Logs the operator in: opens the rights query for them.
    void logIn(const OperatorInfo &who);

    enum class PasswordCheck { Right, Wrong, NoneSet };
    // Checks the operator's password against the host's password table, with the same work
    // whether the operator has a password or not. Raises EDatabaseError when the table cannot
    // be read (it is missing, say).
    PasswordCheck checkPassword(const OperatorInfo &who, const QString &password) const;

    // The failed logins of the operator at this station, kept in the suite database; the
    // milliseconds are the server's, since the last failure. Raise EDatabaseError when the
    // failure table cannot be used (a site database not prepared with --init-database).
    struct LoginFailures
    {
        int count = 0;
        qint64 msecsSinceLast = 0;
    };
    LoginFailures loginFailures(const OperatorInfo &who) const;
    // One more failure at the server's time; returns the count.
    int recordLoginFailure(const OperatorInfo &who);
    void clearLoginFailures(const OperatorInfo &who);
    // The station the failures are counted for: the computer's name unless set.
    QString station() const { return m_station; }
    void setStation(const QString &name) { m_station = name.left(64); }
    // Stores a new hash of the operator's password, creating the password table when missing.
    void setPassword(const OperatorInfo &who, const QString &password);

    const OperatorInfo &currentOperator() const { return m_operator; }
    TApplication *application() const { return m_application.get(); }
    TScreen *screen() const { return m_screen.get(); }
    TADOConnection *connection() const { return m_connection.get(); }
    TADOQuery *rightsQuery() const { return m_rights.get(); }

    // The interface record for one module. Its strings stay owned by the session (the
    // module takes its own references).
    TDllInterface record(quint32 dllHandle, TRzPanel *panel) const;

    // Days since 1899-12-30, fraction = time of day.
    static double toOleDate(const QDateTime &when);

private:
    std::unique_ptr<TApplication> m_application;
    std::unique_ptr<TScreen> m_screen;
    std::unique_ptr<TADOConnection> m_connection;
    std::unique_ptr<TADOQuery> m_rights;
    QString serverTimeExpression() const;

    OperatorInfo m_operator;
    QString m_station;
    mutable QString m_serverTime;   // the server's "now" in SQL, once asked
    double m_loginTime = 0;
    UnicodeString m_userNo;
    UnicodeString m_userName;
    UnicodeString m_scenicName;
    UnicodeString m_scenicNo;
    UnicodeString m_terminalNo;
    UnicodeString m_terminalName;
    UnicodeString m_terminalType;
    AnsiString m_computerName;
    AnsiString m_computerId;
};
