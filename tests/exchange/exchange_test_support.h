// Helpers of the exchange front end tests: a stand-in for the link library that records what
// the program asks of it and reports phases as the real one does, link blocks, and a
// pseudo-terminal to name as a COM port.
#pragma once

#include <kkm_bytes.h>
#include <kkmlink.h>
#include <kkmplatform.h>

#include <QObject>
#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "app_test_support.h"
#include "exchange/exchange.h"
#include "exchange/exchange_view.h"
#include "exchange/link_calls.h"

// The names of the states in failure messages.
std::ostream &operator<<(std::ostream &os, BaseTransfer transfer);
std::ostream &operator<<(std::ostream &os, BaseReceive receive);

namespace exchangetest {

// Records every call as a line ("Start 2", "Test 1", "Delete 4294967295", "Add 123", "Send",
// "Receive"). SENDBASEMODE and RECEIVEBASEMODE toggle a phase and report it at once to the window
// given to StartKvantor, like the library does, also when no port could be opened.
class FakeLink : public TLinkCalls {
  public:
    explicit FakeLink(std::vector<std::string> *log) : log_(log) {}

    int16_t TestCom(int16_t port) override;
    int16_t StartKvantor(int16_t port, KkmWindow window) override;
    int PortError() override;
    int16_t AddMachineNumber(uint32_t number) override;
    void DeleteMachineNumber(uint32_t number) override;
    void SendBaseMode() override;
    void ReceiveBaseMode() override;
    // "Send to 1", "Receive from 1", "Items to 1: 3 7 9"; they toggle and report as the two
    // above do (a load of items reports its first item).
    int16_t SendBaseTo(int16_t slot) override;
    int16_t ReceiveBaseFrom(int16_t slot) override;
    int16_t SendItemsTo(int16_t slot, const uint16_t *items, int16_t count) override;
    // The table as the link keeps it: emptied by a start, without a link after a failed one,
    // each number once in the first free slot. Asking is not logged.
    int16_t SlotOf(uint32_t number) override;

    int16_t startResult = 1;
    // What the platform says after a failed start (the probes would replace it).
    int startError = KKM_COM_OK;
    std::array<int16_t, 4> testResults{1, 1, 1, 1};
    int phase = 0;

  private:
    void Report(int newPhase, int item = 0);

    std::vector<std::string> *log_;
    KkmWindow window_ = 0;
    int lastError_ = KKM_COM_OK;
    bool running_ = false;
    std::array<uint32_t, KKM_MACHINE_SLOTS> table_{};
};

// The exchange's view without a window: what the bar, the list and the register menu would
// show. The list holds each row's data as the goods list does: the two fixed rows (0) on top of
// the goods rows after a reload, a receive's rows alone after it was emptied. What is told goes
// to the platform's message box from the event loop, as in the window; an offer of the changes
// is kept, for the test to answer.
class PlainView : public ExchangeView {
  public:
    void Tell(const std::string &text) override;
    void Show(const std::string &text) override { bar = text; }
    void OfferChanges(const std::string &question, std::function<void()> send) override {
        offers.push_back(question);
        acceptOffer = std::move(send);
    }
    void HoldList() override { held = true; }
    void ReleaseList() override { held = false; }
    void ClearList() override { rows.clear(); }
    void AddListRow(const GoodsRecord &, int32_t position) override { rows.push_back(position); }
    void ReloadList() override;
    void SetRegisterMenu(const std::vector<RegisterMenuItem> &items) override { menu = items; }
    QWidget *WindowParent() override { return nullptr; }

    std::string bar;
    bool held = false;
    std::vector<int32_t> rows;
    std::vector<RegisterMenuItem> menu;
    std::vector<std::string> offers;
    std::function<void()> acceptOffer;

  private:
    QObject context_;  // a box still to be shown goes with the view
};

// A link block of KKM_LINK_BLOCK_SIZE bytes, filled with a marker so that untouched bytes show.
struct Block {
    static constexpr uint8_t kMarker = 0xA5;
    Block() { bytes.fill(kMarker); }
    void Put32(size_t at, uint32_t v) { kkm::Store32LE(bytes.data() + Field32(at), v); }
    uint32_t Get32(size_t at) const { return kkm::Load32LE(bytes.data() + Field32(at)); }
    // A 32-bit field's offset, when the field lies inside the block.
    size_t Field32(size_t at) const {
        if (at > bytes.size() - 4) throw std::out_of_range("32-bit field beyond the block");
        return at;
    }
    intptr_t Param() { return reinterpret_cast<intptr_t>(bytes.data()); }
    std::array<uint8_t, 50> bytes{};
};

// A base item block: code, name (UTF-8, stored as Windows-1251), barcode, price, quantity,
// flags, group, section.
Block BaseItem(int16_t code, const char *name, const char *barcode, uint32_t price,
               uint32_t quantity, uint8_t flags, uint8_t group, uint8_t section);
// An empty slot of the register: 0xFF at the start of the barcode.
Block EmptyBaseItem(int16_t code);

// Sends LinkNotify to the window as the link does; the window's answer.
int32_t Notify(KkmWindow window, uint32_t code, intptr_t param);
int32_t Progress(KkmWindow window, int phase, int item);

// A pseudo-terminal whose slave may be named as a COM port. The master stays open for the
// object's life, so the slave can be opened.
class Pty {
  public:
    Pty();
    ~Pty();
    Pty(const Pty &) = delete;
    Pty &operator=(const Pty &) = delete;
    bool Ok() const { return master_ >= 0; }
    const std::string &Path() const { return path_; }

  private:
    int master_ = -1;
    std::string path_;
};

// Names COM1 to COM4 for the life of the object (empty: a device that does not exist).
class ComPorts {
  public:
    explicit ComPorts(std::array<std::string, 4> devices);
    ~ComPorts();
};

// A device path that does not exist.
std::string NoDevice(int port);

}  // namespace exchangetest
