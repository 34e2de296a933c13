// Reconciling a register's image with the register, in a main window: the base into the image
// alone, the catalogue and the list as they were, and the changes send offered in a question the
// operator answers.
#include <gtest/gtest.h>
#include <kkmlink.h>

#include <QCoreApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <cstring>
#include <string>
#include <vector>

#include "exchange/kkm_dialog.h"
#include "exchange_fixture.h"
#include "resources/resources.h"
#include "sends_fixture.h"
#include "shell/goods_list.h"
#include "store/catalogue.h"
#include "store/register_image.h"

using namespace apptest;
using namespace exchangetest;

namespace {

// ---- Reconciling an image with its register -----------------------------------------------------

class ReconcileTest : public SendsFixture<ExchangeFixture> {
  protected:
    void SetUp() override {
        SendsFixture::SetUp();
        WriteGoods(catalogue);
        LoadGoods(*win->GoodsList, NoGoodsPosition);
        goodsBefore = ReadGoodsBytes();
        // The image says the register holds the catalogue: another PC has loaded it since.
        ASSERT_TRUE(ReplaceRegisterImage(Folder(), 1001, Holding(catalogue)));
        imageBefore = ReadFileBytes(RegisterImageName(Folder(), 1001));
        log.clear();
    }
    void Stream(const std::vector<GoodsRecord> &records) {
        for (const GoodsRecord &r : records) {
            Block item =
                BaseItem(r.code, "", r.barcode, r.price, r.quantity, r.pieceGoods ? 0x80 : 0,
                         static_cast<uint8_t>(r.group), static_cast<uint8_t>(r.section));
            std::memcpy(&item.bytes[KKM_BI_NAME], r.name, strnlen(r.name, 24));
            Notify(Handle(), NotifyBaseItem, item.Param());
        }
    }
    // The catalogue, the list and the staging place are as they were.
    void ExpectCatalogueUntouched() {
        EXPECT_EQ(ReadGoodsBytes(), goodsBefore);
        EXPECT_FALSE(PreviousGoodsExists());
        EXPECT_FALSE(StagedGoodsExists());
        EXPECT_TRUE(IncompleteReceives().empty());
        EXPECT_EQ(win->GoodsList->GetCount(), 2 + static_cast<int>(catalogue.size()));
    }
    const std::vector<GoodsRecord> catalogue = {
        Record(1, "Хлеб", 45, 30, true, 1, 2, "4600000000017"),
        Record(3, "Сахар", 95, 500, false, 2, 3, "4600000000031"),
        Record(7, "Молоко", 70, 12, true, 1, 1, "4600000000079")};
    std::string goodsBefore;
    std::string imageBefore;
};

TEST_F(ReconcileTest, TheBaseLandsInTheImageAloneAndTheChangesSendIsOffered) {
    // Trusted as it stands, the image hides what the register lacks.
    win->EvCommand(res::CmSendChangesId);
    EXPECT_EQ(Bar(), "Нет изменений для ККМ N 1001");

    AnsweredQuestions questions("Посылка изменений");
    win->EvCommand(res::CmReconcileId);
    EXPECT_EQ(log, (std::vector<std::string>{"Receive"}));
    EXPECT_EQ(Bar(), "Идет сверка товара 0 с ККМ N 1001");
    EXPECT_TRUE(Enabler(res::CmReconcileId).Checked());
    EXPECT_FALSE(Enabler(res::CmSendChangesId).Enabled());
    EXPECT_FALSE(win->GoodsList->isEnabled());
    // The register has another price for item 1, an item 5 of its own and no item 7.
    std::vector<GoodsRecord> held = {catalogue[0], catalogue[1],
                                     Record(5, "Чужой", 1, 1, true, 0, 0, "5")};
    held[0].price = 50;
    Stream({held[0], held[1]});
    Notify(Handle(), NotifyBaseItem, EmptyBaseItem(4).Param());
    Stream({held[2]});
    EXPECT_EQ(win->GoodsList->GetCount(), 2 + static_cast<int>(catalogue.size()));
    EXPECT_FALSE(StagedGoodsExists());
    LinkEnds(5);

    EXPECT_EQ(Bar(), "Сверка с ККМ N 1001 завершена: отличаются товаров 3");
    EXPECT_TRUE(win->GoodsList->isEnabled());
    ExpectCatalogueUntouched();
    const ImageItems image = ReadRegisterImage(Folder(), 1001);
    EXPECT_TRUE(SameOnTheLine(image[1], Loaded(held[0])));
    EXPECT_TRUE(SameOnTheLine(image[3], Loaded(catalogue[1])));
    EXPECT_TRUE(SameOnTheLine(image[5], Loaded(held[2])));
    EXPECT_TRUE(image[7].Empty());
    EXPECT_TRUE(image[0].Empty());

    // Offered once the notification is answered; taken, it sends exactly what differs.
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.size() == 2; }, 3000));
    ASSERT_EQ(questions.asked.size(), 1u);
    EXPECT_EQ(questions.asked[0].caption, "Таврелок");
    EXPECT_EQ(questions.asked[0].text,
              "Сверка с ККМ N 1001 завершена: отличаются товаров 3\nПослать эти товары в ККМ?");
    EXPECT_EQ(questions.asked[0].buttons,
              (std::vector<std::string>{"Посылка изменений", "Не сейчас"}));
    EXPECT_EQ(questions.asked[0].byDefault, "Посылка изменений");
    EXPECT_EQ(log[1], "Items to 0: 1 5 7");
    LinkLoads(1, 5);
    LinkLoads(5, 7);
    LinkLoads(7);
    LinkEnds(7);
    EXPECT_EQ(Bar(), "Изменения загружены в ККМ N 1001: товаров 3");

    // Reconciled again, the register holds the catalogue: nothing is asked.
    win->EvCommand(res::CmReconcileId);
    Stream(catalogue);
    LinkEnds(7);
    EXPECT_EQ(Bar(), "Сверка с ККМ N 1001 завершена: база ККМ совпадает с каталогом");
    QTest::qWait(100);
    EXPECT_EQ(questions.asked.size(), 1u);
    EXPECT_TRUE(boxes.boxes.empty());
    ExpectCatalogueUntouched();
}

