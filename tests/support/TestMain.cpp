// Shared main of the test programs: a real QApplication on the offscreen platform.
#include <gtest/gtest.h>

#include "runtime/vcl/FontAliases.h"

#include <QApplication>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    SuiteFonts::installAliases();   // the forms' font names onto installed fonts
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
