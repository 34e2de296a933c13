// A list port. Each call on it first serves every member (which also moves a member that is down
// on towards its reconnect, as a call on that member alone would), then does its part. A member
// that is down is left behind: the others go on, and the port reads as gone only while every
// member is.
#include "list_port.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>

#include "kkmplatform.h"
#include "mode_text.h"
#include "net_name.h"
#include "net_port.h"
#include "system.h"

namespace kkm {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr size_t kListMaxNotes = 8;

bool Blank(char c) {
    return c == ' ' || c == '\t';
}

// The member's own "COMn" where it is one (or the system's path of one), so that two serial
// members never share the lock of the list's name; else the list's.
std::string MemberPortName(const std::string &member, const char *name) {
    unsigned n = 0;
    if (ParsePortName(member.c_str(), &n)) return member;
    const size_t at = member.rfind("COM");
    if (at != std::string::npos && ParsePortName(member.c_str() + at, &n) &&
        member.compare(0, at, "\\\\.\\") == 0)
        return member.substr(at);
    return name;
}

struct Member {
    std::string name;
    std::shared_ptr<Port> port;
    std::deque<unsigned char> rx;  // arrived, not yet handed on
    std::deque<unsigned char> tx;  // taken from the writer, not yet taken by the member
    bool up = true;
    Clock::time_point lastByte{};
};

class ListPort final : public Port {
  public:
    explicit ListPort(std::vector<Member> members) : members_(std::move(members)) {}

    int SetMode(const ModeText &mode) override {
        std::lock_guard lock(mutex_);
        int ok = 1;
        for (Member &m : members_) ok &= m.port->SetMode(mode) ? 1 : 0;
        return ok;
    }
    int SetQueues(uint32_t rxQueue, uint32_t txQueue) override {
        std::lock_guard lock(mutex_);
        for (Member &m : members_) m.port->SetQueues(rxQueue, txQueue);
        return 1;
    }

    int32_t Read(void *buffer, uint32_t n) override {
        std::lock_guard lock(mutex_);
        Serve();
        const uint32_t got = Take(static_cast<unsigned char *>(buffer), n);
        if (got == 0 && AllDown()) return -1;
        return static_cast<int32_t>(got);
    }

    int32_t ReadTimeout(void *buffer, uint32_t n, uint32_t total_ms) override {
        const auto deadline = Clock::now() + milliseconds(total_ms);
        auto *bytes = static_cast<unsigned char *>(buffer);
        uint32_t have = 0;
        while (true) {
            {
                std::lock_guard lock(mutex_);
                Serve();
                have += Take(bytes + have, n - have);
                if (have == n) break;
                if (AllDown()) return have > 0 ? static_cast<int32_t>(have) : -1;
            }
            const auto now = Clock::now();
            if (now >= deadline) break;
            // Members of different kinds have no one thing to wait on: look again soon.
            std::this_thread::sleep_for(std::min<Clock::duration>(milliseconds(1), deadline - now));
        }
        return static_cast<int32_t>(have);
    }

    int32_t Write(const void *buffer, uint32_t n) override {
        std::lock_guard lock(mutex_);
        Serve();
        if (AllDown()) return -1;
        // Every member that is up gets the same bytes: as many as the fullest one can hold.
        size_t room = n;
        for (const Member &m : members_)
            if (m.up) room = std::min(room, kListMaxHeld - m.tx.size());
        const auto *bytes = static_cast<const unsigned char *>(buffer);
        for (Member &m : members_) {
            if (m.up) m.tx.insert(m.tx.end(), bytes, bytes + room);
        }
        Send();
        return static_cast<int32_t>(room);
    }

    int Flush(int queue) override {
        std::lock_guard lock(mutex_);
        for (Member &m : members_) {
            m.port->Flush(queue);
            if (queue == KKM_COM_RX_QUEUE)
                m.rx.clear();
            else
                m.tx.clear();
        }
        return 1;
    }

    int ClearError() override {
        std::lock_guard lock(mutex_);
        for (Member &m : members_) m.port->ClearError();
        return 1;
    }

    int LineError() override {
        std::lock_guard lock(mutex_);
        if (!AllDown()) return KKM_COM_OK;
        for (Member &m : members_) {
            const int error = m.port->LineError();
            if (error != KKM_COM_OK) return error;
        }
        return KKM_COM_OK;
    }

    int32_t TakeNote(char *text, size_t size) override {
        std::lock_guard lock(mutex_);
        GatherNotes();
        if (notes_.empty()) return -1;
        const std::string note = std::move(notes_.front());
        notes_.pop_front();
        if (text != nullptr && size > 0) {
            const size_t k = std::min(note.size(), size - 1);
            std::memcpy(text, note.data(), k);
            text[k] = 0;
        }
        return static_cast<int32_t>(std::min<size_t>(note.size(), INT32_MAX));
    }

    std::vector<ListMember> Members() {
        std::lock_guard lock(mutex_);
        std::vector<ListMember> out;
        for (const Member &m : members_) out.push_back({m.name, m.port});
        return out;
    }

  private:
    bool AllDown() const {
        for (const Member &m : members_)
            if (m.up || !m.rx.empty()) return false;
        return true;
    }

    void Note(std::string text) {
        if (notes_.size() >= kListMaxNotes) notes_.pop_front();
        notes_.push_back(std::move(text));
    }

    // What the members have to say themselves; a network member's notes begin with its name.
    void GatherNotes() {
        char text[512];
        for (Member &m : members_) {
            for (size_t i = 0; i < kListMaxNotes && m.port->TakeNote(text, sizeof text) >= 0; ++i)
                Note(text);
        }
    }

