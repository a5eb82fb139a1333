/*
 * Builds a dialog for choosing, testing and storing the database connection, and for setting an
 * operator's password in that database. The index of the kind box drives it: it picks the page of
 * fields, and connectionString() switches on it to turn that page into a connection string.
 * test(), save() and setOperatorPassword() start from enteredConnection(), which reports what is
 * missing and returns an empty string to stop them. Testing and saving hand SQL Server's separate
 * fields to ConnectionSettings, while the other kinds use the finished string. The dialog is
 * accepted once a save has succeeded.
 */
#include "host/ConnectionDialog.h"

#include "connection/ConnectionSettings.h"
#include "connection/DbErrorText.h"
#include "host/ConnectionStore.h"
#include "host/HostLog.h"
#include "host/HostSession.h"
#include "runtime/data/ADODB.h"
#include "runtime/data/ConnectionString.h"
#include "runtime/vcl/Forms.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <exception>
#include <memory>

namespace {

constexpr uint32_t kSqlServerType = 0x00000004;   // SV_TYPE_SQLSERVER

QLineEdit *lineEdit(QWidget *parent, const char *name, bool secret = false)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(QLatin1String(name));
    if (secret)
        edit->setEchoMode(QLineEdit::Password);
    return edit;
}

QPushButton *button(QWidget *parent, const QString &text, const char *name)
{
    auto *b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter in a text field
    // could then press one of these, such as the server search.
    b->setAutoDefault(false);
    return b;
}

// The ODBC form of a DSN with its user and password.
QString dsnString(const QString &dsn, const QString &user, const QString &password)
{
    // For example, the name " sales ", the user "clerk" and the password "p;1}" give
    // DSN=sales;UID=clerk;PWD={p;1}}}: the closing brace is doubled inside the pair that encloses
    // the value.
    QString text = QStringLiteral("DSN=") + dsn.trimmed();
    // Braces only where a value needs them: not every driver takes them off a plain value.
    const auto braced = [](QString value) {
        // Blanks at either end also call for braces, since they could otherwise be lost when the
        // string is read.
        const bool plain = !value.isEmpty() && value.trimmed() == value && !value.contains(u';')
                           && !value.contains(u'{') && !value.contains(u'}') && !value.contains(u'=');
        return plain ? value : u'{' + value.replace(u'}', QStringLiteral("}}")) + u'}';
    };
    // An empty user or password leaves its key out altogether, so that settings in the data source
    // itself can apply. An empty UID or PWD would not mean the same.
    if (!user.isEmpty())
        text += QStringLiteral(";UID=") + braced(user);
    if (!password.isEmpty())
        text += QStringLiteral(";PWD=") + braced(password);
    return text;
}

} // namespace

// The order of the steps matters. kindRow() creates m_kind and the pages must be in the stack
// before the two are connected; both then stand at index 0, so they agree without a signal. fill()
// comes after all fields exist, because it writes into them and switches the page through that
// connection.
ConnectionDialog::ConnectionDialog(const QString &current, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ConnectionDialog"));
    setWindowTitle(QStringLiteral("数据库连接设置"));
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(kindRow());
    // One page of fields for each kind of database, shown as the kind is chosen.
    m_pages = new QStackedWidget(this);
    m_pages->addWidget(serverPage());
    m_pages->addWidget(dsnPage());
    m_pages->addWidget(filePage());
    m_pages->addWidget(demoPage());
    layout->addWidget(m_pages);
    connect(m_kind, &QComboBox::currentIndexChanged, m_pages, &QStackedWidget::setCurrentIndex);
    layout->addWidget(passwordBox());
    layout->addWidget(resultLine());
    layout->addWidget(dialogButtons());
    fill(current);
    resize(520, sizeHint().height());
}

QLayout *ConnectionDialog::kindRow()
{
    auto *top = new QFormLayout;
    m_kind = new QComboBox(this);
    m_kind->setObjectName(QStringLiteral("ConnKind"));
    // The position of each entry is used as its kind: it must match the page added at the same
    // position in the constructor and the constants SqlServer, OdbcDsn, SqliteFile and Demo. A new
    // kind has to be put at the same place in all three.
    m_kind->addItems({QStringLiteral("SQL Server 数据库服务器"), QStringLiteral("ODBC 数据源 (DSN)"),
                      QStringLiteral("SQLite 数据库文件"), QStringLiteral("演示数据库")});
    top->addRow(QStringLiteral("数据库类型(&T):"), m_kind);
    return top;
}

