/*
 * Drives the exchange front end without the real link: calls on FakeLink are logged, and its base
 * transfers are reported back at once as messages to the window given at the start. That window
 * therefore has to be set by StartKvantor before a transfer call can reach anyone. The block
 * builders and Notify let a test play the link's side by hand, while Pty and ComPorts decide which
 * devices the COM port names lead to.
 */
#include "exchange_test_support.h"

#include <fcntl.h>
#include <kkmlink.h>
#include <pty.h>
#include <stdlib.h>
#include <unistd.h>

#include <QTimer>
#include <algorithm>

#include "store/ansi_text.h"
#include "store/goods_file.h"

// A value outside the enumeration falls through the switch and is printed as its number, so a
// failure message stays readable.
std::ostream &operator<<(std::ostream &os, BaseTransfer transfer) {
    switch (transfer) {
        case BaseTransfer::Idle:
            return os << "Idle";
        case BaseTransfer::Sending:
            return os << "Sending";
        case BaseTransfer::Receiving:
            return os << "Receiving";
    }
    return os << "BaseTransfer " << static_cast<int>(transfer);
}

std::ostream &operator<<(std::ostream &os, BaseReceive receive) {
    switch (receive) {
        case BaseReceive::None:
            return os << "None";
        case BaseReceive::Asked:
            return os << "Asked";
        case BaseReceive::Appending:
            return os << "Appending";
    }
    return os << "BaseReceive " << static_cast<int>(receive);
}

