// suite-host: the reference host of the suite's modules.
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
    QGuiApplication::setDesktopFileName(QStringLiteral("suite-host"));   // the desktop entry
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("suite-host")));
    QApplication::setApplicationDisplayName(QStringLiteral("景区票务管理系统"));
    qCInfo(lcHost, "suite-host %s started, log %s", SUITE_VERSION, qUtf8Printable(HostLog::path()));
    QString message;
    if (!installSuiteLanguage(&message))
        say(message);
    for (const QString &family : SuiteFonts::installAliases())
        say(QStringLiteral("no installed font stands in for \"%1\"").arg(family));

    HostOptions options;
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
    QString connectionString = chosenConnection(options);
    if (connectionString.isEmpty()) {
        // The first start: nothing stored, nothing named.
        if (!interactive)
            return fail(application, false,
                        QStringLiteral("no database connection is stored: start suite-host once to choose one, "
                                       "or pass --db CONNECTIONSTRING or --demo"),
                        kExitBadInput);
        qCInfo(lcHost, "no database connection stored: asking with the settings dialog");
        connectionString = askForConnection(QString());
        if (connectionString.isEmpty())
            return 0;
    }
    for (;;) {
        try {
            ConnectionStore::createDemoWhenMissing(connectionString);
            session.openDatabase(connectionString);
            qCInfo(lcHost, "connected to %s", qUtf8Printable(ConnectionStore::shown(connectionString)));
            break;
        } catch (const std::exception &error) {
            const QString driverText = QString::fromUtf8(error.what());
            qCWarning(lcHost, "cannot open the suite database %s: %s",
                      qUtf8Printable(ConnectionStore::shown(connectionString)), qUtf8Printable(driverText));
            if (!interactive)
                return kExitBadInput;
            const int choice = application->MessageBox(
                QStringLiteral("无法连接数据库：%1\n\n%2\n\n是否修改数据库连接设置？")
                    .arg(ConnectionStore::whyInChinese(driverText), driverText),
                QStringLiteral("景区票务管理系统"), MB::YESNO | MB::ICONERROR);
            if (choice != IDYES)
                return kExitBadInput;
            connectionString = askForConnection(connectionString);
            if (connectionString.isEmpty())
                return kExitBadInput;
        }
    }

    // Only the demo database opened as such (--demo) is shown as the demo and lets --user skip
    // the password; a table or a file name of the database decides nothing.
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

    HostMainForm form(session);
    form.setDatabaseShown(ConnectionStore::shown(connectionString), demo);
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
    application->SetMainForm(&form);
    application->SetHandle(&form);
    QObject::connect(application, &TApplication::terminateRequested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    const int listed = form.loadModules(options.modulesDir);
    for (const QString &error : form.loadErrors())
        qCWarning(lcHost, "module refused: %s", qUtf8Printable(error));
    for (int i = 0; i < listed; ++i)
        qCInfo(lcHost, "module loaded: %s (%s)", qUtf8Printable(form.moduleName(i)),
               qUtf8Printable(form.moduleLibrary(i).path()));
    form.show();

    std::unique_ptr<DemoActivity> activity;
    if (options.demoActivity) {
        activity = std::make_unique<DemoActivity>(session.connection(), options.demoIntervalMs);
        activity->start();
    }

    // The screenshot is taken its delay after the last start-up step began: the timer is
    // armed again as each step starts, before the step runs, so that a step waiting in a
    // modal box (a refused right, a failing load) is in the picture and the host still ends.
    int exitCode = 0;
    QTimer screenshot;
    screenshot.setSingleShot(true);
    QObject::connect(&screenshot, &QTimer::timeout, &form, [&] {
        const QPixmap picture = grabWithWindowsOver(&form);
        QDir().mkpath(QFileInfo(options.screenshotFile).absolutePath());
        if (picture.isNull() || !picture.save(options.screenshotFile, "PNG")) {
            say(QStringLiteral("cannot write the screenshot %1").arg(options.screenshotFile));
            exitCode = kExitScreenshot;
        } else {
            say(QStringLiteral("screenshot written to %1").arg(options.screenshotFile));
        }
        application->Terminate();
    });
    const auto stepStarts = [&](int delayMs) {
        if (!interactive)
            screenshot.start(delayMs);
    };

    if (!options.openModule.isEmpty()) {
        QTimer::singleShot(0, &form, [&] {
            const int index = form.findModule(options.openModule);
            if (index < 0) {
                say(QStringLiteral("no module named \"%1\" in %2").arg(options.openModule, options.modulesDir));
                exitCode = kExitNoModule;
                application->Terminate();
                return;
            }
            stepStarts(options.screenshotDelayMs);
            // DllLoad returns with the module's window shown: its page opens at once (its
            // opening animation runs on by itself).
            if (!form.openModule(index) || options.modulePage.isEmpty())
                return;
            stepStarts(options.screenshotDelayMs);
            const QString button = pageButtonName(options.modulePage);
            if (!form.clickModuleControl(index, button))
                say(QStringLiteral("the module shows no control %1").arg(button));
        });
    } else {
        stepStarts(options.screenshotDelayMs);
    }

    const int loopCode = QApplication::exec();
    endLine.write(nullptr);
    activity.reset();
    form.shutdown();
    const int code = exitCode != 0 ? exitCode : loopCode;
    // The session's statements end within a bounded wait; a driver call that never returns
    // (a silent server) is not waited for: the log is written out and the process ends.
    session.connection()->Settle();
    if (TADOConnection::AbandonedCalls() > 0) {
        qCWarning(lcHost, "a database call never returned; ending without waiting for it");
        HostLog::uninstall();
        std::fflush(nullptr);
        std::_Exit(code);
    }
    return code;
}
