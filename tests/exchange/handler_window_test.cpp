// The answers to the link's notifications where the main window's own widgets show them: the
// goods list's selection after a receive, and a window closed in the middle of one.
#include <gtest/gtest.h>
#include <kkmlink.h>

#include <QLineEdit>
#include <QPushButton>
#include <string>
#include <utility>
#include <vector>

#include "exchange_fixture.h"
#include "resources/resources.h"
#include "shell/enter_dial.h"

using namespace apptest;
using namespace exchangetest;

namespace {

class ReceiveTest : public ReceiveFixture<ExchangeFixture> {};

// The reload at the end of a receive selects the row at the position the entry dialog wrote
// last, as every reload of the list did; after a dialog that wrote nothing, row 0.
TEST_F(ReceiveTest, TheReloadAtTheEndSelectsWhereTheDialogWroteLast) {
    OpenRowDialog<TEnterDial>(*win, 1, [](TEnterDial &d) {
        const std::pair<int, const char *> fields[] = {
            {res::CodeEditId, "9"},     {res::NameEditId, "Новый"}, {res::PriceEditId, "5"},
            {res::QuantityEditId, "1"}, {res::SectionEditId, "0"},  {res::GroupEditId, "0"}};
        for (const auto &[id, text] : fields) d.Edit(id)->setText(QString::fromUtf8(text));
        d.Button(res::IdOk)->click();
    });
    ASSERT_EQ(win->lastWrittenOffset, 110);

    win->EvCommand(res::CmReceiveBaseId);
    for (int16_t code : {5, 6, 7}) Item(Goods(code));
    LinkEnds(7);
    ASSERT_EQ(win->GoodsList->GetCount(), 5);
    EXPECT_EQ(win->GoodsList->GetItemData(win->GoodsList->GetSelIndex()), 110);
    EXPECT_TRUE(win->GoodsList->GetString(win->GoodsList->GetSelIndex()).startsWith("   7  "));

    OpenRowDialog<TEnterDial>(*win, 1, [](TEnterDial &d) { d.Button(res::IdCancel)->click(); });
    EXPECT_EQ(win->lastWrittenOffset, NoGoodsPosition);
    win->EvCommand(res::CmReceiveBaseId);
    Item(Goods(8));
    LinkEnds(8);
    EXPECT_EQ(win->GoodsList->GetSelIndex(), 0);
}

TEST_F(ReceiveTest, AWindowClosedMidReceiveLeavesTheCatalogueAsItWas) {
    win->EvCommand(res::CmReceiveBaseId);
    for (int16_t code : {5, 6, 7}) Item(Goods(code));
    ASSERT_TRUE(StagedGoodsExists());
    win.reset();
    EXPECT_EQ(ReadGoodsBytes(), oldFile);
    EXPECT_FALSE(StagedGoodsExists());
    EXPECT_FALSE(PreviousGoodsExists());
}

}  // namespace
