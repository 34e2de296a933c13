// A network port. It is driven by the calls made on it, so it needs no thread of its own: each
// call first moves the connection on (sends what waits, takes what has arrived, or takes the next
// step of a reconnect when its time has come) without waiting for the network, then does its
// part. Whatever the peer sends, a call takes at most kNetReceivePerCall bytes from the network,
// and the bytes held each way stay under kNetMaxHeld: a peer that leaves the port's bytes unread,
// or breaks the telnet rules, is dropped as a dead one. While the connection is down the port
// reads and writes as a device that has gone (-1) and says why (LineError).
#include "net_port.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "kkmplatform.h"
#include "net_lookup.h"
#include "net_name.h"
#include "net_socket.h"
#include "telnet.h"

namespace kkm {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Where the connection stands: down until the next attempt is due, looking the name up,
// connecting, or up.
enum class Stage { Down, Looking, Connecting, Up };

const char *FailureText(int reason) {
    switch (reason) {
        case KKM_COM_NO_NAME:
            return "the name is not known";
        case KKM_COM_REFUSED:
            return "the connection is refused";
        case KKM_COM_TIMED_OUT:
            return "no answer in time";
        default:
            return "the connection has gone";
    }
}

class NetPort final : public Port {
  public:
    NetPort(std::string device, NetName name) : device_(std::move(device)), name_(std::move(name)) {
        mode_.baud = 19200;
        mode_.parity = 'n';
        mode_.dataBits = 8;
        mode_.stopBits = 1;
    }
    ~NetPort() override {
        readiness_.Follow(net::kNoSocket);
        if (socket_ != net::kNoSocket) net::Close(socket_);
    }
    NetPort(const NetPort &) = delete;
    NetPort &operator=(const NetPort &) = delete;

    // The first connection: the lookup and the connection within kNetConnectMs in all.
    // KKM_COM_OK, or why it was not made.
    int Open() {
        std::lock_guard lock(mutex_);
        const auto deadline = Clock::now() + milliseconds(kNetConnectMs);
        ++counts_.lookups;
        net::Resolved found;
        // A lookup not answered in time is left to its helper.
        if (!net::StartLookup(name_.host, name_.port)->Wait(kNetConnectMs, &found))
            return KKM_COM_TIMED_OUT;
        if (found.error != KKM_COM_OK) return found.error;
        addresses_ = std::move(found.addresses);
        int reason = KKM_COM_TIMED_OUT;
        for (const net::Address &address : addresses_) {
            const net::Socket s = net::StartConnect(address);
            if (s == net::kNoSocket) continue;
            const auto left = std::max<long long>(MillisUntil(deadline), 0);
            const net::Connect result = net::FinishConnect(s, static_cast<int>(left));
            if (result == net::Connect::Made) {
                socket_ = s;
                Connected();
                return KKM_COM_OK;
            }
            net::Close(s);
            reason = result == net::Connect::Refused ? KKM_COM_REFUSED : KKM_COM_TIMED_OUT;
            if (Clock::now() >= deadline) break;
        }
        return reason;
    }

    int SetMode(const ModeText &m) override {
        std::lock_guard lock(mutex_);
        if (m.baud != 0) mode_.baud = m.baud;
        if (m.parity != 0) mode_.parity = m.parity;
        if (m.dataBits != 0) mode_.dataBits = m.dataBits;
        if (m.stopBits != 0) mode_.stopBits = m.stopBits;
        // A raw port's far end keeps the settings its server gives it.
        if (name_.kind == NetKind::Rfc2217 && stage_ == Stage::Up) {
            const auto settings = telnet::ComPortSettings(m);
            if (!Hold(settings.data(), settings.size())) return 1;  // dropped: it does not read
            Send();
        }
        return 1;
    }
    int SetQueues(uint32_t, uint32_t) override { return 1; }

    int32_t Read(void *buffer, uint32_t n) override {
        std::lock_guard lock(mutex_);
        Call call(*this);
        Service(call);
        if (stage_ != Stage::Up && rx_.empty()) return -1;
        return Take(static_cast<unsigned char *>(buffer), n);
    }

