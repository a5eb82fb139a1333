// suite-demodb: creates the demo suite database and prints what it holds.
#include "db/SuiteDb.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTextStream>

#include <exception>

namespace {

// An absent option gives back `fallback`, so a caller that passes the current value of a setting
// leaves it as it was. A text that is no int, such as "12x" or a number beyond the int range,
// throws, and main turns that into exit code 1.
int intOption(const QCommandLineParser &parser, const QString &name, int fallback)
{
    if (!parser.isSet(name))
        return fallback;
    bool ok = false;
    const int value = parser.value(name).toInt(&ok);
    // toInt gives 0 on failure, so without `ok` a mistyped number would pass for a typed 0.
    if (!ok)
        throw std::invalid_argument(QStringLiteral("--%1 needs a whole number, not \"%2\"")
                                        .arg(name, parser.value(name)).toStdString());
    return value;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("suite-demodb"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral(
        "Creates the suite's demo database (embedded SQLite) with deterministic demo data."));
    parser.addHelpOption();
    // The help texts take their defaults from a default-built DemoOptions, the same start values
    // the run itself uses below, so help and behaviour stay in step.
    const SuiteDb::DemoOptions defaults;
    parser.addOptions({
        {QStringLiteral("out"), QStringLiteral("Database file (default: %1).").arg(QStringLiteral("$SUITE_DEMO_DB or <data home>/sysmonitor/suite-demo.db")), QStringLiteral("FILE")},
        {QStringLiteral("log-rows"), QStringLiteral("Operation-log rows (default %1).").arg(defaults.logRows), QStringLiteral("N")},
        {QStringLiteral("terminals"), QStringLiteral("Terminals (default %1).").arg(defaults.terminals), QStringLiteral("N")},
        {QStringLiteral("operators"), QStringLiteral("Operators, at least 5 (default %1).").arg(defaults.operators), QStringLiteral("N")},
        {QStringLiteral("days"), QStringLiteral("Days the log covers, up to now (default %1).").arg(defaults.logDays), QStringLiteral("N")},
        {QStringLiteral("seed"), QStringLiteral("Random seed (default %1).").arg(defaults.seed), QStringLiteral("N")},
        {QStringLiteral("print"), QStringLiteral("Print a summary of the database afterwards.")},
    });
    // process() ends the program itself for --help and for unknown options, so in those cases no
    // database has been created yet.
    parser.process(app);

    QTextStream out(stdout);
    QTextStream err(stderr);
    try {
        SuiteDb::DemoOptions options;
        options.logRows = intOption(parser, QStringLiteral("log-rows"), options.logRows);
        options.terminals = intOption(parser, QStringLiteral("terminals"), options.terminals);
        options.operators = intOption(parser, QStringLiteral("operators"), options.operators);
        options.logDays = intOption(parser, QStringLiteral("days"), options.logDays);
        // The seed is unsigned and so bypasses intOption: toUInt accepts values up to 4294967295,
        // which toInt would refuse above 2147483647, and it rejects negative ones.
        if (parser.isSet(QStringLiteral("seed"))) {
            bool ok = false;
            options.seed = parser.value(QStringLiteral("seed")).toUInt(&ok);
            if (!ok)
                throw std::invalid_argument("--seed needs a whole number");
        }
        // A relative --out is resolved against the current directory, so the message printed below
        // names the full path.
        const QString file = parser.isSet(QStringLiteral("out"))
                                 ? QFileInfo(parser.value(QStringLiteral("out"))).absoluteFilePath()
                                 : SuiteDb::defaultDemoPath();

        QElapsedTimer timer;
        timer.start();
        SuiteDb::createDemo(file, options);
        out << "Created " << file << " (" << options.operators << " operators, " << options.terminals
            << " terminals, " << options.logRows << " log rows over " << options.logDays << " days) in "
            << timer.elapsed() << " ms\n";
        // The summary is made from the same path, so it has to follow createDemo.
        if (parser.isSet(QStringLiteral("print")))
            out << '\n' << SuiteDb::summary(file);
        return 0;
    } catch (const std::exception &e) {
        err << "suite-demodb: " << QString::fromUtf8(e.what()) << '\n';
        return 1;
    }
}