// A register whose stream is its Ack alone holds nothing: all of the catalogue is to go. What
// an attempt broken by a restart brought is void.
TEST_F(ReconcileTest, ARegisterThatStreamsNothingButItsAckHoldsNothing) {
    AnsweredQuestions questions("Посылка изменений");
    win->EvCommand(res::CmReconcileId);
    Stream({catalogue[0]});
    Notify(Handle(), NotifyReceiveRestart, 0);
    Progress(Handle(), KKM_PHASE_RECEIVE, 0);
    LinkEnds(0);
    EXPECT_EQ(Bar(), "Сверка с ККМ N 1001 завершена: отличаются товаров 3");
    ASSERT_TRUE(QTest::qWaitFor([&] { return log.size() == 2; }, 3000));
    EXPECT_EQ(log[1], "Items to 0: 1 3 7");
    const ImageItems image = ReadRegisterImage(Folder(), 1001);
    for (int i = 0; i < ImageItemCount; ++i)
        EXPECT_TRUE(image[static_cast<size_t>(i)].Empty()) << i;
    ExpectCatalogueUntouched();
}

TEST_F(ReconcileTest, DeclinedTheOfferSendsNothingAndTheImageStaysReconciled) {
    AnsweredQuestions questions("Не сейчас");
    exchange->Sends().ReconcileWith(1001);
    Stream({catalogue[0]});
    LinkEnds(1);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !questions.asked.empty(); }, 3000));
    QCoreApplication::processEvents();
    EXPECT_EQ(log, (std::vector<std::string>{"Receive"}));
    EXPECT_EQ(Bar(), "Сверка с ККМ N 1001 завершена: отличаются товаров 2");
    // The next changes send, whenever it comes, has the two to send.
    win->EvCommand(res::CmSendChangesId);
    EXPECT_EQ(log.back(), "Items to 0: 3 7");
}