    int32_t ReadTimeout(void *buffer, uint32_t n, uint32_t total_ms) override {
        const auto deadline = Clock::now() + milliseconds(total_ms);
        auto *bytes = static_cast<unsigned char *>(buffer);
        std::lock_guard lock(mutex_);
        Call call(*this);
        uint32_t have = 0;
        while (true) {
            Service(call);
            have += static_cast<uint32_t>(Take(bytes + have, n - have));
            if (have == n) break;
            if (stage_ != Stage::Up) return have > 0 ? static_cast<int32_t>(have) : -1;
            const long long left = MillisUntil(deadline);
            if (left <= 0) break;
            if (call.budget == 0) {
                // This call has taken its share of a peer that sends without end: the rest of
                // its time passes without taking more.
                std::this_thread::sleep_for(milliseconds(left));
                break;
            }
            net::WaitReadable(socket_, static_cast<int>(left));
        }
        return static_cast<int32_t>(have);
    }

    int32_t Write(const void *buffer, uint32_t n) override {
        std::lock_guard lock(mutex_);
        Call call(*this);
        Service(call);
        if (stage_ != Stage::Up) return -1;
        const auto *bytes = static_cast<const unsigned char *>(buffer);
        const size_t taken = Fitting(bytes, n);
        if (taken == 0 && n > 0) {
            // Nothing more fits, and the system's buffer is full as well: the peer does not read.
            Drop("the far end does not read what the port sends");
            return -1;
        }
        if (name_.kind == NetKind::Rfc2217)
            telnet::Escape(bytes, taken, &tx_);
        else
            tx_.insert(tx_.end(), bytes, bytes + taken);
        NotePeaks();
        Send();
        return stage_ == Stage::Up ? static_cast<int32_t>(taken) : -1;
    }

    int Flush(int queue) override {
        std::lock_guard lock(mutex_);
        Call call(*this);
        Service(call);
        // What was handed to the network has left: only what arrived can be dropped.
        if (queue == KKM_COM_RX_QUEUE) rx_.clear();
        return 1;
    }
    int ClearError() override { return 1; }
    // The same waitable across reconnects: a watch follows each new connection by itself.
#ifdef _WIN32
    void *WatchEvent() const override {
        return readiness_.Waitable() != -1 ? reinterpret_cast<void *>(readiness_.Waitable())
                                           : nullptr;
    }
    bool WatchRearm() override {
        std::lock_guard lock(mutex_);
        return readiness_.Rearm();
    }
#else
    int WatchDescriptor() const override {
        return static_cast<int>(readiness_.Waitable());
    }
#endif

    int LineError() override {
        std::lock_guard lock(mutex_);
        return stage_ == Stage::Up ? KKM_COM_OK : lineError_;
    }

    int32_t TakeNote(char *text, size_t size) override {
        std::lock_guard lock(mutex_);
        if (notes_.empty()) return -1;
        const std::string note = std::move(notes_.front());
        notes_.pop_front();
        if (text != nullptr && size > 0) {
            const size_t n = std::min(note.size(), size - 1);
            std::memcpy(text, note.data(), n);
            text[n] = 0;
        }
        return static_cast<int32_t>(std::min<size_t>(note.size(), INT32_MAX));
    }

    NetPortCounts Counts() {
        std::lock_guard lock(mutex_);
        NetPortCounts c = counts_;
        c.rxHeld = rx_.size();
        c.txHeld = tx_.size();
        return c;
    }

  private:
    // One call on the port: what it may still take from the network.
    struct Call {
        explicit Call(NetPort &port) : port(port) {}
        ~Call() {
            port.readiness_.SetHeld(!port.rx_.empty());
            port.counts_.peakCallBytes =
                std::max(port.counts_.peakCallBytes, kNetReceivePerCall - budget);
        }
        Call(const Call &) = delete;
        Call &operator=(const Call &) = delete;
        NetPort &port;
        size_t budget = kNetReceivePerCall;
    };

    static long long MillisUntil(Clock::time_point t) {
        return std::chrono::ceil<milliseconds>(t - Clock::now()).count();
    }

    int32_t Take(unsigned char *out, uint32_t n) {
        const size_t count = std::min<size_t>(n, rx_.size());
        std::copy_n(rx_.begin(), count, out);
        rx_.erase(rx_.begin(), rx_.begin() + static_cast<long>(count));
        return static_cast<int32_t>(count);
    }

    // How many of the n bytes fit into what may still be held, escaped as they will go out.
    size_t Fitting(const unsigned char *bytes, size_t n) const {
        size_t room = tx_.size() < kNetMaxHeld ? kNetMaxHeld - tx_.size() : 0;
        if (name_.kind == NetKind::Raw) return std::min(n, room);
        size_t taken = 0;
        for (; taken < n; ++taken) {
            const size_t width = bytes[taken] == telnet::kIac ? 2 : 1;
            if (width > room) break;
            room -= width;
        }
        return taken;
    }

