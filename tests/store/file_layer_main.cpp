// Test entry of the file layer's suite, the same on every system: a Qt Core application (the
// tests start a second process beside this one), and a program folder of its own in a temporary
// folder, so that nothing lands beside the test.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QTemporaryDir>
#include <string>

#include "store/goods_file.h"

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    QTemporaryDir folder;
    if (!folder.isValid()) return 1;
    static std::string path;
    path = folder.path().toStdString() + "/tavrelok";
    programPath = path.c_str();
    return RUN_ALL_TESTS();
}
