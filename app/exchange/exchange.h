// The KKM exchange front end of the main window: port selection and link start, the register
// list with its menu and windows, and the answers to the link's notifications, including the
// base send and receive with the progress shown in the message bar.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "exchange/link_calls.h"
#include "shell/exchange_handlers.h"

class TMainWin;

class TExchange : public TExchangeHandlers {
  public:
    TExchange(TMainWin &window, std::unique_ptr<TLinkCalls> link);

    void SelectPort(int16_t port) override;
    void CeComPort(int16_t port, TCommandEnabler &ce) override;

    void CmSendBase() override;
    void CeSendBase(TCommandEnabler &ce) override;
    void CmReceiveBase() override;
    void CeReceiveBase(TCommandEnabler &ce) override;

    int32_t EvLinkNotify(uint32_t code, intptr_t param) override;

    bool RunKkmNumbersDialog() override;
    void SetLinkStatus(int16_t phase, int16_t item) override;
    void RebuildKkmMenu() override;
    void OpenKkmWindow(int slot) override;

    // 0 idle, 1 sending, 2 receiving.
    int16_t TransferMode() const { return transferMode_; }
    // 0 nothing pending; 1 a receive was asked for and the file not emptied yet; 2 appending.
    int16_t ReceiveState() const { return receiveState_; }
    // The port the link was last started on; -1 after a failed start, 0 before any.
    int16_t CurrentPort() const { return currentPort_; }
    bool PortAvailable(int16_t port) const;

  private:
    void StoreBaseItem(const uint8_t *item);
    void ReceiveRestarted();

    TMainWin &win_;
    std::unique_ptr<TLinkCalls> link_;
    int16_t transferMode_ = 0;
    int16_t receiveState_ = 0;
    int16_t currentPort_ = 0;
    std::array<int16_t, 4> portAvailable_{};
};

// The front end the program installs: the real link library.
std::unique_ptr<TExchangeHandlers> MakeExchange(TMainWin &window);