QWidget *ConnectionDialog::serverPage()
{
    // SQL Server: server list, databases on the chosen server.
    auto *page = new QWidget(m_pages);
    auto *form = new QFormLayout(page);
    m_server = new QComboBox(page);
    m_server->setObjectName(QStringLiteral("ConnServer"));
    // Editable, so that a server the search does not find can still be typed. The database box
    // below is editable for the same reason, and its list stays empty until it is asked for.
    m_server->setEditable(true);
    auto *find = button(page, QStringLiteral("查找服务器"), "ConnFindServers");
    auto *serverRow = new QHBoxLayout;
    serverRow->addWidget(m_server, 1);
    serverRow->addWidget(find);
    // A row of two widgets has no buddy of its own: the label's shortcut goes to the box.
    auto *serverLabel = new QLabel(QStringLiteral("服务器(&S):"), page);
    serverLabel->setBuddy(m_server);
    form->addRow(serverLabel, serverRow);
    m_serverUser = lineEdit(page, "ConnServerUser");
    form->addRow(QStringLiteral("用户名(&U):"), m_serverUser);
    m_serverPassword = lineEdit(page, "ConnServerPassword", true);
    form->addRow(QStringLiteral("密码(&P):"), m_serverPassword);
    m_database = new QComboBox(page);
    m_database->setObjectName(QStringLiteral("ConnDatabase"));
    m_database->setEditable(true);
    auto *list = button(page, QStringLiteral("列出数据库"), "ConnListDatabases");
    auto *databaseRow = new QHBoxLayout;
    databaseRow->addWidget(m_database, 1);
    databaseRow->addWidget(list);
    auto *databaseLabel = new QLabel(QStringLiteral("数据库(&D):"), page);
    databaseLabel->setBuddy(m_database);
    form->addRow(databaseLabel, databaseRow);
    connect(find, &QPushButton::clicked, this, &ConnectionDialog::findServers);
    connect(list, &QPushButton::clicked, this, &ConnectionDialog::listDatabases);
    return page;
}

QWidget *ConnectionDialog::dsnPage()
{
    auto *page = new QWidget(m_pages);
    auto *form = new QFormLayout(page);
    m_dsn = lineEdit(page, "ConnDsn");
    form->addRow(QStringLiteral("数据源名称(&N):"), m_dsn);
    m_dsnUser = lineEdit(page, "ConnDsnUser");
    form->addRow(QStringLiteral("用户名(&U):"), m_dsnUser);
    m_dsnPassword = lineEdit(page, "ConnDsnPassword", true);
    form->addRow(QStringLiteral("密码(&P):"), m_dsnPassword);
    auto *hint = new QLabel(QStringLiteral("数据源在 ~/.odbc.ini 或 /etc/odbc.ini 中定义。FreeTDS 不读取数据源中的用户名和密码，须在此填写；"
                                           "PostgreSQL 的数据源可用其 Username/Password 设置，此处可留空。"), page);
    hint->setWordWrap(true);
    form->addRow(hint);
    return page;
}

QWidget *ConnectionDialog::filePage()
{
    auto *page = new QWidget(m_pages);
    auto *form = new QFormLayout(page);
    m_file = lineEdit(page, "ConnFile");
    auto *browse = button(page, QStringLiteral("浏览…"), "ConnBrowse");
    auto *fileRow = new QHBoxLayout;
    fileRow->addWidget(m_file, 1);
    fileRow->addWidget(browse);
    auto *fileLabel = new QLabel(QStringLiteral("数据库文件(&F):"), page);
    fileLabel->setBuddy(m_file);
    form->addRow(fileLabel, fileRow);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString file = QFileDialog::getOpenFileName(this, QStringLiteral("选择数据库文件"), m_file->text(),
                                                          QStringLiteral("SQLite 数据库 (*.db *.sqlite *.sqlite3);;所有文件 (*)"));
        // Cancelling the file dialog returns an empty name, which must not wipe the path already
        // entered.
        if (!file.isEmpty())
            m_file->setText(file);
    });
    return page;
}

QWidget *ConnectionDialog::demoPage()
{
    auto *page = new QWidget(m_pages);
    auto *layout = new QVBoxLayout(page);
    // Shows what follows "Data Source=" up to the end of the string: "Provider=SQLite;Data
    // Source=/x/demo.db" gives /x/demo.db. A further key after the path would be shown along with
    // it.
    auto *text = new QLabel(QStringLiteral("演示数据库：虚构的景区数据，供试用和培训，不是真实的经营数据。\n文件：%1")
                                .arg(ConnectionStore::demoConnectionString().section(QStringLiteral("Data Source="), 1)),
                            page);
    text->setWordWrap(true);
    layout->addWidget(text);
    layout->addStretch(1);
    return page;
}

