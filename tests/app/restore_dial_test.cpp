// "Восстановить каталог" with a damaged generation among the kept ones, through the menu and the
// real dialog; message boxes are captured.
#include "shell/restore_dial.h"

#include <gtest/gtest.h>
#include <kkmplatform.h>
#include <unistd.h>

#include <QAction>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <memory>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "catalogue_samples.h"
#include "resources/resources.h"
#include "shell/main_window.h"
#include "shell/message_bar.h"
#include "store/catalogue.h"

using namespace apptest;
using cataloguetest::SampleCatalogue;

namespace {

const GenerationOrigin kImport{GenerationOrigin::Kind::Import, "prices.csv"};

class RestoreDialTest : public ::testing::Test {
  protected:
    void SetUp() override {
        RemoveGoods();
        const std::string goods = GoodsFileName();
        // Generation 1 holds 1000 records and is cut to one; generation 2 is whole.
        WriteGoods(SampleCatalogue(1000, 0, 'A'));
        ASSERT_TRUE(ReplaceGoodsFile(goods, SampleCatalogue(3, 0, 'B'), kImport));
        ASSERT_TRUE(ReplaceGoodsFile(goods, SampleCatalogue(5, 0, 'C'), kImport));
        const std::vector<Generation> all = ListGenerations(goods);
        ASSERT_EQ(all.size(), 2u);
        ASSERT_EQ(truncate(all[1].path.c_str(), 55), 0);
        win = std::make_unique<TMainWin>();
    }
    void TearDown() override {
        win.reset();
        RemoveGoods();
    }
    std::unique_ptr<TMainWin> win;
    CapturedBoxes boxes;
};

// The damaged row says so and shows no count; choosing it tells the operator, with the beep, and
// leaves the dialog open; the whole one is still put back from the same dialog.
TEST_F(RestoreDialTest, ADamagedGenerationIsSaidAndNeverRestored) {
    const std::string live = ReadGoodsBytes();
    WithModal<TRestoreDial>(
        [&] {
            win->FindCommand(res::CmRestoreCatalogueId)->trigger();
            return 0;
        },
        [&](TRestoreDial &dialog) {
            ASSERT_EQ(dialog.List()->count(), 2);
            const std::string damaged = dialog.List()->item(1)->text().toStdString();
            EXPECT_TRUE(damaged.ends_with(
                "       -  заменен импортом из prices.csv; поврежден, восстановить нельзя"))
                << damaged;
            const std::string whole = dialog.List()->item(0)->text().toStdString();
            EXPECT_TRUE(whole.ends_with("       3  заменен импортом из prices.csv")) << whole;

            dialog.List()->setCurrentRow(1);
            dialog.RestoreButton()->click();
            EXPECT_TRUE(dialog.isVisible()) << "the dialog closed";
            EXPECT_EQ(boxes.order.front(), "beep 16");
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.boxes[0].flags, KKM_MB_OK | KKM_MB_ICONSTOP);
            EXPECT_TRUE(boxes.boxes[0].text.starts_with("Каталог от ")) << boxes.boxes[0].text;
            EXPECT_TRUE(boxes.boxes[0].text.ends_with(
                " поврежден: его файл не такой, каким был сохранен.\nВосстановить его нельзя, "
                "текущий каталог не изменен"))
                << boxes.boxes[0].text;
            EXPECT_EQ(ReadGoodsBytes(), live);

            dialog.List()->setCurrentRow(0);
            WithModal<QMessageBox>(
                [&] {
                    dialog.RestoreButton()->click();
                    return 0;
                },
                [](QMessageBox &confirm) {
                    // In plain words: what happens to the catalogue the operator has now.
                    EXPECT_TRUE(confirm.text().endsWith(
                        QString::fromUtf8(" (товаров: 3)?\nТекущий каталог будет сохранен "
                                          "среди прежних")))
                        << confirm.text().toStdString();
                    confirm.button(QMessageBox::Yes)->click();
                });
        });
    EXPECT_EQ(ReadGoodsBytes(), GoodsBytes(SampleCatalogue(3, 0, 'B')));
    EXPECT_EQ(boxes.boxes.size(), 1u);
    EXPECT_TRUE(win->MessageBar->GetText().endsWith(QString::fromUtf8("товаров 3")))
        << win->MessageBar->GetText().toStdString();
}

}  // namespace
