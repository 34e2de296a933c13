// Network ports: their names, the telnet option exchange, and the kkm_com_* calls against small
// servers on 127.0.0.1 that behave as device servers do when things go wrong.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fake_server.h"
#include "kkmplatform.h"
#include "net_name.h"
#include "telnet.h"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using nettest::Behaviour;
using nettest::FakeServer;
namespace telnet = kkm::telnet;

// ---- Names ----

struct NameCase {
    const char *text;
    bool ok;
    // Compared only when `ok` is true. The refused rows fill kind, host and port with blanks that
    // no check reads.
    kkm::NetKind kind;
    const char *host;
    uint16_t port;
};

TEST(NetName, TakesHostAndPortInEveryFormAndRefusesTheRest) {
    const NameCase cases[] = {
        {"tcp://127.0.0.1:2001", true, kkm::NetKind::Raw, "127.0.0.1", 2001},
        {"rfc2217://kassa-1.shop.lan:4001", true, kkm::NetKind::Rfc2217, "kassa-1.shop.lan", 4001},
        {"tcp://[::1]:65535", true, kkm::NetKind::Raw, "::1", 65535},
        {"rfc2217://[fe80::1:2]:1", true, kkm::NetKind::Rfc2217, "fe80::1:2", 1},
        {"tcp://127.0.0.1", false, {}, "", 0},        // no port
        {"tcp://127.0.0.1:", false, {}, "", 0},       // empty port
        {"tcp://127.0.0.1:0", false, {}, "", 0},      // port 0
        {"tcp://127.0.0.1:65536", false, {}, "", 0},  // above the range
        {"tcp://127.0.0.1:02001", false, {}, "", 0},  // leading zero
        {"tcp://127.0.0.1:20x1", false, {}, "", 0},   // not a number
        {"tcp://:2001", false, {}, "", 0},            // no host
        {"tcp://::1:2001", false, {}, "", 0},         // IPv6 without brackets
        {"tcp://[::1]2001", false, {}, "", 0},        // nothing between ] and the port
        {"tcp://[]:2001", false, {}, "", 0},          // empty brackets
        {"tcp://host/x:2001", false, {}, "", 0},      // a path
        {"tcp://127.0.0.1:2001/", false, {}, "", 0},  // something after the port
        {"udp://127.0.0.1:2001", false, {}, "", 0},   // another scheme
        {"TCP://127.0.0.1:2001", false, {}, "", 0},   // schemes are lower case
        {"/dev/ttyUSB0", false, {}, "", 0},
    };
    for (const NameCase &c : cases) {
        SCOPED_TRACE(c.text);
        kkm::NetName name;
        // An ASSERT leaves the whole test at the first row that is judged wrongly, and the trace
        // above names that row. What a refused parse leaves in `name` is not tested.
        ASSERT_EQ(kkm::ParseNetName(c.text, &name), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(name.kind, c.kind);
        EXPECT_EQ(name.host, c.host);
        EXPECT_EQ(name.port, c.port);
    }
}

// ---- The telnet option exchange ----

TEST(Telnet, GreetingOffersAndAsksForTheOptionsOfTheTable) {
    const Bytes want = {255, 251, 0, 255, 253, 0,  // WILL BINARY, DO BINARY
                        255, 251, 3, 255, 253, 3,  // WILL, DO SUPPRESS-GO-AHEAD
                        255, 251, 44};             // WILL COM-PORT-OPTION
    EXPECT_EQ(telnet::Greeting(), want);
}

// Each setting is a subnegotiation of its own, from 255 250 44 to 255 240. The rate travels as
// four bytes, highest first: 19200 is 0x4B00, so 0, 0, 0x4B, 0.
TEST(Telnet, ComPortSettingsSetTheLineOfTheRegisters) {
    kkm::ModeText mode;
    ASSERT_TRUE(kkm::ParseModeText("19200,n,8,1", &mode));
    const Bytes want = {
        255, 250, 44, 1, 0, 0,   0x4B, 0, 255, 240,  // SET-BAUDRATE 19200
        255, 250, 44, 2, 8, 255, 240,                // SET-DATASIZE 8
        255, 250, 44, 3, 1, 255, 240,                // SET-PARITY none
        255, 250, 44, 4, 1, 255, 240,                // SET-STOPSIZE 1
        255, 250, 44, 5, 1, 255, 240,                // SET-CONTROL no flow control
    };
    EXPECT_EQ(telnet::ComPortSettings(mode), want);
    // A rate with 0xFF in it is escaped inside the subnegotiation as in data.
    kkm::ModeText odd;
    // Highest byte first this is 0, 0, 255, 0. The 255 must be doubled, or the far end would take
    // it for the start of a command, so five bytes stand between the command code and the closing
    // 255 240.
    odd.baud = 0x0000FF00;  // not a rate a port takes, but the bytes show the escape
    const Bytes rate = {255, 250, 44, 1, 0, 0, 255, 255, 0, 255, 240};
    const Bytes got = telnet::ComPortSettings(odd);
    // Guards the iterator range below, which would run past the end of a shorter result. Only the
    // rate command is compared, as the other fields of `odd` were not set here.
    ASSERT_GE(got.size(), rate.size());
    EXPECT_EQ(Bytes(got.begin(), got.begin() + static_cast<long>(rate.size())), rate);
}

// Each 0xFF becomes two and other bytes, zero included, pass unchanged: five bytes with three 0xFF
// among them come out as eight.
TEST(Telnet, DataEscapesIacOnTheWayOut) {
    const Bytes data = {0x07, 0xFF, 0x00, 0xFF, 0xFF};
    Bytes out;
    telnet::Escape(data.data(), data.size(), &out);
    EXPECT_EQ(out, (Bytes{0x07, 0xFF, 0xFF, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}));
}

struct ReceiveCase {
    const char *what;
    Bytes in;
    Bytes data;
    Bytes reply;
    // Option codes alone, for options of ours that the far end turned down: 255 254 44 puts 44
    // here as well as an answer in `reply`. A request for an option we never offered, such as 255
    // 253 24, is answered but leaves this empty.
    Bytes refused;
};

TEST(Telnet, ReceiverSeparatesDataFromCommandsAndAnswersByTheTable) {
    const ReceiveCase cases[] = {
        {"plain data", {1, 2, 3}, {1, 2, 3}, {}, {}},
        {"an escaped 0xFF", {9, 255, 255, 9}, {9, 255, 9}, {}, {}},
        {"agreement to what we asked: no answer",
         {255, 253, 0, 255, 251, 3, 255, 253, 44},
         {},
         {},
         {}},
        {"an option we do not do", {255, 253, 24, 7}, {7}, {255, 252, 24}, {}},
        {"an option we do not want of them", {255, 251, 1}, {}, {255, 254, 1}, {}},
        {"COM-PORT-OPTION refused", {255, 254, 44}, {}, {255, 252, 44}, {44}},
        {"BINARY refused by them", {255, 252, 0}, {}, {255, 254, 0}, {0}},
        {"a refusal said twice is answered once",
         {255, 254, 44, 255, 254, 44},
         {},
         {255, 252, 44},
         {44}},
        {"subnegotiation skipped, 0xFF inside it too",
         {5, 255, 250, 44, 101, 0, 255, 255, 0, 255, 240, 6},
         {5, 6},
         {},
         {}},
        {"other commands carry nothing", {255, 241, 8, 255, 249}, {8}, {}, {}},
    };
    for (const ReceiveCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Whole, and a byte at a time: a command may straddle two reads.
        for (const size_t chunk : {c.in.size(), size_t{1}}) {
            // A new receiver for each chunk size, because it remembers things between calls: a
            // command cut in half, and refusals already answered. One carried over from the first
            // pass would leave the second refusal without its answer.
            telnet::Receiver receiver;
            // Declared outside the feeding loop so that they gather the output of all the calls.
            // The totals must be the same however the input was cut.
            Bytes data, reply, refused;
            for (size_t i = 0; i < c.in.size(); i += chunk)
                receiver.Feed(c.in.data() + i, std::min(chunk, c.in.size() - i), &data, &reply,
                              &refused);
            EXPECT_EQ(data, c.data);
            EXPECT_EQ(reply, c.reply);
            EXPECT_EQ(refused, c.refused);
        }
    }
}

TEST(Telnet, SubnegotiationHasALengthLimit) {
    // IAC SB 44 101, `inside` bytes (an escaped 0xFF counts two), IAC SE, then data.
    auto stream = [](size_t inside) {
        Bytes b = {255, 250, 44};
        b.insert(b.end(), inside, 0x07);
        b.insert(b.end(), {255, 240, 0x41});
        return b;
    };
    struct Case {
        const char *what;
        Bytes in;
        telnet::FeedEnd end;
        Bytes data;
    };
    Bytes escaped = stream(telnet::kMaxSubnegotiation - 3);
    escaped.insert(escaped.begin() + 4, {255, 255});  // 0xFF inside: two bytes of the limit
    const Case cases[] = {
        {"up to the limit", stream(telnet::kMaxSubnegotiation - 1), telnet::FeedEnd::Fed, {0x41}},
        {"one past it", stream(telnet::kMaxSubnegotiation), telnet::FeedEnd::SubTooLong, {}},
        {"an escape inside counts", escaped, telnet::FeedEnd::Fed, {0x41}},
        {"without end", stream(100000), telnet::FeedEnd::SubTooLong, {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        for (const size_t chunk : {c.in.size(), size_t{7}}) {
            telnet::Receiver receiver;
            Bytes data, reply, refused;
            telnet::FeedEnd end = telnet::FeedEnd::Fed;
            for (size_t i = 0; i < c.in.size() && end == telnet::FeedEnd::Fed; i += chunk)
                end = receiver.Feed(c.in.data() + i, std::min(chunk, c.in.size() - i), &data,
                                    &reply, &refused);
            EXPECT_EQ(end, c.end);
            EXPECT_EQ(data, c.data);
            EXPECT_TRUE(reply.empty());
        }
    }
}

// ---- Ports against servers that misbehave ----

bool Eventually(const std::function<bool()> &condition, std::chrono::milliseconds timeout = 15s) {
    // The steady clock keeps the deadline right when the system time is changed during the wait.
    const auto end = std::chrono::steady_clock::now() + timeout;
    // The condition is tried at least once, and the time is looked at only between tries, so a
    // condition that blocks lengthens the wait. It may have side effects: several callers read the
    // port in it to keep the connection moving.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// Ports are opened as COM7, which the environment variable KKM_COM7 maps to a network name. A
// server local to a test body is destroyed before TearDown runs, so the handle is closed after its
// server has stopped.
class NetPortTest : public ::testing::Test {
  protected:
    // Runs after a failed ASSERT too, so neither an open handle nor the variable leaks into the
    // next test. Zero is a valid handle; only negative values mean that nothing is open.
    void TearDown() override {
        if (handle >= 0) kkm_com_close(handle);
        unsetenv("KKM_COM7");
    }
    // The variable has to be set before the open that looks it up. The handle is overwritten
    // without being closed, so a test may call this again only after an open that failed.
    int32_t Open(const std::string &name) {
        setenv("KKM_COM7", name.c_str(), 1);
        handle = kkm_com_open("COM7", 1024, 1024);
        return handle;
    }
    // Returns whatever has arrived when the time runs out, and may return more than `n` bytes if
    // the last read brought them. Callers compare the whole result, so a shortfall or a surplus
    // shows there.
    Bytes ReadFor(size_t n, std::chrono::milliseconds timeout = 15s) {
        Bytes got;
        Eventually(
            [&] {
                uint8_t buffer[256];
                const int32_t r = kkm_com_read_timeout(handle, buffer, sizeof buffer, 20);
                // Both 0 (nothing yet) and a negative result (connection gone) only lead to
                // another try, so this can wait across a reconnect.
                if (r > 0) got.insert(got.end(), buffer, buffer + r);
                return got.size() >= n;
            },
            timeout);
        return got;
    }
    int32_t handle = -1;
};

TEST_F(NetPortTest, RawPortCarriesEveryByteBothWays) {
    FakeServer server(Behaviour::Echo);
    ASSERT_TRUE(server.Start());
    ASSERT_GE(Open(server.Name()), 0);
    char device[128];
    ASSERT_EQ(kkm_com_device("COM7", device, sizeof device), 1);
    EXPECT_EQ(std::string(device), server.Name());
    // Accepted on a raw port although there is no way to pass the settings on; the comparison of
    // received bytes at the end shows that the call sent nothing.
    EXPECT_EQ(kkm_com_set_mode(handle, "COM7:19200,n,8,1"), 1);
    const Bytes frame = {0x0C, 0xFF, 0x00, 0x00, 0x03, 0xE9, 0x00, 0xFF, 0x01, 0x02, 0x03, 0x04};
    ASSERT_EQ(kkm_com_write(handle, frame.data(), frame.size()), int32_t(frame.size()));
    EXPECT_EQ(ReadFor(frame.size()), frame);
    // Needs no wait: the server stores bytes before it echoes them, so once the whole echo is back
    // the record is complete.
    EXPECT_EQ(server.Received(), frame);  // nothing added on a raw port
}

TEST_F(NetPortTest, Rfc2217PortNegotiatesSetsTheFarLineAndEscapesData) {
    FakeServer server(Behaviour::Silent);
    ASSERT_TRUE(server.Start());
    ASSERT_GE(Open(server.Name("rfc2217")), 0);
    kkm::ModeText mode;
    ASSERT_TRUE(kkm::ParseModeText("19200,n,8,1", &mode));
    Bytes hello = telnet::Greeting();
    const Bytes settings = telnet::ComPortSettings(mode);
    hello.insert(hello.end(), settings.begin(), settings.end());
    ASSERT_TRUE(Eventually([&] {
        kkm_com_read(handle, nullptr, 0);  // moves the connection on
        return server.Received().size() >= hello.size();
    }));
    EXPECT_EQ(server.Received(), hello);

    const Bytes data = {0x01, 0xFF, 0x02};
    ASSERT_EQ(kkm_com_write(handle, data.data(), data.size()), 3);
    ASSERT_TRUE(Eventually([&] { return server.Received().size() >= hello.size() + 4; }));
    const Bytes sent = server.Received();
    EXPECT_EQ(Bytes(sent.begin() + static_cast<long>(hello.size()), sent.end()),
              (Bytes{0x01, 0xFF, 0xFF, 0x02}));

    // The far end's agreement, its answers to the settings and escaped data.
    server.Send({255, 253, 0,    255, 251, 0,   255,  250, 44,  101,
                 0,   0,   0x4B, 0,   255, 240, 0x41, 255, 255, 0x42});
    EXPECT_EQ(ReadFor(3), (Bytes{0x41, 0xFF, 0x42}));

    // A server without COM-port control: said in a note (no standard error), once.
    char note[256];
    EXPECT_EQ(kkm_com_take_note(handle, note, sizeof note), -1);
    server.Send({255, 254, 44, 0x43, 255, 254, 44});
    EXPECT_EQ(ReadFor(1), Bytes{0x43});
    const std::string want =
        server.Name("rfc2217") + ": does not take the telnet option COM-PORT-OPTION (44)";
    EXPECT_EQ(kkm_com_take_note(handle, note, sizeof note), int32_t(want.size()));
    EXPECT_EQ(std::string(note), want);
    EXPECT_EQ(kkm_com_take_note(handle, note, sizeof note), -1);
}

TEST_F(NetPortTest, PortNobodyListensOnDoesNotOpen) {
    FakeServer server(Behaviour::Silent);
    ASSERT_TRUE(server.Start());
    const std::string name = server.Name();
    server.Stop();
    EXPECT_EQ(Open(name), -1);
    EXPECT_EQ(kkm_com_last_error(), KKM_COM_REFUSED);
    EXPECT_EQ(Open("tcp://127.0.0.1:0"), -1);
    EXPECT_EQ(kkm_com_last_error(), KKM_COM_NO_DEVICE) << "not a network port's name";
    // The system's own name server: it says the name is not known, or, where none answers
    // (a machine off the network), the second runs out first.
    EXPECT_EQ(Open("tcp://no-such-host.invalid:2001"), -1);
    const int error = kkm_com_last_error();
    EXPECT_TRUE(error == KKM_COM_NO_NAME || error == KKM_COM_TIMED_OUT)
        << kkm_com_error_name(error);
}

TEST_F(NetPortTest, DroppedConnectionReadsAsGoneThenComesBackByItself) {
    FakeServer server(Behaviour::Echo);
    ASSERT_TRUE(server.Start());
    ASSERT_GE(Open(server.Name()), 0);
    KkmComLine line{};
    ASSERT_EQ(kkm_com_line(handle, &line), 1);
    EXPECT_EQ(line.error, KKM_COM_OK);
    server.Hangup();
    ASSERT_TRUE(Eventually([&] { return kkm_com_read(handle, nullptr, 0) == -1; }));
    ASSERT_EQ(kkm_com_line(handle, &line), 1);
    EXPECT_EQ(line.error, KKM_COM_GONE) << kkm_com_error_name(line.error);
    uint8_t byte = 0x55;
    EXPECT_EQ(kkm_com_write(handle, &byte, 1), -1) << "a write to a port that has gone";
    // The same handle, once the reconnect is made.
    ASSERT_TRUE(Eventually([&] { return kkm_com_read(handle, nullptr, 0) == 0; }));
    EXPECT_TRUE(Eventually([&] { return server.Accepted() == 2; }));
    ASSERT_EQ(kkm_com_write(handle, &byte, 1), 1);
    EXPECT_EQ(ReadFor(1), Bytes{0x55});
    ASSERT_EQ(kkm_com_line(handle, &line), 1);
    EXPECT_EQ(line.error, KKM_COM_OK);
    EXPECT_EQ(line.received, 1u) << "the bytes handed over, counted";
    // The loss is in the port's notes, for the driver's trace.
    char note[256];
    ASSERT_GE(kkm_com_take_note(handle, note, sizeof note), 0);
    EXPECT_EQ(std::string(note),
              server.Name() + ": the connection has gone; the next attempt in 1 s");
    EXPECT_EQ(kkm_com_take_note(handle, note, sizeof note), -1) << "taken once";
}

TEST_F(NetPortTest, ServerThatNeverAnswersIsASilentRegister) {
    FakeServer server(Behaviour::Silent);
    ASSERT_TRUE(server.Start());
    ASSERT_GE(Open(server.Name()), 0);
    uint8_t buffer[16];
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(kkm_com_read_timeout(handle, buffer, sizeof buffer, 50), 0);
        EXPECT_EQ(kkm_com_write(handle, buffer, 4), 4);
    }
    EXPECT_EQ(server.Accepted(), 1);
    // Up and silent: nothing is wrong with the line, and nothing has come over it.
    KkmComLine line{};
    ASSERT_EQ(kkm_com_line(handle, &line), 1);
    EXPECT_EQ(line.error, KKM_COM_OK);
    EXPECT_EQ(line.received, 0u);
}

TEST_F(NetPortTest, ServerThatClosesAtOnceIsRetriedLessAndLessOften) {
    FakeServer server(Behaviour::CloseAtOnce);
    ASSERT_TRUE(server.Start());
    // Succeeds because the connection is made before the server closes it; the loss shows only in
    // later reads.
    ASSERT_GE(Open(server.Name()), 0);
    // Reads all the while, as a driver does: they give "gone", and the attempts back off (1 s,
    // then 2 s, ...), so a few seconds see a few connections, not one per read.
    const auto until = std::chrono::steady_clock::now() + 4500ms;
    size_t reads = 0;
    while (std::chrono::steady_clock::now() < until) {
        uint8_t buffer[8];
        const int32_t got = kkm_com_read_timeout(handle, buffer, sizeof buffer, 5);
        EXPECT_LE(got, 0);
        ++reads;
        std::this_thread::sleep_for(20ms);
    }
    // A pass takes about 25 ms, so some 180 fit in the time. The low bound allows for a slow
    // machine but still fails if reads block while the port waits to reconnect.
    EXPECT_GT(reads, 50u);
    // With waits of 1 s and 2 s, connections come at about 0, 1 and 3 s, which makes three. The
    // bounds leave room for timing on both sides, while one attempt per read would give far more
    // than five.
    EXPECT_GE(server.Accepted(), 2);
    EXPECT_LE(server.Accepted(), 5);
}

TEST_F(NetPortTest, ServerThatAnswersOneByteASecondLosesNothing) {
    const Bytes reply = {0x0B, 0xA5, 0x00};
    FakeServer server(Behaviour::Trickle, reply);
    ASSERT_TRUE(server.Start());
    ASSERT_GE(Open(server.Name()), 0);
    Bytes got;
    ASSERT_TRUE(Eventually([&] {
        uint8_t buffer[8];
        const int32_t r = kkm_com_read_timeout(handle, buffer, sizeof buffer, 50);
        // EXPECT, not ASSERT, since ASSERT returns without a value and cannot be used in a lambda
        // that returns bool. Most reads here give 0, as the bytes come a second apart.
        EXPECT_GE(r, 0) << "a slow server is not a server that has gone";
        if (r > 0) got.insert(got.end(), buffer, buffer + r);
        return got.size() >= reply.size();
    }));
    EXPECT_EQ(got, reply);
}

// A proc that reads one byte a call, so that what the port holds past a read must call it again.
struct ByteReader {
    int32_t handle = -1;
    Bytes got;
    int calls = 0;
    int gone = 0;  // calls whose read said the connection has gone
    static void Proc(void *context, int32_t handle) {
        auto *self = static_cast<ByteReader *>(context);
        ++self->calls;
        uint8_t byte;
        const int32_t r = kkm_com_read(handle, &byte, 1);
        if (r < 0) ++self->gone;
        if (r > 0) self->got.push_back(byte);
    }
};

// Serves the thread's loop until the condition holds; false when it did not within the time.
bool PumpUntil(const std::function<bool()> &condition, std::chrono::milliseconds timeout = 15s) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) return false;
        kkm_pump(20);
    }
    return true;
}