QWidget *ConnectionDialog::passwordBox()
{
    // Operators' passwords, set on the database above (its password must be typed).
    auto *box = new QGroupBox(QStringLiteral("操作员密码"), this);
    auto *form = new QFormLayout(box);
    m_operator = lineEdit(box, "ConnOperator");
    form->addRow(QStringLiteral("操作员编号(&O):"), m_operator);
    m_newPassword = lineEdit(box, "ConnNewPassword", true);
    form->addRow(QStringLiteral("新密码(&W):"), m_newPassword);
    m_newPasswordAgain = lineEdit(box, "ConnNewPasswordAgain", true);
    form->addRow(QStringLiteral("再次输入(&A):"), m_newPasswordAgain);
    auto *setPassword = button(box, QStringLiteral("设置密码"), "ConnSetPassword");
    // The empty label puts the button in the column of the fields.
    form->addRow(QString(), setPassword);
    connect(setPassword, &QPushButton::clicked, this, &ConnectionDialog::setOperatorPassword);
    return box;
}

QWidget *ConnectionDialog::resultLine()
{
    m_result = new QLabel(this);
    m_result->setObjectName(QStringLiteral("ConnResult"));
    m_result->setWordWrap(true);
    // Lets the user select and copy the driver's error text.
    m_result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    return m_result;
}

QWidget *ConnectionDialog::dialogButtons()
{
    auto *buttons = new QDialogButtonBox(this);
    // A button with the action role triggers neither accepted nor rejected of the box, so it needs
    // a connection of its own and leaves the dialog open.
    auto *testButton = buttons->addButton(QStringLiteral("测试连接"), QDialogButtonBox::ActionRole);
    testButton->setObjectName(QStringLiteral("ConnTest"));
    auto *saveButton = buttons->addButton(QStringLiteral("保存"), QDialogButtonBox::AcceptRole);
    saveButton->setObjectName(QStringLiteral("ConnSave"));
    auto *cancelButton = buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole);
    cancelButton->setObjectName(QStringLiteral("ConnCancel"));
    connect(testButton, &QPushButton::clicked, this, &ConnectionDialog::test);
    // Accepting leads to save() and not straight to accept(), so a failed save can keep the dialog
    // open.
    connect(buttons, &QDialogButtonBox::accepted, this, &ConnectionDialog::save);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    return buttons;
}

// Sorts the current connection onto its page. Passwords are not filled in on any page, so they
// have to be typed again before a test or a save that needs them.
void ConnectionDialog::fill(const QString &current)
{
    // The data source page is the starting point, and it stays, with empty fields, when there is
    // no current connection or it cannot be parsed.
    m_kind->setCurrentIndex(OdbcDsn);
    if (current.isEmpty())
        return;
    // Asked before the parse, so that the demo choice gets its own page instead of being sorted by
    // its provider below.
    if (ConnectionStore::isDemoChoice(current)) {
        m_kind->setCurrentIndex(Demo);
        return;
    }
    QList<ConnectionString::Part> parts;
    try {
        parts = ConnectionString::parse(current);
    } catch (const std::exception &) {
        return;
    }
    const QString provider = ConnectionString::value(parts, {"Provider"});
    if (provider.compare(QLatin1String("SQLite"), Qt::CaseInsensitive) == 0) {
        m_kind->setCurrentIndex(SqliteFile);
        m_file->setText(ConnectionString::value(parts, {"Data Source"}));
    } else if (provider.startsWith(QLatin1String("SQLOLEDB"), Qt::CaseInsensitive)) {
        m_kind->setCurrentIndex(SqlServer);
        m_server->setEditText(ConnectionString::value(parts, {"Data Source"}));
        m_serverUser->setText(ConnectionString::value(parts, {"User ID"}));
        m_database->setEditText(ConnectionString::value(parts, {"Initial Catalog"}));
    } else {
        // Whatever names neither provider lands here, including a plain ODBC string without a
        // Provider key. The user is accepted under the ODBC name or the OLE DB one.
        m_dsn->setText(ConnectionString::value(parts, {"DSN"}));
        m_dsnUser->setText(ConnectionString::value(parts, {"UID", "User ID"}));
    }
}

