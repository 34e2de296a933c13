// Shared by the real-time suites that drive libkkmlink.so against the substitute register: what
// the host was told, and the platform loop run on the test thread so the link's timer fires.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "kkmlink.h"
#include "kkmplatform.h"
#include "kvantor_sim.h"
#include "test_host.h"

namespace enginetest {

inline size_t Count(const TestHost &host, uint32_t code) {
    size_t n = 0;
    for (const Note &note : host.notes) {
        n += note.code == code ? 1 : 0;
    }
    return n;
}

inline bool EndedIdle(const TestHost &host) {
    return !host.notes.empty() && host.notes.back().code == NotifyProgress &&
           host.notes.back().phase == KKM_PHASE_IDLE;
}

// Runs the loop until pred holds or the time-out passes.
inline bool PumpUntil(const std::function<bool()> &pred, std::chrono::seconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        kkm_pump(20);
    }
    return true;
}

inline void PumpFor(std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
        kkm_pump(10);
    }
}

// A base item block's fields against the register's item.
inline void ExpectItemFields(const std::vector<uint8_t> &block, const kvsim::Item &item) {
    const auto *name = reinterpret_cast<const char *>(block.data() + KKM_BI_NAME);
    EXPECT_EQ(std::string(name, strnlen(name, KKM_NAME_SIZE)), item.Name());
    const auto *barcode = reinterpret_cast<const char *>(block.data() + KKM_BI_BARCODE);
    EXPECT_EQ(std::string(barcode, strnlen(barcode, KKM_BARCODE_SIZE)), item.Barcode());
    EXPECT_EQ(Le32(block.data() + KKM_BI_PRICE), item.Price());
    EXPECT_EQ(Le32(block.data() + KKM_BI_QUANTITY), item.Quantity());
    EXPECT_EQ(block[KKM_BI_FLAGS], item.Flags());
    EXPECT_EQ(block[KKM_BI_GROUP], item.Group());
    EXPECT_EQ(block[KKM_BI_SECTION], item.Section());
}

// A register's base after a whole load from a host answering from `catalogue`: every item loaded,
// the catalogue's items with their fields, the others as "no item".
inline void ExpectBaseHoldsCatalogue(const kvsim::Base &base,
                                     const std::map<int32_t, Goods> &catalogue) {
    ASSERT_EQ(base.size(), static_cast<size_t>(kvsim::kItemCount));
    for (int n = 0; n < kvsim::kItemCount; ++n) {
        SCOPED_TRACE(n);
        const kvsim::Item &item = base[static_cast<size_t>(n)];
        EXPECT_TRUE(item.goodsLoaded);
        EXPECT_TRUE(item.nameLoaded);
        auto it = catalogue.find(n);
        if (it == catalogue.end()) {
            EXPECT_FALSE(item.Set());
            EXPECT_EQ(item.goods[0], KKM_NO_ITEM);
            EXPECT_EQ(item.name[0], KKM_NO_ITEM);
            continue;
        }
        const Goods &g = it->second;
        EXPECT_EQ(item.Name(), g.name);
        EXPECT_EQ(item.Barcode(), g.barcode);
        EXPECT_EQ(item.Price(), g.price);
        EXPECT_EQ(item.Quantity(), g.quantity);
        EXPECT_EQ(item.Flags(), g.piece ? 0x80 : 0);
        EXPECT_EQ(item.Group(), g.group);
        EXPECT_EQ(item.Section(), g.section);
    }
}

// The exchange state outlives the link: a test that failed mid-transfer must not leave the next
// one a running transfer. The toggle reports where it went; the host's notes start empty.
inline void LeaveNoTransferRunning(TestHost &host) {
    SENDBASEMODE();
    if (!host.notes.empty() && host.notes.back().phase != KKM_PHASE_IDLE) {
        SENDBASEMODE();
    }
    host.notes.clear();
}

}  // namespace enginetest
