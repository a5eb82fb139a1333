// suite-host: the reference host of the suite's modules.
#include "connection/DbErrorText.h"
#include "db/SuiteDb.h"
#include "host/ConnectionDialog.h"
#include "host/ConnectionStore.h"
#include "host/DatabaseSetup.h"
#include "host/DemoActivity.h"
#include "host/HostLanguage.h"
#include "host/HostLog.h"
#include "host/HostMainForm.h"
#include "host/HostOptions.h"
#include "host/HostProbe.h"
#include "host/HostSession.h"
#include "host/LoginDialog.h"
#include "runtime/data/ADODB.h"
#include "runtime/data/ConnectionString.h"
#include "runtime/data/DB.h"
#include "runtime/vcl/FontAliases.h"
#include "runtime/vcl/Forms.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMessageBox>
#include <QPainter>
#include <QPixmap>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

constexpr int kExitBadInput = 2;
constexpr int kExitNoModule = 3;
constexpr int kExitScreenshot = 4;

void say(const QString &text)
{
    qCInfo(lcHost, "%s", qUtf8Printable(text));
}

// The log's last line, written once however the host ends: a return from main, or SIGTERM or
// SIGINT (what ending the desktop session or Ctrl+C sends), which end the event loops.
class EndLine final
{
public:
    EndLine() = default;
    EndLine(const EndLine &) = delete;
    EndLine &operator=(const EndLine &) = delete;
    ~EndLine() { write(nullptr); }
    void write(const char *cause)
    {
        if (std::exchange(m_written, true))
            return;
        if (cause)
            qCInfo(lcHost, "suite-host ends: %s", cause);
        else
            qCInfo(lcHost, "suite-host ends");
    }

private:
    bool m_written = false;
};

int g_signalPipe[2] = {-1, -1};

void onEndSignal(int signal)
{
    const char byte = static_cast<char>(signal);
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
}

// SIGTERM and SIGINT reach the event loop through a pipe: the end line is written and every
// loop (the main window's and a dialog's) ends.
void endOnSignals(EndLine &endLine, QObject *context)
{
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [&endLine] {
        char byte = 0;
        if (::read(g_signalPipe[0], &byte, 1) != 1)
            return;
        endLine.write(byte == SIGTERM ? "SIGTERM" : "SIGINT");
        QCoreApplication::exit(0);
    });
    struct sigaction action{};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

// The form as a person sees it: the other visible windows of the application (message boxes,
// dialogs) drawn over it where they stand, the active modal one last.
QPixmap grabWithWindowsOver(QWidget *form)
{
    QPixmap picture = form->grab();
    if (picture.isNull())
        return picture;
    QList<QWidget *> over;
    for (QWidget *window : QApplication::topLevelWidgets())
        if (window != form && window->isVisible() && window->windowType() != Qt::ToolTip)
            over.append(window);
    std::stable_partition(over.begin(), over.end(),
                          [](QWidget *w) { return w != QApplication::activeModalWidget(); });
    QPainter painter(&picture);
    for (QWidget *window : over)
        painter.drawPixmap(window->geometry().topLeft() - form->geometry().topLeft(), window->grab());
    return picture;
}

int fail(TApplication *application, bool interactive, const QString &text, int code)
{
    say(text);
    if (interactive)
        application->MessageBox(text, QStringLiteral("景区票务管理系统"), MB::OK | MB::ICONERROR);
    return code;
}

// The installed host finds the modules in the suite's library folder, at a fixed place
// relative to itself; a build tree keeps them in modules/ beside the executable.
QString defaultModulesDir()
{
    const QDir exeDir(QApplication::applicationDirPath());
    const QString installed = QDir::cleanPath(exeDir.filePath(QStringLiteral(SUITE_INSTALLED_MODULES_DIR)));
    const QString beside = exeDir.filePath(QStringLiteral("modules"));
    return !QFileInfo(installed).isDir() && QFileInfo(beside).isDir() ? beside : installed;
}

// The connection of this run: --db, --demo, else the stored one (empty when none is stored).
QString chosenConnection(const HostOptions &options)
{
    if (options.demo)
        return ConnectionStore::demoConnectionString();
    if (!options.connectionString.isEmpty())
        return options.connectionString;
    return ConnectionStore::read();
}

