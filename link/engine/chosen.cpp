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

static_assert(KKM_BI_NUMBER == kkm::kBiNumber && KKM_BI_NAME == kkm::kBiName &&
              KKM_BI_GOODS == kkm::kBiGoods);

bool SlotInRange(int16_t slot) {
    return slot >= 0 && slot < kSlots;
}

}  // namespace

void ChooseDefault() {
    Chosen &c = Lib().chosen;
    c.slot = 0;
    c.report = false;
    c.listed = false;
    c.count = 0;
    c.at = 0;
}

int16_t TransferSlot() {
    return Lib().chosen.slot;
}

void KeepLoadedGoods(const uint8_t *block) {
    Chosen &c = Lib().chosen;
    std::memcpy(c.goods, block, sizeof c.goods);
}

void KeepLoadedName(const uint8_t *block) {
    Chosen &c = Lib().chosen;
    std::memcpy(c.name, block, sizeof c.name);
}

bool ReportLoaded(TBlock &b) {
    const Chosen &c = Lib().chosen;
    if (!c.report) {
        return true;
    }
    uint8_t *p = b.frame + kPayload;
    std::memset(p, 0, kkm::kBaseItemLength - kkm::kMinFrameLength);
    kkm::Store16LE(p + kkm::kBiNumber, static_cast<uint16_t>(Lib().itemIndex));
    std::memcpy(p + kkm::kBiName, c.name, sizeof c.name);
    std::memcpy(p + kkm::kBiGoods, c.goods, sizeof c.goods);
    const State before = Lib().state;
    HostNotify(NotifyItemLoaded, reinterpret_cast<intptr_t>(p));
    // The host may have stopped the link or ended the load from its handler.
    return Lib().link == &b && Lib().state == before;
}

bool AdvanceLoad() {
    LibraryState &l = Lib();
    Chosen &c = l.chosen;
    if (!c.listed) {
        ++l.itemIndex;
        return true;
    }
    if (++c.at >= c.count) {
        return false;
    }
    l.itemIndex = c.items[c.at];
    return true;
}

}  // namespace kkmlink

using kkmlink::Lib;
using kkmlink::State;

extern "C" {

int16_t SENDBASETO(int16_t slot) {
    if (Lib().state == State::Idle) {
        if (!kkmlink::SlotInRange(slot)) {
            return 0;
        }
        kkmlink::ChooseDefault();
        Lib().chosen.slot = slot;
        Lib().chosen.report = true;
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
        Lib().chosen.slot = slot;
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
        kkmlink::Chosen &c = Lib().chosen;
        c.slot = slot;
        c.report = true;
        c.listed = true;
        std::copy(items, end, c.items);
        c.count = count;
    }
    kkmlink::ToggleSend(Lib().state == State::Idle ? Lib().chosen.items[0] : 0);
    return 1;
}

}  // extern "C"
