#include <QApplication>

#include <gtest/gtest.h>

// The window tests need an application object; they run without a display, and with Polish
// regional settings so that dates and times in names do not depend on the machine.
int main(int argc, char* argv[]) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    qputenv("LC_ALL", "pl_PL.UTF-8");
    QApplication application(argc, argv);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