// An empty result means that a required field is blank, and *why then says which. On success *why
// is emptied, and a caller that needs no reason may pass null. Servers, databases, data sources
// and files are trimmed; users and passwords are passed on as typed, since a blank can belong to
// them.
QString ConnectionDialog::connectionString(QString *why) const
{
    QString missing;
    QString text;
    switch (m_kind->currentIndex()) {
    // ConnectionSettings::connectionString() takes password, user, database, server, while its
    // test() and save() take database, server, user, password. All are strings, so the compiler
    // does not notice a mix-up.
    case SqlServer:
        if (m_server->currentText().trimmed().isEmpty())
            missing = QStringLiteral("请填写服务器。");
        else if (m_database->currentText().trimmed().isEmpty())
            missing = QStringLiteral("请选择数据库。");
        else
            text = ConnectionSettings::connectionString(m_serverPassword->text(), m_serverUser->text(),
                                                        m_database->currentText().trimmed(), m_server->currentText().trimmed());
        break;
    case OdbcDsn:
        if (m_dsn->text().trimmed().isEmpty())
            missing = QStringLiteral("请填写数据源名称。");
        else
            text = dsnString(m_dsn->text(), m_dsnUser->text(), m_dsnPassword->text());
        break;
    case SqliteFile:
        if (m_file->text().trimmed().isEmpty())
            missing = QStringLiteral("请选择数据库文件。");
        else
            text = QStringLiteral("Provider=SQLite;Data Source=") + ConnectionString::quoted(m_file->text().trimmed());
        break;
    // The demo database has no fields to fill in, so nothing can be missing.
    default:
        text = ConnectionStore::demoConnectionString();
        break;
    }
    if (why)
        *why = missing;
    return text;
}

void ConnectionDialog::say(const QString &text, bool good)
{
    m_result->setStyleSheet(good ? QStringLiteral("color: #1B6E20;") : QStringLiteral("color: #B00020;"));
    m_result->setText(text);
}

void ConnectionDialog::findServers()
{
    TStrings list;
    // Refilling an editable combo box replaces the text in it, so the typed name is taken
    // beforehand.
    const QString typed = m_server->currentText();
    // A failed search returns before the box is cleared and leaves the earlier list and text in
    // place.
    if (!ConnectionSettings::listServers(&list, kSqlServerType, nullptr, nullptr)) {
        say(QStringLiteral("查找服务器失败。"), false);
        return;
    }
    m_server->clear();
    for (int i = 0; i < list.Count(); ++i)
        m_server->addItem(list.Strings(i));
    // The first server found replaces what was typed; the typed name comes back when none was
    // found. An empty list is reported in red although the search itself succeeded.
    m_server->setEditText(list.Count() > 0 ? list.Strings(0) : typed);
    say(QStringLiteral("找到 %1 个服务器。").arg(list.Count()), list.Count() > 0);
}

void ConnectionDialog::listDatabases()
{
    TStrings list;
    // Declared before the procedure that points to it: locals are destroyed in reverse order, so
    // the procedure goes while its connection still exists.
    auto connection = std::make_unique<TADOConnection>();
    auto procedure = std::make_unique<TADOStoredProc>();
    procedure->SetConnection(connection.get());
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    const bool ok = ConnectionSettings::listDatabases(&list, m_server->currentText().trimmed(), m_serverUser->text(),
                                                      m_serverPassword->text(), connection.get(), procedure.get());
    // Override cursors are stacked, so each one set needs exactly one restore. It comes before the
    // result is examined and serves both outcomes.
    QGuiApplication::restoreOverrideCursor();
    if (!ok) {
        say(QStringLiteral("无法列出服务器上的数据库：请检查服务器、用户名和密码。"), false);
        return;
    }
    const QString typed = m_database->currentText();
    m_database->clear();
    for (int i = 0; i < list.Count(); ++i)
        m_database->addItem(list.Strings(i));
    // Unlike the server search, this keeps a typed name: with "Sales" typed and A and B listed,
    // "Sales" stays. The first database is used when the box was empty.
    m_database->setEditText(list.Count() > 0 && typed.isEmpty() ? list.Strings(0) : typed);
    say(QStringLiteral("服务器上有 %1 个数据库。").arg(list.Count()), true);
}

// The common first step of the three actions. The reason is already on the result line when the
// text comes back empty, so the callers simply return.
QString ConnectionDialog::enteredConnection()
{
    QString why;
    const QString text = connectionString(&why);
    if (text.isEmpty())
        say(why, false);
    return text;
}