// A reconciliation that did not bring the whole base leaves the image as it was, and says so.
TEST_F(ReconcileTest, WhatEndsItEarlyLeavesTheImageAsItWas) {
    // What the link and the operator do: an item of the code given, the command that stops it,
    // a restart, the link's failure at an item, the end at an item.
    struct Step {
        enum Kind { Item, Command, Restart, Failed, Ends } kind;
        int value = 0;
    };
    struct Case {
        const char *what;
        std::vector<Step> steps;  // after the command; Command ends it by the same command
        int stopCommand;          // the command chosen for Step::Command
        const char *bar;
        const char *told;  // nullptr: no box
    };
    const Case cases[] = {
        {"stopped by its own command",
         {{Step::Item, 1}, {Step::Item, 3}, {Step::Command}},
         res::CmReconcileId,
         "Сверка с ККМ N 1001 остановлена, образ базы не изменен",
         nullptr},
        {"stopped by the receive command",
         {{Step::Item, 1}, {Step::Command}},
         res::CmReceiveBaseId,
         "Сверка с ККМ N 1001 остановлена, образ базы не изменен",
         nullptr},
        {"a stream that falls silent",
         {{Step::Item, 1}, {Step::Item, 3}, {Step::Failed, 3}, {Step::Ends, 3}},
         0,
         "Сверка с ККМ N 1001 не завершена: получено товаров 2",
         "Сверка с ККМ N 1001 не завершена: получено товаров 2\nОбраз базы ККМ не изменен"},
        {"a register that does not answer",
         {{Step::Failed, 0}, {Step::Ends, 0}},
         0,
         "Сверка с ККМ N 1001 не завершена: получено товаров 0",
         "Сверка с ККМ N 1001 не завершена: получено товаров 0\n"
         "ККМ не ответила. Образ базы ККМ не изменен"},
        {"a restart that brings nothing new",
         {{Step::Item, 1}, {Step::Restart}, {Step::Failed, 0}, {Step::Ends, 0}},
         0,
         "Сверка с ККМ N 1001 не завершена: получено товаров 0",
         "Сверка с ККМ N 1001 не завершена: получено товаров 0\nОбраз базы ККМ не изменен"},
    };
    AnsweredQuestions questions("Посылка изменений");
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        boxes.boxes.clear();
        win->EvCommand(res::CmReconcileId);
        for (const Step &step : c.steps) {
            switch (step.kind) {
                case Step::Item: {
                    GoodsRecord r = Record(static_cast<int16_t>(step.value), "Другой", 9, 9, true);
                    Stream({r});
                    break;
                }
                case Step::Command:
                    win->EvCommand(c.stopCommand);
                    break;
                case Step::Restart:
                    Notify(Handle(), NotifyReceiveRestart, 0);
                    Progress(Handle(), KKM_PHASE_RECEIVE, 0);
                    break;
                case Step::Failed:
                    Notify(Handle(), NotifyTransferFailed,
                           static_cast<intptr_t>((step.value << 16) | KKM_PHASE_RECEIVE));
                    break;
                case Step::Ends:
                    LinkEnds(step.value);
                    break;
            }
        }
        EXPECT_EQ(exchange->TransferMode(), BaseTransfer::Idle);
        EXPECT_EQ(link->phase, 0);
        EXPECT_EQ(Bar(), c.bar);
        QTest::qWait(50);
        if (c.told) {
            ASSERT_EQ(boxes.boxes.size(), 1u);
            EXPECT_EQ(boxes.boxes[0].text, c.told);
        } else {
            EXPECT_TRUE(boxes.boxes.empty());
        }
        EXPECT_EQ(ReadFileBytes(RegisterImageName(Folder(), 1001)), imageBefore);
        ExpectCatalogueUntouched();
        EXPECT_TRUE(win->GoodsList->isEnabled());
        // The next one is a reconciliation again, and the menu's receive a receive.
        EXPECT_EQ(exchange->ReceivingInto(), ReceiveKind::Catalogue);
    }
    EXPECT_TRUE(questions.asked.empty());
}

TEST_F(ReconcileTest, ItNeedsANamedRegisterAndGoesToTheOneOfItsWindow) {
    AnsweredQuestions questions("Не сейчас");
    // During a receive of the catalogue it is greyed; during a reconciliation the receive
    // command can stop it, as the base send stops a changes send.
    win->EvCommand(res::CmReceiveBaseId);
    EXPECT_FALSE(Enabler(res::CmReconcileId).Enabled());
    LinkEnds(0);
    win->EvCommand(res::CmReconcileId);
    EXPECT_TRUE(Enabler(res::CmReceiveBaseId).Enabled());
    EXPECT_FALSE(Enabler(res::CmSendBaseId).Enabled());
    LinkEnds(0);
    QTest::qWait(50);

    // From the window of the second register.
    log.clear();
    win->EvCommand(res::KkmMenuBase + 1);
    TKKMDialog *second = exchange->Registers().Window(1);
    ASSERT_NE(second, nullptr);
    QPushButton *button = second->Button(res::CmReconcileId);
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->text(), QString::fromUtf8("Сверка с ККМ"));
    const QList<QLabel *> labels = second->findChildren<QLabel *>();
    ASSERT_EQ(labels.size(), 1);
    EXPECT_EQ(labels[0]->text(),
              QString::fromUtf8("Сверка нужна, если ККМ загружали с другого ПК, ее сбросили или "
                                "посылка в нее прервалась"));
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_EQ(log, (std::vector<std::string>{"Receive from 1"}));
    EXPECT_EQ(Bar(), "Идет сверка товара 0 с ККМ N 1002");
    LinkEnds(0);

    SetNumbers({});
    EXPECT_FALSE(Enabler(res::CmReconcileId).Enabled());
    log.clear();
    win->EvCommand(res::CmReconcileId);
    EXPECT_TRUE(log.empty());
}

}  // namespace
