// kvantor-sim: a substitute Kvantor register on a pseudo-terminal or a serial device.
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "kvantor_sim.h"

namespace {

const char kUsage[] =
    "usage: kvantor-sim --number N [--number N ...] (--pty | --device PATH) [options]\n"
    "\n"
    "A substitute Kvantor register: answers the PC's polls, takes a goods base, streams its own.\n"
    "\n"
    "Line:\n"
    "  --number N          factory number of a register on the line (repeatable)\n"
    "  --pty               create a pseudo-terminal; prints \"pty PATH\" on its own line\n"
    "  --link PATH         with --pty: keep PATH as a symbolic link to the pseudo-terminal\n"
    "  --device PATH       use an existing serial device\n"
    "  --pace              send at the line's real 19200 baud (10 bit times a byte)\n"
    "  --any-number        take frames to any number as frames to the first --number\n"
    "Base:\n"
    "  --base FILE         start with the goods file FILE (55-byte records) for every number\n"
    "  --sample-base       start with a small base of Russian goods\n"
    "  --save-base FILE    on exit, write the first number's base to FILE as a goods file\n"
    "  --stream-all        answer BaseRequest with all 1001 items, not only those that are set\n"
    "Answers to polls, queued per number and raised on successive polls:\n"
    "  --query goods:N:CODE    --query name:N:CODE    --query barcode:N:DIGITS\n"
    "  --query item:N:KIND:SECTION:CODE:PRICE:QTY      --query short:N:KIND:VALUE\n"
    "  --query ack:N           --query raw:N:HEX (bytes sent as given)\n"
    "Faults:\n"
    "  --silent            answer nothing\n"
    "  --bad-checksum      every frame sent has a wrong checksum\n"
    "  --bad-checksum-next K   the next K frames sent have a wrong checksum\n"
    "  --noise-before HEX  send these bytes before every answer\n"
    "  --noise-every MS    random noise bytes on average every MS milliseconds\n"
    "  --noise-burst K     bytes in one burst of random noise (default 3)\n"
    "  --seed N            seed of the random noise\n"
    "  --bad-item K        the K-th BaseItem (from 0) of the next stream has a wrong checksum\n"
    "  --no-ack-loads      take GoodsLoad and NameLoad without an Ack\n"
    "  --skip-load-acks K  leave the next K loads without an Ack\n"
    "  --no-ack-end        end the BaseItem stream without its Ack\n"
    "Output:\n"
    "  --quiet             print nothing but the pty line and errors\n"
    "  --help              this text\n";

int Fail(const std::string &message) {
    std::fprintf(stderr, "kvantor-sim: %s\n", message.c_str());
    return 2;
}

// Whole numbers only: no sign where unsigned is wanted, no trailing characters.
std::optional<uint64_t> ParseUnsigned(const std::string &text, uint64_t max, int base = 0) {
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return std::nullopt;
    errno = 0;
    char *end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, base);
    if (errno != 0 || *end != 0 || v > max) return std::nullopt;
    return v;
}

// A 32-bit field given as an unsigned or a negative number (−1 is 0xFFFFFFFF).
std::optional<uint32_t> ParseField32(const std::string &text) {
    if (!text.empty() && text[0] == '-') {
        auto v = ParseUnsigned(text.substr(1), 0x80000000u);
        if (!v) return std::nullopt;
        return static_cast<uint32_t>(-static_cast<int64_t>(*v));
    }
    auto v = ParseUnsigned(text, 0xFFFFFFFFu);
    if (!v) return std::nullopt;
    return static_cast<uint32_t>(*v);
}

std::optional<std::vector<uint8_t>> ParseHex(const std::string &text) {
    std::vector<uint8_t> bytes;
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != ':' && c != ',') digits += c;
    if (digits.empty() || digits.size() % 2 != 0) return std::nullopt;
    for (size_t i = 0; i < digits.size(); i += 2) {
        auto v = ParseUnsigned(digits.substr(i, 2), 0xFF, 16);
        if (!v) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(*v));
    }
    return bytes;
}

