// What the tests of the sends share: the catalogue's folder, images as a register would hold
// them, and a fixture over either of the exchange's fixtures (with or without a window) with two
// registers named and the link's loads and ends as they happen.
#pragma once

#include <gtest/gtest.h>
#include <kkm_bytes.h>
#include <kkmlink.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "exchange/changes.h"
#include "exchange_fixture.h"
#include "store/catalogue.h"
#include "store/register_image.h"

namespace exchangetest {

inline std::string Folder() {
    return GoodsFolder(GoodsFileName());
}

// The line form of a record, as a loaded image would hold it.
inline ImageItem Loaded(const GoodsRecord &r) {
    return CatalogueItems::Of({r}).LineItem(r.code);
}

// An image in which the register holds exactly these records.
inline ImageItems Holding(const std::vector<GoodsRecord> &records) {
    ImageItems image{};
    for (ImageItem &i : image) i = ImageItem::Nothing();
    for (const GoodsRecord &r : records) image[static_cast<size_t>(r.code)] = Loaded(r);
    return image;
}

template <class Base>
class SendsFixture : public Base {
  protected:
    void SetUp() override {
        Base::SetUp();
        for (uint32_t n : {1001u, 1002u, 1003u})
            std::remove(RegisterImageName(Folder(), n).c_str());
        this->SetupWindow();
        SetNumbers({1001, 1002});
        this->log.clear();
    }
    void TearDown() override {
        for (uint32_t n : {1001u, 1002u, 1003u})
            std::remove(RegisterImageName(Folder(), n).c_str());
        Base::TearDown();
    }
    void SetNumbers(std::vector<MachineNumber> numbers) {
        this->exchange->Registers().Assign(numbers);
        this->exchange->RebuildKkmMenu();
    }
    std::string Bar() const { return this->BarText().toStdString(); }
    // The link's load of item N as it happens: the goods asked for, the register's Acks, the
    // item reported, the next item's progress.
    void LinkLoads(int item, int next = -1) {
        Block goods;
        goods.Put32(0, static_cast<uint32_t>(item));
        const bool found = Notify(this->Handle(), NotifyLoadGoods, goods.Param()) == 1;
        Block name;
        name.Put32(0, static_cast<uint32_t>(item));
        Notify(this->Handle(), NotifyLoadName, name.Param());
        Block loaded;
        loaded.bytes.fill(0);
        kkm::Store16LE(loaded.bytes.data() + KKM_BI_NUMBER, static_cast<uint16_t>(item));
        std::memcpy(loaded.bytes.data() + KKM_BI_GOODS, goods.bytes.data(), KKM_GT_SIZE);
        std::memcpy(loaded.bytes.data() + KKM_BI_NAME, name.bytes.data(), KKM_NAME_SIZE);
        if (!found) std::memset(loaded.bytes.data() + 2, 0xFF, 48);  // as the link sends it
        Notify(this->Handle(), NotifyItemLoaded, loaded.Param());
        if (next >= 0) Progress(this->Handle(), 1, next);
    }
    void LinkEnds(int item) {
        this->link->phase = 0;
        Progress(this->Handle(), 0, item);
    }
};

}  // namespace exchangetest
