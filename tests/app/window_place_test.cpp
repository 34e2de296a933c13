// The main window's size and place, on two offscreen screens side by side: a 1920x1080 one and a
// 1024x600 one to its right (screens.json). The window opens with about 30 rows and a whole row
// across, within the screen it opens on, and where it was when it last closed.
#include "store/window_place.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTest>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "shell/main_window.h"
#include "shell/my_list.h"

using namespace apptest;

namespace {

class WindowPlaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::screens().size(), 2) << "the two screens of screens.json";
        std::remove(WindowPlaceFileName().c_str());
        std::vector<GoodsRecord> records;
        for (int16_t code = 1; code <= 60; ++code)
            records.push_back(Record(code, "Товар", 1, 1, true));
        WriteGoods(records);
    }
    void TearDown() override {
        win.reset();
        std::remove(WindowPlaceFileName().c_str());
        RemoveGoods();
    }
    TMainWin &Open() {
        win = std::make_unique<TMainWin>();
        win->SetupWindow();
        win->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(win.get()));
        return *win;
    }
    static void WritePlaceFile(const std::string &text) {
        const QString path = QString::fromStdString(WindowPlaceFileName());
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        std::ofstream out(WindowPlaceFileName(), std::ios::trunc);
        out << text;
        ASSERT_TRUE(out.good());
    }
    int RowsShown() const {
        const TMyList &list = *win->GoodsList;
        return list.viewport()->height() / list.sizeHintForRow(0);
    }
    bool WholeRowAcross() const {
        const TMyList &list = *win->GoodsList;
        return QFontMetrics(list.font()).horizontalAdvance(list.GetString(2)) <=
                   list.viewport()->width() &&
               !list.horizontalScrollBar()->isVisible();
    }
    static QScreen *Screen(const char *name) {
        for (QScreen *s : QGuiApplication::screens())
            if (s->name() == QLatin1String(name)) return s;
        return nullptr;
    }

    std::unique_ptr<TMainWin> win;
    CapturedBoxes boxes;
};

TEST_F(WindowPlaceTest, OpensWithThirtyRowsAndAWholeRowOnTheScreen) {
    TMainWin &w = Open();
    EXPECT_GE(RowsShown(), 30);
    EXPECT_LE(RowsShown(), 32);
    EXPECT_TRUE(WholeRowAcross());
    EXPECT_TRUE(w.screen()->availableGeometry().contains(w.frameGeometry()));
}

TEST_F(WindowPlaceTest, ClosedItIsRememberedAndOpensThereAgain) {
    TMainWin &w = Open();
    w.move(300, 200);
    w.resize(700, 500);
    ASSERT_TRUE(w.close());
    std::ifstream in(WindowPlaceFileName());
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "x=300\ny=200\nwidth=700\nheight=500\n");

    TMainWin &again = Open();
    EXPECT_EQ(again.pos(), QPoint(300, 200));
    EXPECT_EQ(again.size(), QSize(700, 500));
}

TEST_F(WindowPlaceTest, OnTheSmallScreenItIsKeptWithinThatScreen) {
    // Last closed on the small screen, larger than it, and partly off its right edge.
    WritePlaceFile("x=2500\ny=100\nwidth=1500\nheight=1000\n");
    TMainWin &w = Open();
    QScreen *small = Screen("small");
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(w.screen(), small);
    EXPECT_TRUE(small->availableGeometry().contains(w.frameGeometry()))
        << w.frameGeometry().x() << "," << w.frameGeometry().y() << " " << w.frameGeometry().width()
        << "x" << w.frameGeometry().height();
    EXPECT_EQ(w.size(), small->availableGeometry().size());
}

// A file that holds no place, or a place on no screen, opens the window at its default.
TEST_F(WindowPlaceTest, AMissingOrBadFileMeansTheDefault) {
    const QSize standard = Open().size();
    win.reset();
    const char *const bad[] = {
        "",
        "x=10\ny=10\nwidth=700\n",                      // no height
        "x=10\ny=10\nwidth=0\nheight=500\n",            // no size
        "x=10\ny=10\nwidth=-700\nheight=500\n",         // negative
        "x=10\ny=10\nwidth=7e2\nheight=500\n",          // not a whole number
        "x=10\ny=10\nwidth=700\nheight=500px\n",        // trailing letters
        "x=10\ny=10\nwidth=99999999999\nheight=500\n",  // beyond any screen
        "x=10 y=10 width=700 height=500\n",             // not lines of KEY=VALUE
        "x=90000\ny=90000\nwidth=700\nheight=500\n",    // on no screen
        "\xff\xfe garbage",
    };
    for (const char *text : bad) {
        SCOPED_TRACE(text);
        WritePlaceFile(text);
        TMainWin &w = Open();
        EXPECT_EQ(w.size(), standard);
        win.reset();
    }
    // A folder in the file's place: nothing is read, and closing does not fail the window.
    std::remove(WindowPlaceFileName().c_str());
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(WindowPlaceFileName())));
    TMainWin &w = Open();
    EXPECT_EQ(w.size(), standard);
    EXPECT_TRUE(w.close());
    QDir(QString::fromStdString(WindowPlaceFileName())).removeRecursively();
}

TEST_F(WindowPlaceTest, CommentsAndBlanksAroundTheNumbersAreRead) {
    WritePlaceFile("# the main window\n x = 120 \r\n\ny=80\nwidth=800\nheight=600\n");
    TMainWin &w = Open();
    EXPECT_EQ(w.pos(), QPoint(120, 80));
    EXPECT_EQ(w.size(), QSize(800, 600));
}

}  // namespace