std::vector<std::string> Split(const std::string &text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(sep, start);
        parts.push_back(
            text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

struct Scripted {
    uint32_t number;
    kvsim::Answer answer;
};

// "kind:NUMBER:..." to an answer for NUMBER; an error message when malformed.
std::optional<Scripted> ParseQuery(const std::string &spec, std::string *error) {
    const auto p = Split(spec, ':');
    auto bad = [&](const char *why) {
        *error = "--query " + spec + ": " + why;
        return std::nullopt;
    };
    if (p.size() < 2) return bad("expected KIND:NUMBER[:...]");
    const auto number = ParseUnsigned(p[1], 0xFFFFFFFFu);
    if (!number) return bad("bad register number");
    const auto n = static_cast<uint32_t>(*number);
    const std::string &kind = p[0];
    if (kind == "goods" || kind == "name") {
        if (p.size() != 3) return bad("expected goods|name:NUMBER:CODE");
        const auto code = ParseField32(p[2]);
        if (!code) return bad("bad item code");
        return Scripted{n, kind == "goods" ? kvsim::Answer::GoodsQuery(*code)
                                           : kvsim::Answer::NameQuery(*code)};
    }
    if (kind == "barcode") {
        if (p.size() != 3 || p[2].empty() || p[2].size() > 13)
            return bad("expected barcode:NUMBER:DIGITS (1 to 13)");
        return Scripted{n, kvsim::Answer::BarcodeQuery(p[2])};
    }
    if (kind == "item") {
        if (p.size() != 7) return bad("expected item:NUMBER:KIND:SECTION:CODE:PRICE:QTY");
        const auto k = ParseUnsigned(p[2], 0xFF), section = ParseUnsigned(p[3], 0xFF);
        const auto code = ParseField32(p[4]), price = ParseField32(p[5]), qty = ParseField32(p[6]);
        if (!k || !section || !code || !price || !qty) return bad("bad field");
        return Scripted{
            n, kvsim::Answer::ItemReport(static_cast<uint8_t>(*k), static_cast<uint8_t>(*section),
                                         *code, *price, *qty)};
    }
    if (kind == "short") {
        if (p.size() != 4) return bad("expected short:NUMBER:KIND:VALUE");
        const auto k = ParseUnsigned(p[2], 0xFF), value = ParseUnsigned(p[3], 0xFFFF);
        if (!k || !value) return bad("bad field");
        return Scripted{
            n, kvsim::Answer::ShortReport(static_cast<uint8_t>(*k), static_cast<uint16_t>(*value))};
    }
    if (kind == "ack") {
        if (p.size() != 2) return bad("expected ack:NUMBER");
        return Scripted{n, kvsim::Answer::Ack()};
    }
    if (kind == "raw") {
        if (p.size() != 3) return bad("expected raw:NUMBER:HEX");
        auto bytes = ParseHex(p[2]);
        if (!bytes) return bad("bad hex bytes");
        return Scripted{n, kvsim::Answer::Raw(std::move(*bytes))};
    }
    return bad("unknown kind (goods, name, barcode, item, short, ack, raw)");
}

}  // namespace

int main(int argc, char **argv) {
    kvsim::Options options;
    kvsim::Faults faults;
    bool pty = false, sampleBase = false, quiet = false;
    std::string baseFile, saveFile;
    std::vector<Scripted> scripted;

    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&](std::string *out) {
            if (i + 1 >= argc) return false;
            *out = argv[++i];
            return true;
        };
        std::string v;
        auto needValue = [&]() -> bool {
            if (!value(&v)) {
                Fail(arg + " needs a value");
                return false;
            }
            return true;
        };
        auto count = [&](uint64_t max) -> std::optional<uint64_t> {
            if (!needValue()) return std::nullopt;
            auto n = ParseUnsigned(v, max);
            if (!n) Fail(arg + ": bad number \"" + v + "\"");
            return n;
        };
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        } else if (arg == "--number") {
            auto n = count(0xFFFFFFFFu);
            if (!n) return 2;
            options.numbers.push_back(static_cast<uint32_t>(*n));
        } else if (arg == "--pty") {
            pty = true;
        } else if (arg == "--device") {
            if (!needValue()) return 2;
            options.device = v;
        } else if (arg == "--link") {
            if (!needValue()) return 2;
            options.linkPath = v;
        } else if (arg == "--base") {
            if (!needValue()) return 2;
            baseFile = v;
        } else if (arg == "--sample-base") {
            sampleBase = true;
        } else if (arg == "--save-base") {
            if (!needValue()) return 2;
            saveFile = v;
        } else if (arg == "--stream-all") {
            options.stream = kvsim::StreamItems::All;
        } else if (arg == "--pace") {
            options.pace = true;
        } else if (arg == "--any-number") {
            options.answerAnyNumber = true;
        } else if (arg == "--query") {
            if (!needValue()) return 2;
            std::string error;
            auto q = ParseQuery(v, &error);
            if (!q) return Fail(error);
            scripted.push_back(std::move(*q));
        } else if (arg == "--repeat-reports") {
            options.repeatReports = true;
        } else if (arg == "--reports") {
            if (!needValue()) return 2;
            const auto parts = Split(v, ':');
            const auto n = parts.size() == 2 ? ParseUnsigned(parts[0], 1000000) : std::nullopt;
            const auto ms = parts.size() == 2 ? ParseUnsigned(parts[1], 3600000) : std::nullopt;
            if (!n || !ms) return Fail(arg + ": expected COUNT:MS, not \"" + v + "\"");
            options.reportCount = static_cast<size_t>(*n);
            options.reportEvery = std::chrono::milliseconds(*ms);
        } else if (arg == "--silent") {
            faults.silent = true;
        } else if (arg == "--bad-checksum") {
            faults.corruptAll = true;
        } else if (arg == "--bad-checksum-next") {
            auto n = count(1000000);
            if (!n) return 2;
            faults.corruptNext = static_cast<int>(*n);
        } else if (arg == "--noise-before") {
            if (!needValue()) return 2;
            auto bytes = ParseHex(v);
            if (!bytes) return Fail(arg + ": bad hex bytes \"" + v + "\"");
            faults.noiseBeforeAnswer = std::move(*bytes);
        } else if (arg == "--noise-every") {
            auto n = count(3600000);
            if (!n) return 2;
            faults.noiseInterval = std::chrono::milliseconds(*n);
        } else if (arg == "--noise-burst") {
            auto n = count(4096);
            if (!n) return 2;
            faults.noiseBurst = static_cast<size_t>(*n);
        } else if (arg == "--seed") {
            auto n = count(0xFFFFFFFFu);
            if (!n) return 2;
            options.seed = static_cast<uint32_t>(*n);
        } else if (arg == "--bad-item") {
            auto n = count(kvsim::kItemCount - 1);
            if (!n) return 2;
            faults.badBaseItemAt = static_cast<int>(*n);
        } else if (arg == "--no-ack-loads") {
            faults.noAckLoads = true;
        } else if (arg == "--skip-load-acks") {
            auto n = count(1000000);
            if (!n) return 2;
            faults.skipLoadAcks = static_cast<int>(*n);
        } else if (arg == "--no-ack-end") {
            faults.noAckStreamEnd = true;
        } else if (arg == "--quiet") {
            quiet = true;
        } else {
            return Fail("unknown option " + arg + " (see --help)");
        }
    }

    if (options.numbers.empty()) return Fail("give at least one --number");
    if (pty == !options.device.empty()) return Fail("give either --pty or --device PATH");
    if (!options.linkPath.empty() && !pty) return Fail("--link needs --pty");
    if (!baseFile.empty() && sampleBase) return Fail("give either --base or --sample-base");
    for (const Scripted &q : scripted) {
        bool known = false;
        for (uint32_t n : options.numbers) known |= n == q.number;
        if (!known)
            return Fail("--query for " + std::to_string(q.number) + ", which is not a --number");
    }

    kvsim::Base base = kvsim::EmptyBase();
    if (!baseFile.empty()) {
        std::vector<kvsim::GoodsRecord> records;
        std::string error;
        if (!kvsim::ReadGoodsFile(baseFile, &records, &error)) return Fail(error);
        size_t skipped = 0;
        base = kvsim::BaseFromRecords(records, &skipped);
        std::fprintf(stderr, "kvantor-sim: %zu records from %s", records.size(), baseFile.c_str());
        if (skipped) std::fprintf(stderr, ", %zu with codes outside 0..1000 skipped", skipped);
        std::fputc('\n', stderr);
    } else if (sampleBase) {
        base = kvsim::SampleBase();
    }

    // Signals are taken by sigwait below; block them before the register's thread starts.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    signal(SIGPIPE, SIG_IGN);

    const auto start = kvsim::Clock::now();
    std::mutex printLock;
    auto stamp = [start](kvsim::Clock::time_point t) {
        return std::chrono::duration<double>(t - start).count();
    };
    if (!quiet) {
        options.onFrame = [&](const kvsim::FrameRecord &f) {
            std::lock_guard<std::mutex> lock(printLock);
            std::printf("%10.3f %s %s\n", stamp(f.time),
                        f.direction == kvsim::Direction::FromPc ? "pc>" : "<kkm",
                        kvsim::Describe(f).c_str());
            std::fflush(stdout);
        };
        options.onGarbage = [&](std::span<const uint8_t> bytes) {
            std::lock_guard<std::mutex> lock(printLock);
            std::printf("%10.3f pc> skipped %zu byte%s:", stamp(kvsim::Clock::now()), bytes.size(),
                        bytes.size() == 1 ? "" : "s");
            for (size_t i = 0; i < bytes.size() && i < 32; ++i) std::printf(" %02X", bytes[i]);
            std::printf("%s\n", bytes.size() > 32 ? " ..." : "");
            std::fflush(stdout);
        };
    }

    kvsim::Register reg(options);
    for (uint32_t n : options.numbers) reg.SetBase(n, base);
    for (Scripted &q : scripted) reg.Queue(q.number, std::move(q.answer));
    reg.SetFaults(faults);
    std::string error;
    if (!reg.Start(&error)) {
        std::fprintf(stderr, "kvantor-sim: %s\n", error.c_str());
        return 1;
    }
    {
        std::lock_guard<std::mutex> lock(printLock);
        if (pty) std::printf("pty %s\n", reg.DevicePath().c_str());
        std::fflush(stdout);
    }

    int sig = 0;
    sigwait(&signals, &sig);
    reg.Stop();

    int rc = 0;
    if (!saveFile.empty()) {
        const auto records = kvsim::RecordsFromBase(reg.GetBase(options.numbers.front()));
        if (!kvsim::WriteGoodsFile(saveFile, records, &error)) {
            std::fprintf(stderr, "kvantor-sim: %s\n", error.c_str());
            rc = 1;
        } else if (!quiet) {
            std::fprintf(stderr, "kvantor-sim: %zu items written to %s\n", records.size(),
                         saveFile.c_str());
        }
    }
    return rc;
}
