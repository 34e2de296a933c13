#include "store/kept_registers.h"

#include <cerrno>
#include <charconv>
#include <optional>
#include <string_view>

#include "store/file_io.h"
#include "store/settings_file.h"

namespace {

constexpr char kFileName[] = "registers";
// 99 numbers of ten digits and a port are under 2 KB; anything much longer is not this file.
constexpr size_t kMaxFileBytes = 8192;

// A whole decimal number from `low` to `high`, nothing else.
std::optional<uint64_t> Number(std::string_view text, uint64_t low, uint64_t high) {
    uint64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return {};
    if (value < low || value > high) return {};
    return value;
}

// The registers in the text; none when it is bad.
std::optional<KeptRegisters> Parse(std::string_view text) {
    KeptRegisters kept;
    bool port = false;
    const bool read = ForEachSetting(text, [&](std::string_view key, std::string_view value) {
        if (key == "port" && !port) {
            const std::optional<uint64_t> n = Number(value, 1, 4);
            if (!n) return false;
            kept.port = static_cast<int16_t>(*n);
            port = true;
            return true;
        }
        if (key == "number" && kept.numbers.size() < KeptNumbersMax) {
            const std::optional<uint64_t> n = Number(value, 1, UINT32_MAX);
            if (!n) return false;
            kept.numbers.push_back(static_cast<uint32_t>(*n));
            return true;
        }
        return false;  // an unknown key, a second port, a number too many
    });
    if (!read || !port) return {};
    return kept;
}

}  // namespace

std::string KeptRegistersFileName() {
    return SettingsFileName(kFileName);
}

KeptRead ReadKeptRegisters(const std::string &path) {
    if (path.empty()) return {};
    std::string text;
    const FileStatus read = ReadWholeFile(path, kMaxFileBytes, &text);
    if (!read.Ok()) return {read.error == ENOENT ? KeptState::Missing : KeptState::Bad, {}};
    const std::optional<KeptRegisters> kept = Parse(text);
    if (!kept) return {KeptState::Bad, {}};
    return {KeptState::Read, *kept};
}

bool WriteKeptRegisters(const std::string &path, const KeptRegisters &kept) {
    if (path.empty() || kept.port < 1 || kept.port > 4 || kept.numbers.size() > KeptNumbersMax)
        return false;
    std::string text = "port=" + std::to_string(kept.port) + "\n";
    for (uint32_t n : kept.numbers) {
        if (n == 0) return false;
        text += "number=" + std::to_string(n) + "\n";
    }
    return WriteSettingsFile(path, text);
}