    // Queues bytes of the port's own (settings); false when the peer was dropped instead.
    bool Hold(const uint8_t *bytes, size_t n) {
        if (tx_.size() + n > kNetMaxHeld) {
            Drop("the far end does not read what the port sends");
            return false;
        }
        tx_.insert(tx_.end(), bytes, bytes + n);
        NotePeaks();
        return true;
    }

    void NotePeaks() {
        counts_.peakRxHeld = std::max(counts_.peakRxHeld, rx_.size());
        counts_.peakTxHeld = std::max(counts_.peakTxHeld, tx_.size());
    }

    void Note(std::string text) {
        if (notes_.size() >= kNetMaxNotes) notes_.pop_front();
        notes_.push_back(device_ + ": " + std::move(text));
    }

    void Connected() {
        readiness_.Follow(socket_);
        stage_ = Stage::Up;
        lineError_ = KKM_COM_OK;
        ++counts_.connections;
        rx_.clear();
        tx_.clear();
        if (name_.kind == NetKind::Rfc2217) {
            receiver_ = telnet::Receiver();
            tx_ = telnet::Greeting();
            const auto settings = telnet::ComPortSettings(mode_);
            tx_.insert(tx_.end(), settings.begin(), settings.end());
            NotePeaks();
            Send();
        }
    }

    // An attempt failed, or the connection went (the port dropped it for `why`): the next attempt
    // after the delay, which grows each time until a connection carries data again.
    void Fail(int reason, const char *why = nullptr) {
        readiness_.Follow(net::kNoSocket);
        if (socket_ != net::kNoSocket) net::Close(socket_);
        socket_ = net::kNoSocket;
        stage_ = Stage::Down;
        lineError_ = reason;
        rx_.clear();
        tx_.clear();
        nextAttempt_ = Clock::now() + retry_;
        char text[160];
        std::snprintf(text, sizeof text, "%s%s; the next attempt in %lld s",
                      why != nullptr ? why : FailureText(reason), why != nullptr ? ": dropped" : "",
                      static_cast<long long>((retry_.count() + 999) / 1000));
        Note(text);
        retry_ = std::min(retry_ * 2, milliseconds(kNetLastRetryMs));
    }

    // The port ends a connection whose peer it cannot serve, as one found dead.
    void Drop(const char *why) {
        ++counts_.drops;
        Fail(KKM_COM_GONE, why);
    }

    void Service(Call &call) {
        if (stage_ == Stage::Down && Clock::now() >= nextAttempt_) BeginAttempt();
        if (stage_ == Stage::Looking) TakeLookup();
        if (stage_ == Stage::Connecting) AdvanceConnect();
        if (stage_ == Stage::Up) {
            Send();
            Receive(call);
        }
    }

    // Every attempt looks the name up again, so that a device server whose address changed is
    // found; a lookup an earlier attempt gave up on is waited for, not made twice.
    void BeginAttempt() {
        attemptStarted_ = Clock::now();
        if (!lookup_) {
            lookup_ = net::StartLookup(name_.host, name_.port);
            ++counts_.lookups;
        }
        stage_ = Stage::Looking;
    }

    bool AttemptOver() const {
        return Clock::now() - attemptStarted_ >= milliseconds(kNetConnectMs);
    }

    void TakeLookup() {
        net::Resolved found;
        if (!lookup_->Wait(0, &found)) {
            if (AttemptOver()) Fail(KKM_COM_TIMED_OUT);
            return;
        }
        lookup_.reset();
        if (found.error != KKM_COM_OK) {
            Fail(found.error);
            return;
        }
        addresses_ = std::move(found.addresses);
        // One address an attempt, in turn.
        socket_ = net::StartConnect(addresses_[nextAddress_++ % addresses_.size()]);
        if (socket_ == net::kNoSocket) {
            Fail(KKM_COM_TIMED_OUT);
            return;
        }
        stage_ = Stage::Connecting;
    }

