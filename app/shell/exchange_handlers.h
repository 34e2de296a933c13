// The seam between the main window and the KKM exchange front end (port selection, registers,
// answers to the link). The main window routes these events here; until a front end is
// installed they do nothing.
#pragma once

#include <cstdint>

#include "shell/command_enabler.h"

// The status call's phase and item after the register numbers were confirmed, which no
// transfer reports: as at the end of a transfer, the bottom bar shows the register list.
constexpr int16_t NumbersConfirmedPhase = -1;
constexpr int16_t NumbersConfirmedItem = -1;

class TExchangeHandlers {
  public:
    virtual ~TExchangeHandlers() = default;

    // (Re)starts the link on COMn, n from 1 to 4, probes the ports, registers the numbers.
    virtual void SelectPort(int16_t port) = 0;
    virtual void CeComPort(int16_t port, TCommandEnabler &ce) = 0;

    virtual void CmSendBase() = 0;
    virtual void CeSendBase(TCommandEnabler &ce) = 0;
    virtual void CmReceiveBase() = 0;
    virtual void CeReceiveBase(TCommandEnabler &ce) = 0;

    // The exchange's own commands, which the table above does not name: false when the id is
    // not one of them.
    virtual bool ExchangeCommand(int id) = 0;
    virtual bool ExchangeCommandEnable(TCommandEnabler &ce) = 0;

    // LinkNotify: code and 32-bit parameter (a pointer to the link's block for codes 1 to 8).
    virtual int32_t EvLinkNotify(uint32_t code, intptr_t param) = 0;

    // Runs the register numbers dialog modally; true when it closed with OK.
    virtual bool RunKkmNumbersDialog() = 0;
    virtual void SetLinkStatus(int16_t phase, int16_t item) = 0;
    virtual void RebuildKkmMenu() = 0;
    // Opens a register window for slot i of MachineNumbers.
    virtual void OpenKkmWindow(int slot) = 0;
};
