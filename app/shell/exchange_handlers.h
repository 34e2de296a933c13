// The calls the shell itself makes to the KKM exchange front end: the start-up link and the
// register row of the goods list. Everything else of the exchange (its commands, enablers and
// LinkNotify) reaches it through the routes it adds to the main window's table. The front end
// sets these when it is made for a window; a window without one has none, and nothing happens.
#pragma once

#include <cstdint>
#include <functional>

// The status call's phase and item after the register numbers were confirmed, which no
// transfer reports: as at the end of a transfer, the bottom bar shows the register list.
constexpr int16_t NumbersConfirmedPhase = -1;
constexpr int16_t NumbersConfirmedItem = -1;

struct TExchangeHandlers {
    // At start-up: the registers and the port kept from the last run are taken, and the link
    // started on that port (COM2 when none is kept).
    std::function<void()> startLink;
    // Runs the register numbers dialog modally; true when it closed with OK.
    std::function<bool()> runKkmNumbersDialog;
    std::function<void(int16_t phase, int16_t item)> setLinkStatus;
    std::function<void()> rebuildKkmMenu;
};
