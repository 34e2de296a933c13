// The nine exports of kkmlink and the table's lookup, and the toggles the chosen transfers share
// with them.
#include <cstdio>
#include <new>

#include "engine_internal.h"
#include "kkm_protocol.h"
#include "kkmplatform.h"

using kkmlink::Lib;

namespace kkmlink {

// The state found on entry decides both the start item and the direction, so the item index is set
// before EnterState changes that state. Idle starts a send at firstItem; in any other state, a
// receive included, the call goes back to Idle with item 0.
void ToggleSend(int32_t firstItem) {
    LibraryState &l = Lib();
    l.itemIndex = l.state == State::Idle ? firstItem : 0;
    if (l.link != nullptr) {
        l.link->retryCount = 0;
    }
    l.requestOut = false;
    EnterState(l.state == State::Idle ? State::SendGoods : State::Idle);
}

void ToggleReceive() {
    LibraryState &l = Lib();
    l.itemIndex = 0;
    l.requestOut = false;
    if (l.state == State::Idle) {
        if (l.link != nullptr) {
            // A receive starts with an empty slot, so nothing left in it by an earlier transfer
            // can pass for received data.
            l.link->current = TransferSlot();
            l.link->retryCount = 0;
        }
        EnterState(State::ReceiveStart);
    } else {
        EnterState(State::Idle);
    }
}

}  // namespace kkmlink

extern "C" {

void WEP(int16_t) {
    kkmlink::StopLink();
}

int16_t TESTCOM(int16_t port) {
    // A port number of -1 names no port, even while no link holds one.
    if (Lib().openPort >= 0 && port == Lib().openPort) {
        return 1;
    }
    // Room for any int16_t: the longest name, COM-32768, takes 9 characters and the terminating 0.
    char name[16];
    std::snprintf(name, sizeof name, "COM%d", port);
    kkmlink::LinePort &line = kkmlink::CurrentLinePort();
    const int32_t handle = line.Open(name, kkmlink::kQueueSize, kkmlink::kQueueSize);
    if (handle < 0) {
        return 0;
    }
    line.Close(handle);
    return 1;
}

int16_t STARTKVANTOR(int16_t port, KkmWindow window) {
    kkmlink::LibraryState &l = Lib();
    l.hostWindow = window;
    // The old link must end before the new block is built, since both may use the same port.
    kkmlink::StopLink();
    l.timerId = kkm_set_timer(kkmlink::kTickMs, kkmlink::TimerThunk, nullptr);
    if (l.timerId == 0) {
        return 0;  // without a timer the link could never run
    }
    auto *block = new (std::nothrow) kkmlink::TBlock(port, kkmlink::CurrentLinePort());
    if (block == nullptr) {
        return 0;
    }
    // The constructor opens the port and shows failure by a negative commId. The block is then
    // freed without ever becoming Lib().link, while the timer set above stays on.
    if (block->commId < 0) {
        delete block;
        // With -1 here TESTCOM tries the port again instead of answering 1 for one that never
        // opened.
        l.openPort = -1;
        return 0;
    }
    l.link = block;
    // Drops any watch and held bytes of the previous link and rereads both settings. The new port
    // is first watched from FastSendAfterTick.
    kkmlink::FastSendStart();
    return 1;
}

int16_t ADDMACHINENUMBER(uint32_t machineNumber) {
    kkmlink::TBlock *b = Lib().link;
    if (b == nullptr) {
        return 0;
    }
    bool held = false;
    // One pass claims the first slot that is free or matches, then frees later duplicates. With
    // slots A, free, B, adding B gives A, B, free.
    for (uint32_t &slot : b->machines) {
        if (held) {
            if (slot == machineNumber) {
                slot = kkm::kNoMachine;
            }
        } else if (slot == machineNumber || slot == kkm::kNoMachine) {
            slot = machineNumber;
            held = true;
        }
    }
    return held ? 1 : 0;
}

void DELETEMACHINENUMBER(uint32_t machineNumber) {
    kkmlink::TBlock *b = Lib().link;
    if (b == nullptr) {
        return;
    }
    // Slots are freed in place and the others do not move up, so the remaining registers keep
    // their slot numbers.
    for (uint32_t &slot : b->machines) {
        if (machineNumber == kkm::kNoMachine || slot == machineNumber) {
            slot = kkm::kNoMachine;
        }
    }
}

int16_t SLOTOFMACHINENUMBER(uint32_t machineNumber) {
    const kkmlink::TBlock *b = Lib().link;
    // The free marker is refused here because the search would otherwise return the first free
    // slot.
    if (b == nullptr || machineNumber == kkm::kNoMachine) {
        return -1;
    }
    for (int16_t slot = 0; slot < kkmlink::kSlots; ++slot) {
        if (b->machines[slot] == machineNumber) {
            return slot;
        }
    }
    return -1;
}

void SENDBASEMODE(void) {
    // Defaults are chosen only when a transfer is about to start; a call that ends one leaves its
    // choice alone.
    if (Lib().state == kkmlink::State::Idle) {
        kkmlink::ChooseDefault();
    }
    kkmlink::ToggleSend(0);
}

void RECEIVEBASEMODE(void) {
    if (Lib().state == kkmlink::State::Idle) {
        kkmlink::ChooseDefault();
    }
    kkmlink::ToggleReceive();
}

void SENDOPENCASE(int16_t, int16_t) {}

void TIMERPROC(uint16_t, uint16_t, uint16_t, uint32_t) {
    kkmlink::Tick();
}

}  // extern "C"