    void AdvanceConnect() {
        switch (net::FinishConnect(socket_, 0)) {
            case net::Connect::Made:
                Connected();
                return;
            case net::Connect::Pending:
                if (AttemptOver()) Fail(KKM_COM_TIMED_OUT);
                return;
            case net::Connect::Refused:
                Fail(KKM_COM_REFUSED);
                return;
            case net::Connect::Failed:
                Fail(KKM_COM_TIMED_OUT);
                return;
        }
    }

    void Send() {
        while (stage_ == Stage::Up && !tx_.empty()) {
            const int32_t put = net::Send(socket_, tx_.data(), tx_.size());
            if (put < 0) {
                Fail(KKM_COM_GONE);
                return;
            }
            if (put == 0) return;
            tx_.erase(tx_.begin(), tx_.begin() + put);
        }
    }

    void Receive(Call &call) {
        unsigned char buffer[kNetReceiveChunk];
        while (stage_ == Stage::Up && call.budget > 0 && rx_.size() < kNetMaxHeld) {
            const size_t want = std::min({sizeof buffer, kNetMaxHeld - rx_.size(), call.budget});
            const int32_t got = net::Receive(socket_, buffer, want);
            if (got < 0) {
                Fail(KKM_COM_GONE);
                return;
            }
            if (got == 0) return;
            call.budget -= static_cast<size_t>(got);
            const size_t before = rx_.size();
            if (name_.kind == NetKind::Raw) {
                rx_.insert(rx_.end(), buffer, buffer + got);
            } else if (!Decode(buffer, static_cast<size_t>(got))) {
                return;
            }
            NotePeaks();
            // The connection carries data: a later drop retries from the first delay again,
            // while one that is refused, closed at once or only negotiates backs off.
            if (rx_.size() > before) retry_ = milliseconds(kNetFirstRetryMs);
        }
    }

    // Telnet off the bytes of an rfc2217:// port; false when the peer was dropped for them.
    bool Decode(const unsigned char *bytes, size_t n) {
        std::vector<uint8_t> refused;
        const telnet::FeedEnd end = receiver_.Feed(bytes, n, &rx_, &tx_, &refused);
        NotePeaks();
        for (const uint8_t option : refused) Tell(option);
        if (end == telnet::FeedEnd::SubTooLong) {
            Drop("the far end sends a subnegotiation without end");
            return false;
        }
        Send();
        if (stage_ != Stage::Up) return false;
        if (tx_.size() > kNetMaxHeld) {
            // Answers to its negotiation pile up unread.
            Drop("the far end does not read what the port sends");
            return false;
        }
        return true;
    }

    // An option the far end does not take, said once for the port.
    void Tell(uint8_t option) {
        if (told_[option]) return;
        told_[option] = true;
        char text[96];
        std::snprintf(text, sizeof text, "does not take the telnet option %s (%u)",
                      telnet::OptionName(option), static_cast<unsigned>(option));
        Note(text);
    }

    const std::string device_;
    const NetName name_;

    std::mutex mutex_;  // one call at a time: each moves the connection on
    Stage stage_ = Stage::Down;
    int lineError_ = KKM_COM_OK;  // why the connection is down (KKM_COM_OK while it is up)
    net::Socket socket_ = net::kNoSocket;
    std::shared_ptr<net::Lookup> lookup_;  // the lookup of the attempt under way
    std::vector<net::Address> addresses_;  // the latest lookup's
    size_t nextAddress_ = 0;
    Clock::time_point attemptStarted_;
    Clock::time_point nextAttempt_;
    milliseconds retry_{kNetFirstRetryMs};
    std::vector<uint8_t> rx_;  // data that has arrived, telnet removed
    std::vector<uint8_t> tx_;  // bytes for the network, telnet included
    ModeText mode_;            // set again on the far port after a reconnect
    telnet::Receiver receiver_;
    bool told_[256] = {};
    std::deque<std::string> notes_;
    NetPortCounts counts_;
    net::Readiness readiness_;
};

}  // namespace

std::shared_ptr<Port> OpenNetPort(const std::string &device, int *reason) {
    NetName name;
    *reason = KKM_COM_NO_DEVICE;
    if (!ParseNetName(device, &name)) return nullptr;
    auto port = std::make_shared<NetPort>(device, name);
    *reason = port->Open();
    if (*reason != KKM_COM_OK) return nullptr;
    return port;
}

NetPortCounts CountsOf(Port &port) {
    auto *net = dynamic_cast<NetPort *>(&port);
    return net != nullptr ? net->Counts() : NetPortCounts{};
}

}  // namespace kkm