// One line from the terminal without echo, or from standard input when it is no terminal.
bool readSecretLine(const char *prompt, QString *line)
{
    const bool terminal = ::isatty(STDIN_FILENO) == 1;
    termios saved{};
    if (terminal) {
        std::fprintf(stderr, "%s", prompt);
        std::fflush(stderr);
        ::tcgetattr(STDIN_FILENO, &saved);
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::string text;
    const bool ok = static_cast<bool>(std::getline(std::cin, text));
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fprintf(stderr, "\n");
    }
    *line = QString::fromStdString(text);
    return ok;
}

// The new password of operator `number`, twice from the terminal, then its hash into the database.
int askAndSetPassword(HostSession &session, const QString &number)
{
    OperatorInfo who;
    if (!session.findOperator(number, &who)) {
        say(QStringLiteral("no operator with number \"%1\"").arg(number));
        return kExitBadInput;
    }
    QString first;
    QString second;
    const QByteArray prompt = QStringLiteral("New password of operator %1 (%2): ").arg(who.number, who.name).toUtf8();
    if (!readSecretLine(prompt.constData(), &first) || !readSecretLine("Again: ", &second)) {
        say(QStringLiteral("no password given"));
        return kExitBadInput;
    }
    if (first.isEmpty() || first != second) {
        say(first.isEmpty() ? QStringLiteral("the password is empty") : QStringLiteral("the two passwords differ"));
        return kExitBadInput;
    }
    session.setPassword(who, first);
    return 0;
}

// A connection naming a database user but no password gets the password asked on the
// terminal, so that it never stands on a command line (FreeTDS reads none from a DSN entry).
// The value is written as the string's form takes it: quoted for the OLE DB form, plain or in
// braces for ODBC (FreeTDS keeps the braces of a DSN's value, so only where needed).
bool askDatabasePassword(QString *connection)
{
    const QList<ConnectionString::Part> parts = ConnectionString::parse(*connection);
    bool hasPassword = false;
    const QString user = ConnectionString::value(parts, {"User ID", "UID", "User"});
    ConnectionString::value(parts, {"Password", "Pwd"}, &hasPassword);
    if (user.isEmpty() || hasPassword)
        return true;
    QString password;
    const QByteArray prompt = QStringLiteral("Password of database user %1: ").arg(user).toUtf8();
    if (!readSecretLine(prompt.constData(), &password))
        return false;
    const bool oledb = !ConnectionString::value(parts, {"Provider"}).isEmpty();
    QString written;
    if (oledb) {
        written = QStringLiteral("Password=") + ConnectionString::quoted(password);
    } else {
        const bool plain = !password.isEmpty() && password.trimmed() == password && !password.contains(u';')
                           && !password.contains(u'{') && !password.contains(u'}') && !password.contains(u'=');
        written = QStringLiteral("PWD=") + (plain ? password : u'{' + QString(password).replace(u'}', QStringLiteral("}}")) + u'}');
    }
    if (!connection->trimmed().endsWith(u';'))
        *connection += u';';
    *connection += written;
    return true;
}

// --set-password NO and --init-database, on the terminal.
int adminOnTerminal(const HostOptions &options)
{
    QString connection = chosenConnection(options);
    if (connection.isEmpty()) {
        say(QStringLiteral("no database connection is stored: pass --db CONNECTIONSTRING"));
        return kExitBadInput;
    }
    try {
        if (!askDatabasePassword(&connection)) {
            say(QStringLiteral("no database password given"));
            return kExitBadInput;
        }
        ConnectionStore::createDemoWhenMissing(connection);
        HostSession session;
        session.openDatabase(connection);
        qCInfo(lcHost, "connected to %s", qUtf8Printable(ConnectionStore::shown(connection)));
        QString number = options.setPasswordFor;
        if (options.initDatabase) {
            bool adminCreated = false;
            for (const QString &line : DatabaseSetup::prepare(session.connection(), &adminCreated))
                say(line);
            if (adminCreated && number.isEmpty())
                number = QStringLiteral("0001");
        }
        return number.isEmpty() ? 0 : askAndSetPassword(session, number);
    } catch (const std::exception &error) {
        qCWarning(lcHost, "cannot prepare the database: %s", error.what());
        return kExitBadInput;
    }
}