TEST_F(NetPortTest, WatchCallsForEveryByteOfBothKindsOfPort) {
    // 0xFF goes doubled on a telnet connection and is read once.
    struct Case {
        const char *scheme;
        Bytes sent, read;
    } const cases[] = {
        {"tcp", {0x0B, 0xFF, 0x00, 0x41, 0x0D}, {0x0B, 0xFF, 0x00, 0x41, 0x0D}},
        {"rfc2217", {0x0B, 0xFF, 0xFF, 0x00, 0x41, 0x0D}, {0x0B, 0xFF, 0x00, 0x41, 0x0D}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.scheme);
        FakeServer server(Behaviour::Silent);
        ASSERT_TRUE(server.Start());
        ASSERT_GE(Open(server.Name(c.scheme)), 0);
        ByteReader reader;
        const uint32_t watch = kkm_com_watch(handle, &ByteReader::Proc, &reader);
        ASSERT_NE(watch, 0u);
        EXPECT_EQ(kkm_com_watch(handle, &ByteReader::Proc, &reader), 0u) << "one watch a port";
        // The bytes come while the watch waits, in one piece, and are read one a call.
        server.Send(c.sent);
        EXPECT_TRUE(PumpUntil([&] { return reader.got.size() >= c.read.size(); }));
        EXPECT_EQ(reader.got, c.read);
        EXPECT_EQ(reader.gone, 0);
        // Nothing more arrives: the proc is not called again for nothing.
        const int calls = reader.calls;
        kkm_pump(200);
        EXPECT_EQ(reader.calls, calls);
        EXPECT_EQ(kkm_com_unwatch(watch), 1);
        kkm_com_close(handle);
        handle = -1;
    }
}

