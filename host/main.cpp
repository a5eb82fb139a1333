// suite-host: the reference host of the suite's modules.
#include "db/SuiteDb.h"
#include "host/DemoActivity.h"
#include "host/HostLanguage.h"
#include "host/HostMainForm.h"
#include "host/HostOptions.h"
#include "host/HostProbe.h"
#include "host/HostSession.h"
#include "host/LoginDialog.h"
#include "runtime/data/DB.h"
#include "runtime/vcl/FontAliases.h"
#include "runtime/vcl/Forms.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

constexpr int kExitBadInput = 2;
constexpr int kExitNoModule = 3;
constexpr int kExitScreenshot = 4;
constexpr int kPageClickDelayMs = 600;   // after the module's opening animation

void say(const QString &text)
{
    std::fprintf(stderr, "suite-host: %s\n", qPrintable(text));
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

// --help and --version are answered before the GUI starts, so that they need no display.
bool answeredWithoutGui(int argc, char **argv)
{
    QCoreApplication core(argc, argv);
    HostOptions options;
    QString message;
    bool exitNow = false;
    parseHostOptions(QCoreApplication::arguments(), options, &message, &exitNow);
    if (exitNow)
        std::fprintf(stdout, "%s", qPrintable(message));
    return exitNow;
}

} // namespace

int main(int argc, char **argv)
{
    QApplication::setApplicationName(QStringLiteral("suite-host"));
    QApplication::setApplicationVersion(QStringLiteral(SUITE_VERSION));
    if (answeredWithoutGui(argc, argv))
        return 0;
    QApplication app(argc, argv);
    QGuiApplication::setDesktopFileName(QStringLiteral("suite-host"));   // the desktop entry
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("suite-host")));
    QApplication::setApplicationDisplayName(QStringLiteral("景区票务管理系统"));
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
    if (exitNow) {
        std::fprintf(stdout, "%s", qPrintable(message));
        return 0;
    }
    const bool interactive = options.screenshotFile.isEmpty();
    if (options.modulesDir.isEmpty())
        options.modulesDir = defaultModulesDir();

    HostSession session;
    TApplication *application = session.application();
    QString connectionString = options.connectionString;
    try {
        if (connectionString.isEmpty()) {
            const QString file = SuiteDb::defaultDemoPath();
            if (!QFileInfo::exists(file)) {
                say(QStringLiteral("creating the demo database %1").arg(file));
                SuiteDb::createDemo(file, SuiteDb::DemoOptions{});
            }
            connectionString = SuiteDb::connectionString(file);
        }
        session.openDatabase(connectionString);
    } catch (const std::exception &error) {
        return fail(application, interactive,
                    QStringLiteral("cannot open the suite database: %1").arg(QString::fromUtf8(error.what())),
                    kExitBadInput);
    }

    OperatorInfo who;
    try {
        if (!options.userNo.isEmpty()) {
            if (!session.findOperator(options.userNo, &who))
                return fail(application, interactive,
                            QStringLiteral("no operator with number \"%1\"").arg(options.userNo),
                            kExitBadInput);
        } else if (!interactive) {
            return fail(application, false, QStringLiteral("--screenshot needs --user NO"), kExitBadInput);
        } else {
            LoginDialog login(session.operators());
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
    application->SetMainForm(&form);
    application->SetHandle(&form);
    QObject::connect(application, &TApplication::terminateRequested, &app, &QCoreApplication::quit,
                     Qt::QueuedConnection);
    form.loadModules(options.modulesDir);
    for (const QString &error : form.loadErrors())
        say(error);
    form.show();

    std::unique_ptr<DemoActivity> activity;
    if (options.demoActivity) {
        activity = std::make_unique<DemoActivity>(session.connection(), options.demoIntervalMs);
        activity->start();
    }

    std::unique_ptr<HostProbe> probe = HostProbe::fromEnvironment(&message);
    if (!probe && qEnvironmentVariableIsSet(HostProbe::kVariable))
        return fail(application, false, message, kExitBadInput);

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
            const bool clickPage = !options.modulePage.isEmpty();
            stepStarts(options.screenshotDelayMs + (clickPage ? kPageClickDelayMs : 0));
            form.openModule(index);
            if (!clickPage)
                return;
            QTimer::singleShot(kPageClickDelayMs, &form, [&, index] {
                stepStarts(options.screenshotDelayMs);
                const QString button = pageButtonName(options.modulePage);
                if (!form.clickModuleControl(index, button))
                    say(QStringLiteral("the module shows no control %1").arg(button));
            });
        });
    } else {
        stepStarts(options.screenshotDelayMs);
    }

    const int loopCode = QApplication::exec();
    activity.reset();
    form.shutdown();
    return exitCode != 0 ? exitCode : loopCode;
}