// --help, --help-all, --version, a bad option, --set-password and --init-database are answered before the GUI
// starts, so that they need no display. Sets *answered with the exit code returned.
int answerWithoutGui(int argc, char **argv, bool *answered)
{
    QCoreApplication core(argc, argv);
    HostOptions options;
    QString message;
    bool exitNow = false;
    *answered = true;
    if (!parseHostOptions(withoutQtOptions(QCoreApplication::arguments()), options, &message, &exitNow)) {
        std::fprintf(stderr, "suite-host: %s\n", qPrintable(message));
        return kExitBadInput;
    }
    if (exitNow) {
        std::fprintf(stdout, "%s", qPrintable(message));
        return 0;
    }
    if (!options.setPasswordFor.isEmpty() || options.initDatabase) {
        HostLog::install();
        ConnectionStore::useStores();
        return adminOnTerminal(options);
    }
    *answered = false;
    return 0;
}

// Asks with the settings dialog; the stored connection afterwards, empty when cancelled.
QString askForConnection(const QString &current)
{
    ConnectionDialog dialog(current);
    if (dialog.exec() != QDialog::Accepted)
        return QString();
    return ConnectionStore::read();
}

// The application's names, icon, language and fonts, and the log's first line.
void setUpApplication()
{
    QGuiApplication::setDesktopFileName(QStringLiteral("suite-host"));   // the desktop entry
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("suite-host")));
    QApplication::setApplicationDisplayName(QStringLiteral("景区票务管理系统"));
    qCInfo(lcHost, "suite-host %s started, log %s", SUITE_VERSION, qUtf8Printable(HostLog::path()));
    QString message;
    if (!installSuiteLanguage(&message))
        say(message);
    for (const QString &family : SuiteFonts::installAliases())
        say(QStringLiteral("no installed font stands in for \"%1\"").arg(family));
}

// The exit code when the host ends here, nothing when it goes on.
using Ending = std::optional<int>;

// The connection of this run; on the first start (nothing stored, nothing named) the one the
// settings dialog saves.
Ending chooseConnection(const HostOptions &options, bool interactive, TApplication *application, QString *connection)
{
    *connection = chosenConnection(options);
    if (!connection->isEmpty())
        return std::nullopt;
    if (!interactive)
        return fail(application, false,
                    QStringLiteral("no database connection is stored: start suite-host once to choose one, "
                                   "or pass --db CONNECTIONSTRING or --demo"),
                    kExitBadInput);
    qCInfo(lcHost, "no database connection stored: asking with the settings dialog");
    *connection = askForConnection(QString());
    if (connection->isEmpty())
        return 0;
    return std::nullopt;
}

// Opens the suite database; after a failure the operator may change the settings and try again.
Ending openDatabase(HostSession &session, bool interactive, QString *connection)
{
    for (;;) {
        try {
            ConnectionStore::createDemoWhenMissing(*connection);
            session.openDatabase(*connection);
            qCInfo(lcHost, "connected to %s", qUtf8Printable(ConnectionStore::shown(*connection)));
            return std::nullopt;
        } catch (const std::exception &error) {
            const QString driverText = QString::fromUtf8(error.what());
            qCWarning(lcHost, "cannot open the suite database %s: %s",
                      qUtf8Printable(ConnectionStore::shown(*connection)), qUtf8Printable(driverText));
            if (!interactive)
                return kExitBadInput;
            const int choice = session.application()->MessageBox(
                QStringLiteral("无法连接数据库：%1\n\n%2\n\n是否修改数据库连接设置？")
                    .arg(DbErrorText::connection(error), driverText),
                QStringLiteral("景区票务管理系统"), MB::YESNO | MB::ICONERROR);
            if (choice != IDYES)
                return kExitBadInput;
            *connection = askForConnection(*connection);
            if (connection->isEmpty())
                return kExitBadInput;
        }
    }
}