    void SetUp(Member &m, bool up) {
        if (up == m.up) return;
        m.up = up;
        if (up) {
            Note(m.name + ": back on the line");
            return;
        }
        // Bytes for a member that has gone are lost to it, as on a line whose cable was pulled.
        m.tx.clear();
        const int error = m.port->LineError();
        const std::string why =
            error != KKM_COM_OK ? std::string(" (") + kkm_com_error_name(error) + ")" : "";
        Note(m.name + ": gone" + why + "; the other ports go on");
    }

    // Sends what waits, and takes what has arrived, on every member.
    void Serve() {
        Send();
        unsigned char chunk[4096];
        for (Member &m : members_) {
            const size_t room = kListMaxHeld - m.rx.size();
            int32_t got = m.port->Read(chunk, static_cast<uint32_t>(std::min(room, sizeof chunk)));
            if (got > 0) {
                m.rx.insert(m.rx.end(), chunk, chunk + got);
                m.lastByte = Clock::now();
            }
            SetUp(m, got >= 0);
        }
    }

    void Send() {
        unsigned char chunk[4096];
        for (Member &m : members_) {
            while (m.up && !m.tx.empty()) {
                const size_t k = std::min(m.tx.size(), sizeof chunk);
                std::copy_n(m.tx.begin(), k, chunk);
                const int32_t sent = m.port->Write(chunk, static_cast<uint32_t>(k));
                if (sent < 0) {
                    SetUp(m, false);
                    break;
                }
                m.tx.erase(m.tx.begin(), m.tx.begin() + sent);
                if (static_cast<size_t>(sent) < k) break;  // the member's queue is full for now
            }
        }
    }

    // Hands on the bytes of the member being read; another member's only once it has been silent
    // for kListQuietMs, so a frame arrives whole, as on one line where one register speaks.
    uint32_t Take(unsigned char *out, uint32_t n) {
        uint32_t have = 0;
        while (have < n) {
            Member &current = members_[current_];
            if (!current.rx.empty()) {
                const size_t k = std::min<size_t>(current.rx.size(), n - have);
                std::copy_n(current.rx.begin(), k, out + have);
                current.rx.erase(current.rx.begin(), current.rx.begin() + k);
                have += static_cast<uint32_t>(k);
                continue;
            }
            if (Clock::now() - current.lastByte < milliseconds(kListQuietMs)) break;
            size_t next = current_;
            for (size_t i = 1; i <= members_.size(); ++i) {
                const size_t at = (current_ + i) % members_.size();
                if (!members_[at].rx.empty()) {
                    next = at;
                    break;
                }
            }
            if (next == current_) break;
            current_ = next;
        }
        return have;
    }

    std::mutex mutex_;
    std::vector<Member> members_;
    size_t current_ = 0;  // the member whose bytes are being handed on
    std::deque<std::string> notes_;
};

}  // namespace

bool IsListName(const std::string &device) {
    const size_t first = device.find_first_not_of(" \t");
    if (first == std::string::npos) return false;
    const size_t gap = device.find_first_of(" \t", first);
    return gap != std::string::npos && device.find_first_not_of(" \t", gap) != std::string::npos;
}

bool SplitListName(const std::string &device, std::vector<std::string> *members,
                   std::string *error) {
    members->clear();
    if (device.size() > kListMaxName) {
        *error = "the list is too long";
        return false;
    }
    size_t at = 0;
    while (at < device.size()) {
        while (at < device.size() && Blank(device[at])) ++at;
        size_t end = at;
        while (end < device.size() && !Blank(device[end])) ++end;
        if (end > at) {
            const std::string member = device.substr(at, end - at);
            if (std::find(members->begin(), members->end(), member) != members->end()) {
                *error = "a port is named twice";
                return false;
            }
            members->push_back(member);
        }
        at = end;
    }
    if (members->size() > kListMaxMembers) {
        *error = "too many ports in one list";
        return false;
    }
    if (members->empty()) {
        *error = "no port named";
        return false;
    }
    return true;
}

std::shared_ptr<Port> OpenOnePort(const std::string &device, const char *name, uint32_t rxQueue,
                                  uint32_t txQueue, int *reason) {
    if (IsNetName(device)) return OpenNetPort(device, reason);
    unsigned n = 0;
    const std::string path = ParsePortName(device.c_str(), &n) ? DefaultDevice(n) : device;
    return OpenSerialPort(path, name, rxQueue, txQueue, reason);
}

std::shared_ptr<Port> OpenListPort(const std::string &device, const char *name, uint32_t rxQueue,
                                   uint32_t txQueue, int *reason, std::string *failed) {
    std::vector<std::string> names;
    std::string error;
    if (!SplitListName(device, &names, &error)) {
        *reason = KKM_COM_NO_DEVICE;
        *failed = device;
        return nullptr;
    }
    std::vector<Member> members;
    for (const std::string &member : names) {
        auto port =
            OpenOnePort(member, MemberPortName(member, name).c_str(), rxQueue, txQueue, reason);
        if (!port) {
            *failed = member;
            return nullptr;
        }
        Member m;
        m.name = member;
        m.port = std::move(port);
        members.push_back(std::move(m));
    }
    return std::make_shared<ListPort>(std::move(members));
}

std::vector<ListMember> MembersOf(Port &port) {
    auto *list = dynamic_cast<ListPort *>(&port);
    return list != nullptr ? list->Members() : std::vector<ListMember>{};
}

}  // namespace kkm