namespace exchangetest {

void PlainView::Tell(const std::string &text) {
    // The text is captured by copy, since the caller's string may be gone when the timer fires.
    QTimer::singleShot(0, &context_, [text] {
        kkm_message_beep(KKM_BEEP_STOP);
        kkm_message_box("", text.c_str(), KKM_MB_OK | KKM_MB_ICONSTOP);
    });
}

void PlainView::ReloadList() {
    // Drops the old rows and puts the two fixed ones first; a file of three records gives five
    // rows.
    rows.assign(2, 0);
    ReadGoodsFile([](size_t) {},
                  [this](const GoodsRecord &, int32_t position) {
                      rows.push_back(position);
                      return true;
                  });
}

int16_t FakeLink::TestCom(int16_t port) {
    log_->push_back("Test " + std::to_string(port));
    // Happens even when the probe's result is 0, so the reason for a failed start has to be read
    // before any port is tested.
    lastError_ = KKM_COM_OK;  // as a probe that opened its port replaces the reason
    return port >= 1 && port <= 4 ? testResults[port - 1] : 0;
}

// The window is kept even when the start fails, so transfers can still report to it. The table is
// emptied either way, and after a failure running_ keeps it closed to additions.
int16_t FakeLink::StartKvantor(int16_t port, KkmWindow window) {
    log_->push_back("Start " + std::to_string(port));
    window_ = window;
    lastError_ = startResult ? KKM_COM_OK : startError;
    running_ = startResult != 0;
    table_.fill(KKM_NO_MACHINE);
    return startResult;
}

int FakeLink::PortError() {
    return lastError_;
}

// The number settles in the first slot that is free or already holds it, and a later copy is
// cleared. With slots {free, 5}, adding 5 gives {5, free}. A full table without the number returns
// 0.
int16_t FakeLink::AddMachineNumber(uint32_t number) {
    log_->push_back("Add " + std::to_string(number));
    if (!running_) return 0;
    bool held = false;
    for (uint32_t &slot : table_) {
        if (held && slot == number) {
            slot = KKM_NO_MACHINE;
        } else if (!held && (slot == number || slot == KKM_NO_MACHINE)) {
            slot = number;
            held = true;
        }
    }
    return held ? 1 : 0;
}

// KKM_NO_MACHINE as the number empties the whole table.
void FakeLink::DeleteMachineNumber(uint32_t number) {
    log_->push_back("Delete " + std::to_string(number));
    if (!running_) return;
    for (uint32_t &slot : table_)
        if (number == KKM_NO_MACHINE || slot == number) slot = KKM_NO_MACHINE;
}

int16_t FakeLink::SlotOf(uint32_t number) {
    // KKM_NO_MACHINE marks free slots, so without this check a search for it would return the
    // first free one.
    if (!running_ || number == KKM_NO_MACHINE) return -1;
    const auto at = std::find(table_.begin(), table_.end(), number);
    return at == table_.end() ? -1 : static_cast<int16_t>(at - table_.begin());
}

// Any running phase is ended, not only a send: called during a receive (phase 2), it reports 0.
void FakeLink::SendBaseMode() {
    log_->push_back("Send");
    Report(phase == 0 ? 1 : 0);
}

void FakeLink::ReceiveBaseMode() {
    log_->push_back("Receive");
    Report(phase == 0 ? 2 : 0);
}

int16_t FakeLink::SendBaseTo(int16_t slot) {
    log_->push_back("Send to " + std::to_string(slot));
    Report(phase == 0 ? 1 : 0);
    return 1;
}

int16_t FakeLink::ReceiveBaseFrom(int16_t slot) {
    log_->push_back("Receive from " + std::to_string(slot));
    Report(phase == 0 ? 2 : 0);
    return 1;
}

// The first item is read only when a load starts and the list is not empty; ending a transfer
// reports item 0.
int16_t FakeLink::SendItemsTo(int16_t slot, const uint16_t *items, int16_t count) {
    std::string line = "Items to " + std::to_string(slot) + ":";
    for (int16_t i = 0; i < count; ++i) line += " " + std::to_string(items[i]);
    log_->push_back(line);
    Report(phase == 0 ? 1 : 0, phase == 0 && count > 0 ? items[0] : 0);
    return 1;
}

void FakeLink::Report(int newPhase, int item) {
    // Stored before the message goes out, because the window handles it inside this call and may
    // look at the phase or call the link again.
    phase = newPhase;
    Progress(window_, newPhase, item);
}

// The code is stored low byte first, 300 as 2C 01. Zeros replace the block's marker, so unused
// bytes read as empty. The name is converted before it is cut, so the limit of 24 counts
// Windows-1251 characters, not UTF-8 bytes.
Block BaseItem(int16_t code, const char *name, const char *barcode, uint32_t price,
               uint32_t quantity, uint8_t flags, uint8_t group, uint8_t section) {
    Block b;
    b.bytes.fill(0);
    b.bytes[0] = static_cast<uint8_t>(code);
    b.bytes[1] = static_cast<uint8_t>(static_cast<uint16_t>(code) >> 8);
    const std::string ansi = QStringToAnsi(QString::fromUtf8(name), 24);
    std::memcpy(&b.bytes[KKM_BI_NAME], ansi.data(), std::min<size_t>(ansi.size(), 24));
    std::memcpy(&b.bytes[KKM_BI_BARCODE], barcode, std::min<size_t>(std::strlen(barcode), 13));
    b.Put32(KKM_BI_PRICE, price);
    b.Put32(KKM_BI_QUANTITY, quantity);
    b.bytes[KKM_BI_FLAGS] = flags;
    b.bytes[KKM_BI_GROUP] = group;
    b.bytes[KKM_BI_SECTION] = section;
    return b;
}

// The code is written over the 0xFF fill, since the receiver still needs to know which slot is
// empty.
Block EmptyBaseItem(int16_t code) {
    Block b;
    b.bytes.fill(0xFF);
    b.bytes[0] = static_cast<uint8_t>(code);
    b.bytes[1] = static_cast<uint8_t>(static_cast<uint16_t>(code) >> 8);
    return b;
}

int32_t Notify(KkmWindow window, uint32_t code, intptr_t param) {
    // An unlikely starting value, so an undelivered message is not mistaken for an answer of 0 or
    // 1.
    int32_t result = -12345;
    EXPECT_EQ(kkm_send_message(window, KKM_LINK_NOTIFY, code, param, &result), 1)
        << "not delivered";
    return result;
}

int32_t Progress(KkmWindow window, int phase, int item) {
    // The item goes in the upper 16 bits and the phase in the lower: phase 1, item 7 gives
    // 0x00070001. The mask keeps a negative phase from spilling into the item.
    const uint32_t packed =
        (static_cast<uint32_t>(item) << 16) | (static_cast<uint32_t>(phase) & 0xFFFFu);
    return Notify(window, NotifyProgress, static_cast<intptr_t>(static_cast<int32_t>(packed)));
}

// If no terminal can be opened, Ok() is false and the path stays empty. Otherwise the slave is
// closed and reached by its path, and the master is made non-blocking so that a read with nothing
// waiting returns at once.
Pty::Pty() {
    int slave = -1;
    char name[256] = {};
    if (openpty(&master_, &slave, name, nullptr, nullptr) != 0) {
        master_ = -1;
        return;
    }
    path_ = name;
    close(slave);
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
}

Pty::~Pty() {
    if (master_ >= 0) close(master_);
}

ComPorts::ComPorts(std::array<std::string, 4> devices) {
    for (int n = 1; n <= 4; ++n) {
        // An unnamed port gets a path that cannot be opened, replacing whatever the variable held
        // before.
        const std::string device = devices[n - 1].empty() ? NoDevice(n) : devices[n - 1];
        setenv(("KKM_COM" + std::to_string(n)).c_str(), device.c_str(), 1);
    }
}

// The variables are removed, not put back to earlier values, so two of these objects must not
// overlap in life.
ComPorts::~ComPorts() {
    for (int n = 1; n <= 4; ++n) unsetenv(("KKM_COM" + std::to_string(n)).c_str());
}

std::string NoDevice(int port) {
    return "/nonexistent/tavrelok-test-com" + std::to_string(port);
}

}  // namespace exchangetest