// The operator of this run. Only the demo database opened as such (--demo) is shown as the
// demo and lets --user skip the password; a table or a file name of the database decides
// nothing.
Ending logIn(HostSession &session, const HostOptions &options, bool interactive)
{
    TApplication *application = session.application();
    OperatorInfo who;
    const bool demo = options.demo;
    try {
        if (!options.userNo.isEmpty() && demo) {
            if (!session.findOperator(options.userNo, &who))
                return fail(application, interactive,
                            QStringLiteral("no operator with number \"%1\"").arg(options.userNo),
                            kExitBadInput);
            qCInfo(lcHost, "operator %s logged in without a password (demo database)", qUtf8Printable(who.number));
        } else if (!interactive) {
            return fail(application, false,
                        demo ? QStringLiteral("--screenshot needs --user NO")
                             : QStringLiteral("--user logs in without a password only on the demo database (--demo)"),
                        kExitBadInput);
        } else {
            LoginDialog login(session, options.userNo);
            if (login.exec() != QDialog::Accepted)
                return 0;
            who = login.chosen();
        }
        session.logIn(who);
    } catch (const std::exception &error) {
        return fail(application, interactive,
                    QStringLiteral("cannot log in: %1").arg(QString::fromUtf8(error.what())),
                    kExitBadInput);
    }
    return std::nullopt;
}

// The main form's settings and about entries.
void connectMenus(HostMainForm &form, const QString &connectionString)
{
    QObject::connect(&form, &HostMainForm::settingsRequested, &form, [&form] {
        ConnectionDialog dialog(ConnectionStore::read(), &form);
        if (dialog.exec() == QDialog::Accepted)
            QMessageBox::information(&form, QStringLiteral("数据库连接设置"),
                                     QStringLiteral("连接已保存，下次启动时使用。"));
    });
    QObject::connect(&form, &HostMainForm::aboutRequested, &form, [&form, connectionString] {
        QMessageBox::about(&form, QStringLiteral("关于 景区票务管理系统"),
                           QStringLiteral("<h3>景区票务管理系统</h3><p>suite-host %1</p><p>数据库：%2</p><p>日志：%3</p>")
                               .arg(QStringLiteral(SUITE_VERSION),
                                    ConnectionStore::shown(connectionString).toHtmlEscaped(),
                                    HostLog::path().toHtmlEscaped()));
    });
}

void loadModules(HostMainForm &form, const QString &folder)
{
    const int listed = form.loadModules(folder);
    for (const QString &error : form.loadErrors())
        qCWarning(lcHost, "module refused: %s", qUtf8Printable(error));
    for (int i = 0; i < listed; ++i)
        qCInfo(lcHost, "module loaded: %s (%s)", qUtf8Printable(form.moduleName(i)),
               qUtf8Printable(form.moduleLibrary(i).path()));
}

// What runs once the window shows: the module and page asked for, and with --screenshot the
// picture, taken its delay after the last start-up step began. The timer is armed again as
// each step starts, before the step runs, so that a step waiting in a modal box (a refused
// right, a failing load) is in the picture and the host still ends.
class StartSteps final
{
public:
    StartSteps(HostMainForm &form, const HostOptions &options, TApplication *application, bool interactive)
        : m_form(form), m_options(options), m_application(application), m_interactive(interactive)
    {
        m_screenshot.setSingleShot(true);
        QObject::connect(&m_screenshot, &QTimer::timeout, &form, [this] { takeScreenshot(); });
    }
    StartSteps(const StartSteps &) = delete;
    StartSteps &operator=(const StartSteps &) = delete;

    void run()
    {
        if (m_options.openModule.isEmpty())
            stepStarts();
        else
            QTimer::singleShot(0, &m_form, [this] { openModule(); });
    }
    // Non-zero when a step failed or the picture could not be written.
    int exitCode() const { return m_exitCode; }

private:
    void stepStarts()
    {
        if (!m_interactive)
            m_screenshot.start(m_options.screenshotDelayMs);
    }