// Tries the entered connection without storing it. For SQL Server the answer is a plain yes or no,
// so a failure shows no reason; the other kinds raise an exception, whose text is shown.
void ConnectionDialog::test()
{
    const QString text = enteredConnection();
    if (text.isEmpty())
        return;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    bool ok = false;
    QString why;   // the reason in Chinese and the driver's text, when the test failed with one
    if (m_kind->currentIndex() == SqlServer) {
        TADOConnection connection;
        ok = ConnectionSettings::test(m_database->currentText().trimmed(), m_server->currentText().trimmed(),
                                      m_serverUser->text(), m_serverPassword->text(), &connection);
    } else {
        // Catching here turns a failure into text, so that this branch still reaches the line that
        // restores the cursor.
        try {
            // Comes before the connection is opened, so that a demo file created here is there to
            // be opened.
            ConnectionStore::createDemoWhenMissing(text);
            TADOConnection connection;
            connection.SetConnectionString(text);
            connection.SetConnected(true);
            // Opening was the whole test, so the connection is closed again at once.
            connection.SetConnected(false);
            ok = true;
        } catch (const std::exception &error) {
            why = DbErrorText::connection(error) + u'\n' + QString::fromUtf8(error.what());
        }
    }
    QGuiApplication::restoreOverrideCursor();
    // The log gets the form from ConnectionStore::shown(), not the text itself, which contains the
    // typed password.
    qCInfo(lcHost, "connection test %s: %s", ok ? "passed" : "failed", qUtf8Printable(ConnectionStore::shown(text)));
    if (ok)
        say(QStringLiteral("连接成功。"), true);
    else
        say(QStringLiteral("连接失败。") + why, false);
}

// Stores the entered connection and closes the dialog on success. A failure leaves the dialog open
// with its fields untouched, so the user can correct them and try again.
void ConnectionDialog::save()
{
    const QString text = enteredConnection();
    if (text.isEmpty())
        return;
    QString why;
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    bool ok = false;
    if (m_kind->currentIndex() == SqlServer) {
        TADOConnection connection;
        // The fields must be trimmed exactly as in connectionString(). The stored string is
        // compared with that text below, and a difference in one blank would report a good save as
        // failed.
        ok = ConnectionSettings::save(m_database->currentText().trimmed(), m_server->currentText().trimmed(),
                                      m_serverUser->text(), m_serverPassword->text(),
                                      QString::fromLatin1(ConnectionStore::kKey), &connection);
        // The save cannot tell an unwritable store from success: read it back.
        ok = ok && ConnectionStore::read() == text;
        if (ok)
            qCInfo(lcHost, "connection saved to %s: %s", qUtf8Printable(ConnectionStore::userFile()),
                   qUtf8Printable(ConnectionStore::shown(text)));
        else
            why = QStringLiteral("无法连接该数据库，或无法写入 %1。").arg(ConnectionStore::userFile());
    } else {
        try {
            ConnectionStore::createDemoWhenMissing(text);
        } catch (const std::exception &error) {
            why = DbErrorText::connection(error) + u'\n' + QString::fromUtf8(error.what());
        }
        // why serves as a flag too: if preparing the demo database failed it is already filled and
        // nothing is stored. Otherwise ConnectionStore::save() receives it for a reason of its
        // own.
        ok = why.isEmpty() && ConnectionStore::save(text, &why);
    }
    QGuiApplication::restoreOverrideCursor();
    if (!ok) {
        say(QStringLiteral("未保存：") + why, false);
        return;
    }
    // Reached after a successful save in either branch.
    accept();
}

// Works on the database entered in the dialog, even if that connection has not been saved. The
// session is local to the function, so it ends on every way out, including an exception.
void ConnectionDialog::setOperatorPassword()
{
    const QString text = enteredConnection();
    if (text.isEmpty())
        return;
    // Compared as typed, without trimming: "abc" and "abc " count as different. This comes before
    // the database is opened, so a typing mistake costs no connection.
    if (m_newPassword->text().isEmpty() || m_newPassword->text() != m_newPasswordAgain->text()) {
        say(QStringLiteral("两次输入的新密码不一致，或新密码为空。"), false);
        return;
    }
    try {
        HostSession session;
        session.openDatabase(text);
        OperatorInfo who;
        // Fills who, which setPassword() needs, so the lookup has to come first. An unknown number
        // ends here with nothing changed.
        if (!session.findOperator(m_operator->text(), &who)) {
            say(QStringLiteral("没有编号为 %1 的操作员。").arg(m_operator->text().trimmed()), false);
            return;
        }
        session.setPassword(who, m_newPassword->text());
        // Cleared after success alone; when something fails, the typed passwords remain for
        // another try.
        m_newPassword->clear();
        m_newPasswordAgain->clear();
        say(QStringLiteral("已设置操作员 %1 的密码。").arg(who.number), true);
    } catch (const std::exception &error) {
        const QString driverText = QString::fromUtf8(error.what());
        qCWarning(lcHost, "cannot set a password: %s", qUtf8Printable(driverText));
        say(QStringLiteral("未能设置密码：") + driverText, false);
    }
}
