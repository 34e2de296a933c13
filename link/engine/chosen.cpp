// The chosen transfers: a load or a receive for the register of a given slot, and a load of the
// items the host names. The nine exports always talk to slot 0 and load items 0 to 1000; what
// is chosen here lasts from the export that starts a transfer to the next start.
#include <algorithm>
#include <cstring>

#include "engine_internal.h"
#include "kkm_protocol.h"
#include "kkmplatform.h"

namespace kkmlink {
namespace {

struct Chosen {
    int16_t slot = 0;
    bool report = false;  // NotifyItemLoaded after every item the register took
    bool listed = false;  // the items below, else 0 to 1000
    uint16_t items[kLastItem + 1] = {};
    int count = 0;
    int at = 0;  // the position of itemIndex in items
    // What the running item went out as, in host order: the goods block, then the name.
    uint8_t goods[kkm::kGoodsTransferSize] = {};
    uint8_t name[kkm::kNameSize] = {};
};

Chosen g_chosen;

static_assert(KKM_BI_NUMBER == kkm::kBiNumber && KKM_BI_NAME == kkm::kBiName &&
              KKM_BI_GOODS == kkm::kBiGoods);

bool SlotInRange(int16_t slot) {
    return slot >= 0 && slot < kSlots;
}

void ChooseDefault() {
    g_chosen.slot = 0;
    g_chosen.report = false;
    g_chosen.listed = false;
    g_chosen.count = 0;
    g_chosen.at = 0;
}

}  // namespace

int16_t TransferSlot() {
    return g_chosen.slot;
}

void ChooseNothing() {
    ChooseDefault();
}

void KeepLoadedGoods(const uint8_t *block) {
    std::memcpy(g_chosen.goods, block, sizeof g_chosen.goods);
}

void KeepLoadedName(const uint8_t *block) {
    std::memcpy(g_chosen.name, block, sizeof g_chosen.name);
}

bool ReportLoaded(TBlock &b) {
    if (!g_chosen.report) {
        return true;
    }
    uint8_t *p = b.frame + kPayload;
    std::memset(p, 0, kkm::kBaseItemLength - kkm::kMinFrameLength);
    kkm::Store16LE(p + kkm::kBiNumber, static_cast<uint16_t>(Lib().itemIndex));
    std::memcpy(p + kkm::kBiName, g_chosen.name, sizeof g_chosen.name);
    std::memcpy(p + kkm::kBiGoods, g_chosen.goods, sizeof g_chosen.goods);
    const State before = Lib().state;
    HostNotify(NotifyItemLoaded, reinterpret_cast<intptr_t>(p));
    // The host may have stopped the link or ended the load from its handler.
    return Lib().link == &b && Lib().state == before;
}

bool AdvanceLoad() {
    LibraryState &l = Lib();
    if (!g_chosen.listed) {
        ++l.itemIndex;
        return true;
    }
    if (++g_chosen.at >= g_chosen.count) {
        return false;
    }
    l.itemIndex = g_chosen.items[g_chosen.at];
    return true;
}

}  // namespace kkmlink

using kkmlink::g_chosen;
using kkmlink::Lib;
using kkmlink::State;

extern "C" {

int16_t SENDBASETO(int16_t slot) {
    if (Lib().state == State::Idle) {
        if (!kkmlink::SlotInRange(slot)) {
            return 0;
        }
        kkmlink::ChooseDefault();
        g_chosen.slot = slot;
        g_chosen.report = true;
    }
    kkmlink::ToggleSend(0);
    return 1;
}

int16_t RECEIVEBASEFROM(int16_t slot) {
    if (Lib().state == State::Idle) {
        if (!kkmlink::SlotInRange(slot)) {
            return 0;
        }
        kkmlink::ChooseDefault();
        g_chosen.slot = slot;
    }
    kkmlink::ToggleReceive();
    return 1;
}

int16_t SENDITEMSTO(int16_t slot, const uint16_t *items, int16_t count) {
    if (Lib().state == State::Idle) {
        if (!kkmlink::SlotInRange(slot) || items == nullptr || count < 1 ||
            count > kkmlink::kLastItem + 1) {
            return 0;
        }
        const uint16_t *end = items + count;
        if (std::any_of(items, end, [](uint16_t n) { return n > kkmlink::kLastItem; })) {
            return 0;
        }
        kkmlink::ChooseDefault();
        g_chosen.slot = slot;
        g_chosen.report = true;
        g_chosen.listed = true;
        std::copy(items, end, g_chosen.items);
        g_chosen.count = count;
    }
    kkmlink::ToggleSend(Lib().state == State::Idle ? g_chosen.items[0] : 0);
    return 1;
}

}  // extern "C"