    void openModule()
    {
        const int index = m_form.findModule(m_options.openModule);
        if (index < 0) {
            say(QStringLiteral("no module named \"%1\" in %2").arg(m_options.openModule, m_options.modulesDir));
            m_exitCode = kExitNoModule;
            m_application->Terminate();
            return;
        }
        stepStarts();
        // DllLoad returns with the module's window shown: its page opens at once (its opening
        // animation runs on by itself).
        if (!m_form.openModule(index) || m_options.modulePage.isEmpty())
            return;
        stepStarts();
        const QString button = pageButtonName(m_options.modulePage);
        if (!m_form.clickModuleControl(index, button))
            say(QStringLiteral("the module shows no control %1").arg(button));
    }

    void takeScreenshot()
    {
        const QString &file = m_options.screenshotFile;
        const QPixmap picture = grabWithWindowsOver(&m_form);
        QDir().mkpath(QFileInfo(file).absolutePath());
        if (picture.isNull() || !picture.save(file, "PNG")) {
            say(QStringLiteral("cannot write the screenshot %1").arg(file));
            m_exitCode = kExitScreenshot;
        } else {
            say(QStringLiteral("screenshot written to %1").arg(file));
        }
        m_application->Terminate();
    }

    HostMainForm &m_form;
    const HostOptions &m_options;
    TApplication *m_application;
    bool m_interactive;
    QTimer m_screenshot;
    int m_exitCode = 0;
};

// After the event loop: the demo changes stop, the modules are unloaded, the session's
// statements end within a bounded wait. A driver call that never returns (a silent server) is
// not waited for: the log is written out and the process ends.
int endRun(EndLine &endLine, std::unique_ptr<DemoActivity> activity, HostMainForm &form, HostSession &session,
           const StartSteps &steps, int loopCode)
{
    endLine.write(nullptr);
    activity.reset();
    form.shutdown();
    const int code = steps.exitCode() != 0 ? steps.exitCode() : loopCode;
    session.connection()->Settle();
    if (TADOConnection::AbandonedCalls() > 0) {
        qCWarning(lcHost, "a database call never returned; ending without waiting for it");
        HostLog::uninstall();
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication::setApplicationName(QStringLiteral("suite-host"));
    QApplication::setApplicationVersion(QStringLiteral(SUITE_VERSION));
    bool answered = false;
    const int answer = answerWithoutGui(argc, argv, &answered);
    if (answered)
        return answer;
    HostLog::install();
    EndLine endLine;
    ConnectionStore::useStores();
    QApplication app(argc, argv);
    endOnSignals(endLine, &app);
    setUpApplication();

    HostOptions options;
    QString message;
    bool exitNow = false;
    if (!parseHostOptions(QApplication::arguments(), options, &message, &exitNow)) {
        say(message);
        return kExitBadInput;
    }
    const bool interactive = options.screenshotFile.isEmpty();
    if (options.modulesDir.isEmpty())
        options.modulesDir = defaultModulesDir();

    HostSession session;
    TApplication *application = session.application();
    // The test hook sees the settings and login dialogs too.
    std::unique_ptr<HostProbe> probe = HostProbe::fromEnvironment(&message);
    if (!probe && qEnvironmentVariableIsSet(HostProbe::kVariable))
        return fail(application, false, message, kExitBadInput);
    QString connectionString;
    if (const Ending end = chooseConnection(options, interactive, application, &connectionString))
        return *end;
    if (const Ending end = openDatabase(session, interactive, &connectionString))
        return *end;
    if (const Ending end = logIn(session, options, interactive))
        return *end;

    HostMainForm form(session);
    form.setDatabaseShown(ConnectionStore::shown(connectionString), options.demo);
    connectMenus(form, connectionString);
    application->SetMainForm(&form);
    application->SetHandle(&form);
    QObject::connect(application, &TApplication::terminateRequested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    loadModules(form, options.modulesDir);
    form.show();

    std::unique_ptr<DemoActivity> activity;
    if (options.demoActivity) {
        activity = std::make_unique<DemoActivity>(session.connection(), options.demoIntervalMs);
        activity->start();
    }
    StartSteps steps(form, options, application, interactive);
    steps.run();
    const int loopCode = QApplication::exec();
    return endRun(endLine, std::move(activity), form, session, steps, loopCode);
}
