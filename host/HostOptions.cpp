/*
 * Turns the command line into HostOptions and hands every problem back as text instead of printing
 * it or ending the process. parseHostOptions parses first, then answers help and version, then
 * lets readValues copy the values and checkValues test them against each other. HostCommandLine
 * ties the parser to its option objects, so the helpers look options up by member rather than by
 * spelling. Independent of this, withoutQtOptions strips Qt's own single-dash options, which this
 * parser does not know, from an argument list.
 */
#include "host/HostOptions.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <optional>

// Gives the object name of the control that belongs to a page, ignoring case and outer blanks: "
// Monitor " gives img_SystemMonitor. An empty result means an unknown page, which checkValues uses
// as its test.
QString pageButtonName(const QString &page)
{
    const QString p = page.trimmed().toLower();
    if (p == QLatin1String("monitor") || p == QLatin1String("sysmonit_f"))
        return QStringLiteral("img_SystemMonitor");
    if (p == QLatin1String("records") || p == QLatin1String("systemrecord_frm"))
        return QStringLiteral("img_OperatRecord");
    return QString();
}

namespace {

// The host's options on a parser, in the order its help lists them.
struct HostCommandLine
{
    HostCommandLine();

    // Has to stay the first member: members are initialised in the order of their declaration, and
    // help and version below already call the parser.
    QCommandLineParser parser;
    const QCommandLineOption help = parser.addHelpOption();
    const QCommandLineOption version = parser.addVersionOption();
    const QCommandLineOption db{QStringLiteral("db"),
        QStringLiteral("Connection string of the suite database for this run (default: the "
                       "connection stored with the settings dialog \"数据库连接设置\", which "
                       "opens on the first start)."), QStringLiteral("CONNECTIONSTRING")};
    const QCommandLineOption demo{QStringLiteral("demo"),
        QStringLiteral("Use the demo database (created on first use) for this run.")};
    const QCommandLineOption user{QStringLiteral("user"),
        QStringLiteral("Operator number to log in with: without a password with --demo, "
                       "elsewhere the login asks for it (default: choose from a list)."),
        QStringLiteral("NO")};
    const QCommandLineOption setPassword{QStringLiteral("set-password"),
        QStringLiteral("Set the password of operator NO on the suite database (asked twice on "
                       "the terminal, or read as two lines from standard input) and quit."),
        QStringLiteral("NO")};
    const QCommandLineOption modules{QStringLiteral("modules"),
        QStringLiteral("Folder of the module libraries (default: the installation's modules "
                       "folder, or modules/ beside the executable in a build tree)."),
        QStringLiteral("DIR")};
    const QCommandLineOption shot{QStringLiteral("screenshot"),
        QStringLiteral("Save a picture of the window to FILE (PNG) and quit."),
        QStringLiteral("FILE")};
    const QCommandLineOption delay{QStringLiteral("screenshot-delay"),
        QStringLiteral("Milliseconds to wait before the screenshot (default 2000)."),
        QStringLiteral("MS")};
    const QCommandLineOption open{QStringLiteral("open-module"),
        QStringLiteral("Open the module with this name at start."), QStringLiteral("NAME")};
    const QCommandLineOption page{QStringLiteral("module-page"),
        QStringLiteral("Page of the opened module to show: monitor or records."),
        QStringLiteral("PAGE")};
    const QCommandLineOption activity{QStringLiteral("demo-activity"),
        QStringLiteral("Keep the demo database changing: operators log on and off, terminals "
                       "come and go.")};
    const QCommandLineOption interval{QStringLiteral("demo-interval"),
        QStringLiteral("Milliseconds between demo changes (default 1500)."), QStringLiteral("MS")};
    const QCommandLineOption initDatabase{QStringLiteral("init-database"),
        QStringLiteral("Prepare the suite database (--db or the stored one) and quit: on an empty "
                       "PostgreSQL database the suite schema; the host's password table; when "
                       "there is no operator, the administrator 0001, whose password is asked.")};
};

// Help and version are on the parser by now, through their initialisers. Any other option needs
// its member and a place in this list; without the latter, parse() rejects it as unknown.
HostCommandLine::HostCommandLine()
{
    parser.setApplicationDescription(
        QStringLiteral("Reference host of the scenic-area ticketing suite: opens the suite "
                       "database, loads the modules of its modules folder and shows them."));
    parser.addOptions({db, demo, user, setPassword, initDatabase, modules, shot, delay, open, page, activity, interval});
}

// The text of --help, --help-all or --version when one was given.
std::optional<QString> helpOrVersion(const HostCommandLine &line)
{
    const QCommandLineParser &parser = line.parser;
    // addHelpOption() adds help-all by itself and returns only the help option, so this one is
    // looked up by name. Help wins when a version is asked for too.
    if (parser.isSet(line.help) || parser.isSet(QStringLiteral("help-all"))) {
        QString text = parser.helpText();
        // Written out by hand because the parser does not know Qt's options and helpText() cannot
        // list them.
        if (parser.isSet(QStringLiteral("help-all")))
            text += QStringLiteral("\nQt options:\n  -platform NAME    window system plug-in (xcb, wayland, offscreen)\n"
                                   "  -display DISPLAY  X display to use\n"
                                   "  -style STYLE      widget style\n  -reverse          right-to-left layout\n");
        return text;
    }
    if (parser.isSet(line.version))
        return QStringLiteral("%1 %2\n").arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion());
    return std::nullopt;
}

