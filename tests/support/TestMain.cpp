// Shared main of the test programs: a real QApplication on the offscreen platform.
#include <gtest/gtest.h>

#include "runtime/vcl/FontAliases.h"

#include <QApplication>
#include <QFile>
#include <QTemporaryDir>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The host's log and the station-wide settings of every host this program starts stay
    // in a folder of its own.
    QTemporaryDir state;
    if (qEnvironmentVariableIsEmpty("XDG_STATE_HOME"))
        qputenv("XDG_STATE_HOME", QFile::encodeName(state.filePath(QStringLiteral("state"))));
    if (qEnvironmentVariableIsEmpty("SUITE_SYSTEM_CONFIG_DIR"))
        qputenv("SUITE_SYSTEM_CONFIG_DIR", QFile::encodeName(state.filePath(QStringLiteral("etc"))));
    QApplication app(argc, argv);
    SuiteFonts::installAliases();   // the forms' font names onto installed fonts
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
