// The main window on a 640x480 screen whose windows have a frame (small_screen.json): the frame
// is only known once the window is shown, and the window is then kept within the screen, frame
// and all, whether it opens at its first size or where it last closed.
#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <fstream>
#include <memory>
#include <string>

#include "app_test_support.h"
#include "shell/main_window.h"
#include "store/window_place.h"

using namespace apptest;

namespace {

void WritePlace(const std::string &text) {
    const QString path = QString::fromStdString(WindowPlaceFileName());
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
    std::ofstream out(WindowPlaceFileName(), std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good());
}

struct PlaceCase {
    const char *label;
    const char *file;  // the place file, nullptr for none
    QSize frame;       // the frame's size the window opens with
};

void PrintTo(const PlaceCase &c, std::ostream *os) {
    *os << c.label;
}

class SmallScreenTest : public ::testing::TestWithParam<PlaceCase> {
  protected:
    void TearDown() override { std::remove(WindowPlaceFileName().c_str()); }
    CapturedBoxes boxes;
};

TEST_P(SmallScreenTest, TheWindowWithItsFrameIsWithinTheScreen) {
    ASSERT_EQ(QGuiApplication::screens().size(), 1) << "the screen of small_screen.json";
    const QRect room = QGuiApplication::primaryScreen()->availableGeometry();
    ASSERT_EQ(room.size(), QSize(640, 480));
    std::remove(WindowPlaceFileName().c_str());
    if (GetParam().file) WritePlace(GetParam().file);
    WriteGoods({Record(1, "Соль", 30, 10, true)});

    TMainWin w;
    w.SetupWindow();
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    // The fit follows the show once the frame is known; the loop runs until it is in.
    const bool fitted = QTest::qWaitFor([&] { return room.contains(w.frameGeometry()); }, 2000);
    const QRect frame = w.frameGeometry();
    ASSERT_GT(frame.height(), w.height()) << "the platform gave the window no frame";
    EXPECT_TRUE(fitted) << frame.x() << "," << frame.y() << " " << frame.width() << "x"
                        << frame.height();
    if (GetParam().frame.width() > 0)
        EXPECT_EQ(frame.size(), GetParam().frame);
    else
        EXPECT_EQ(frame.height(), room.height()) << "as high as the screen: 30 rows do not fit";
    RemoveGoods();
}

INSTANTIATE_TEST_SUITE_P(Places, SmallScreenTest,
                         ::testing::Values(PlaceCase{"FirstSize", nullptr, {}},
                                           PlaceCase{"LastPlaceAsLargeAsTheScreen",
                                                     "x=0\ny=0\nwidth=640\nheight=480\n",
                                                     {640, 480}},
                                           // Moved back onto the screen, its size kept: it fits.
                                           PlaceCase{"LastPlacePartlyOffTheScreen",
                                                     "x=300\ny=200\nwidth=500\nheight=470\n",
                                                     {504, 474}}));

}  // namespace