// An option that was not given reads as an empty string, so for texts empty stands for "not
// given"; where the difference matters, checkValues asks isSet(). The two numbers are left to
// readNumber, which keeps their defaults.
void readValues(const HostCommandLine &line, HostOptions &options)
{
    const QCommandLineParser &parser = line.parser;
    options.connectionString = parser.value(line.db);
    options.demo = parser.isSet(line.demo);
    options.setPasswordFor = parser.value(line.setPassword).trimmed();
    options.initDatabase = parser.isSet(line.initDatabase);
    options.userNo = parser.value(line.user);
    options.modulesDir = parser.value(line.modules);
    options.screenshotFile = parser.value(line.shot);
    options.openModule = parser.value(line.open);
    options.modulePage = parser.value(line.page);
    options.demoActivity = parser.isSet(line.activity);
}

// A whole number of at least `min` into `target`, which keeps its default when the option is
// not given.
bool readNumber(const QCommandLineParser &parser, const QCommandLineOption &option, int min, int &target,
                QString *message)
{
    if (!parser.isSet(option))
        return true;
    bool ok = false;
    // toInt() also fails on trailing text and on overflow, so "2s" and "99999999999" are refused
    // like a number below `min`. `target` is written only after the check.
    const int value = parser.value(option).toInt(&ok);
    if (!ok || value < min) {
        *message = QStringLiteral("--%1 needs a number of at least %2, not \"%3\"")
                       .arg(option.names().first()).arg(min).arg(parser.value(option));
        return false;
    }
    target = value;
    return true;
}

// The options that need a value or another option, and the numbers.
bool checkValues(const HostCommandLine &line, HostOptions &options, QString *message)
{
    // The first rule broken decides the message. The values are already in `options` by then, so
    // after a false result they are not to be used.
    const QCommandLineParser &parser = line.parser;
    // Asks the parser rather than the string, so that an empty --db beside --demo is refused too.
    if (options.demo && parser.isSet(line.db)) {
        *message = QStringLiteral("--demo and --db exclude each other");
        return false;
    }
    // The number was trimmed when it was read, so one of blanks only ends here as well.
    if (parser.isSet(line.setPassword) && options.setPasswordFor.isEmpty()) {
        *message = QStringLiteral("--set-password needs an operator number");
        return false;
    }
    // The delay may be 0, but demo changes need at least 50 ms between them: --demo-interval 20 is
    // refused, 50 is accepted.
    if (!readNumber(parser, line.delay, 0, options.screenshotDelayMs, message)
        || !readNumber(parser, line.interval, 50, options.demoIntervalMs, message))
        return false;
    // Without --db an empty string is fine; only an option given with nothing in it is an error.
    if (parser.isSet(line.db) && options.connectionString.trimmed().isEmpty()) {
        *message = QStringLiteral("--db needs a connection string");
        return false;
    }
    // Comes before the test for --open-module, so a misspelt page is reported as such even when
    // the module is missing too.
    if (!options.modulePage.isEmpty() && pageButtonName(options.modulePage).isEmpty()) {
        *message = QStringLiteral("--module-page must be monitor or records, not \"%1\"")
                       .arg(options.modulePage);
        return false;
    }
    if (!options.modulePage.isEmpty() && options.openModule.isEmpty()) {
        *message = QStringLiteral("--module-page needs --open-module");
        return false;
    }
    return true;
}

} // namespace

// `arguments` starts with the program name, which the parser skips. `message` and `exitNow` must
// not be null. With *exitNow set, *message is the text to show and `options` has not been touched.
bool parseHostOptions(const QStringList &arguments, HostOptions &options, QString *message,
                      bool *exitNow)
{
    *exitNow = false;
    HostCommandLine line;
    QCommandLineParser &parser = line.parser;
    // parse() only reports an error, whereas process() would print it and end the process itself.
    if (!parser.parse(arguments)) {
        *message = parser.errorText();
        return false;
    }
    // Before the checks below, so --help is answered even beside a stray argument or values that
    // exclude each other. An unknown option still fails first, in parse().
    if (const std::optional<QString> text = helpOrVersion(line)) {
        *message = *text;
        *exitNow = true;
        return true;
    }
    if (!parser.positionalArguments().isEmpty()) {
        *message = QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first());
        return false;
    }
    readValues(line, options);
    return checkValues(line, options, message);
}

// For example, {host, -platform, offscreen, --demo, -reverse} becomes {host, --demo}. The
// remaining arguments keep their order.
QStringList withoutQtOptions(const QStringList &arguments)
{
    // These take their value from the next argument, which has to go with them; left behind, it
    // would count as an unexpected argument.
    static const QStringList withValue = {
        QStringLiteral("platform"), QStringLiteral("platformpluginpath"), QStringLiteral("platformtheme"),
        QStringLiteral("plugin"), QStringLiteral("display"), QStringLiteral("geometry"),
        QStringLiteral("qwindowgeometry"), QStringLiteral("style"), QStringLiteral("stylesheet"),
        QStringLiteral("title"), QStringLiteral("qwindowtitle"), QStringLiteral("qwindowicon"),
        QStringLiteral("session"), QStringLiteral("name"), QStringLiteral("dialogs"), QStringLiteral("fontengine")};
    static const QStringList flags = {QStringLiteral("reverse"), QStringLiteral("nograb"), QStringLiteral("dograb"),
                                      QStringLiteral("sync"), QStringLiteral("widgetcount")};
    QStringList out;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments.at(i);
        // Only a single dash counts, so an option of the host with two dashes is kept whatever its
        // name. For everything else the name is empty, and neither list contains that.
        const QString name = arg.startsWith(QLatin1String("-")) && !arg.startsWith(QLatin1String("--")) ? arg.mid(1) : QString();
        // The first argument is the program name and is kept even if it looked like an option.
        if (i > 0 && withValue.contains(name)) {
            // Steps over the value. If the option is the last argument, this just ends the loop.
            ++i;
            continue;
        }
        if (i > 0 && flags.contains(name))
            continue;
        out << arg;
    }
    return out;
}