TEST_F(NetPortTest, WatchHearsEachPieceOfAFrameThatArrivesInPieces) {
    FakeServer server(Behaviour::Silent);
    ASSERT_TRUE(server.Start());
    ASSERT_GE(Open(server.Name()), 0);
    ByteReader reader;
    const uint32_t watch = kkm_com_watch(handle, &ByteReader::Proc, &reader);
    ASSERT_NE(watch, 0u);
    Bytes sent;
    for (uint8_t piece = 1; piece <= 8; ++piece) {
        server.Send({piece, static_cast<uint8_t>(piece + 100)});
        sent.insert(sent.end(), {piece, static_cast<uint8_t>(piece + 100)});
        // Each piece is read before the next is sent: the watch wakes for every one.
        EXPECT_TRUE(PumpUntil([&] { return reader.got.size() == sent.size(); }, 5s));
    }
    EXPECT_EQ(reader.got, sent);
    EXPECT_EQ(kkm_com_unwatch(watch), 1);
}

TEST_F(NetPortTest, WatchFollowsThePortAcrossAReconnect) {
    FakeServer server(Behaviour::Silent);
    ASSERT_TRUE(server.Start());
    ASSERT_GE(Open(server.Name()), 0);
    ByteReader reader;
    const uint32_t watch = kkm_com_watch(handle, &ByteReader::Proc, &reader);
    ASSERT_NE(watch, 0u);
    server.Send({0x01});
    ASSERT_TRUE(PumpUntil([&] { return reader.got.size() == 1; }));

    // The connection goes: one call tells it, and none follow while the port is down.
    server.Hangup();
    ASSERT_TRUE(PumpUntil([&] { return reader.gone == 1; }));
    const int callsWhenGone = reader.calls;
    kkm_pump(300);
    EXPECT_EQ(reader.calls, callsWhenGone);

    // Other sockets opened meanwhile may take the old number; the watch is not on them.
    FakeServer other(Behaviour::Silent);
    ASSERT_TRUE(other.Start());
    setenv("KKM_COM8", other.Name().c_str(), 1);
    const int32_t second = kkm_com_open("COM8", 1024, 1024);
    ASSERT_GE(second, 0);
    ASSERT_TRUE(Eventually([&] { return other.Accepted() == 1; }));
    other.Send({0x77});

    // The port reconnects by itself on the calls made on it (the driver's tick); the same watch
    // then hears the new connection.
    ASSERT_TRUE(PumpUntil([&] {
        kkm_com_read(handle, nullptr, 0);
        return server.Accepted() == 2;
    }));
    server.Send({0x02, 0x03});
    EXPECT_TRUE(PumpUntil([&] { return reader.got.size() == 3; }));
    EXPECT_EQ(reader.got, (Bytes{0x01, 0x02, 0x03}));
    uint8_t byte = 0;
    EXPECT_EQ(kkm_com_read_timeout(second, &byte, 1, 1000), 1)
        << "the other port's byte is its own";
    EXPECT_EQ(byte, 0x77);
    EXPECT_EQ(kkm_com_unwatch(watch), 1);
    kkm_com_close(second);
    unsetenv("KKM_COM8");
}

TEST_F(NetPortTest, ClosingTheWatchedPortEndsTheWatch) {
    FakeServer server(Behaviour::Silent);
    ASSERT_TRUE(server.Start());
    ASSERT_GE(Open(server.Name()), 0);
    ByteReader reader;
    const uint32_t watch = kkm_com_watch(handle, &ByteReader::Proc, &reader);
    ASSERT_NE(watch, 0u);
    server.Send({0x01});
    kkm_com_close(handle);
    handle = -1;
    kkm_pump(200);
    EXPECT_EQ(reader.calls, 0);
    EXPECT_EQ(kkm_com_unwatch(watch), 0);
}

}  // namespace
