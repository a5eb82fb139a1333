#pragma once
// "数据库连接设置": where the suite database is (SQL Server through FreeTDS, an ODBC data
// source, an SQLite file or the demo database), tested and saved with the toolbox's
// connection operations; and operators' passwords set on that database.

#include <QDialog>

class QComboBox;
class QLabel;
class QLayout;
class QLineEdit;
class QStackedWidget;

class ConnectionDialog final : public QDialog
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ConnectionDialog)
public:
    enum Kind { SqlServer, OdbcDsn, SqliteFile, Demo };

    // Filled from `current` (the stored connection) where it can be told apart; a password
    // is never filled in.
    explicit ConnectionDialog(const QString &current, QWidget *parent = nullptr);

    // The connection string the fields describe; empty with the reason when incomplete.
    QString connectionString(QString *why = nullptr) const;

private:
    // The dialog from top to bottom.
    QLayout *kindRow();
    QWidget *serverPage();
    QWidget *dsnPage();
    QWidget *filePage();
    QWidget *demoPage();
    QWidget *passwordBox();
    QWidget *resultLine();
    QWidget *dialogButtons();

    void fill(const QString &current);
    void findServers();
    void listDatabases();
    // The connection string of the fields, or empty after saying what is missing.
    QString enteredConnection();
    void test();
    void save();
    void setOperatorPassword();
    void say(const QString &text, bool good);

    QComboBox *m_kind = nullptr;
    QStackedWidget *m_pages = nullptr;
    QComboBox *m_server = nullptr;
    QComboBox *m_database = nullptr;
    QLineEdit *m_serverUser = nullptr;
    QLineEdit *m_serverPassword = nullptr;
    QLineEdit *m_dsn = nullptr;
    QLineEdit *m_dsnUser = nullptr;
    QLineEdit *m_dsnPassword = nullptr;
    QLineEdit *m_file = nullptr;
    QLineEdit *m_operator = nullptr;
    QLineEdit *m_newPassword = nullptr;
    QLineEdit *m_newPasswordAgain = nullptr;
    QLabel *m_result = nullptr;
};
