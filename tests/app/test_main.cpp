// Test entry of the tavrelok suites (app, exchange, end to end): a Qt application on the
// offscreen platform (a QCoreApplication alone for the suites that make no widget, built with
// APPTEST_NO_WIDGETS, so that a widget made there fails), a program directory of its own, so that
// the goods file lands in a temporary directory, and a settings folder there too, so that the
// window's place and the registers the program keeps are never the user's. Each test starts with no
// registers kept.
#include <gtest/gtest.h>

#ifdef APPTEST_NO_WIDGETS
#include <QCoreApplication>
using TestApplication = QCoreApplication;
#else
#include <QApplication>
using TestApplication = QApplication;
#endif
#include <QTemporaryDir>
#include <cstdio>
#include <string>

#include "store/goods_file.h"
#include "store/kept_registers.h"

namespace {

// The registers one test confirms would be the next test's at its start.
class ForgetKeptRegisters : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo &) override {
        std::remove(KeptRegistersFileName().c_str());
    }
};

}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    TestApplication app(argc, argv);
    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary directory\n");
        return 1;
    }
    static std::string path;
    path = dir.path().toStdString() + "/tavrelok";
    programPath = path.c_str();
    qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toUtf8());
    ::testing::UnitTest::GetInstance()->listeners().Append(new ForgetKeptRegisters);
    return RUN_ALL_TESTS();
}
