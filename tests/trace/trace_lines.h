// Helpers of the trace tests: bytes written as hex text, and a trace file read back with the
// time of every line masked.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace tracetest {

using Bytes = std::vector<uint8_t>;

// "08 01 FF" to its bytes.
inline Bytes FromHex(const std::string &text) {
    Bytes out;
    std::istringstream in(text);
    std::string cell;
    while (in >> cell) out.push_back(static_cast<uint8_t>(std::stoul(cell, nullptr, 16)));
    return out;
}

inline std::string ToHex(const Bytes &bytes) {
    std::string s;
    char cell[4];
    for (uint8_t b : bytes) {
        std::snprintf(cell, sizeof cell, " %02X", b);
        s += cell;
    }
    return s.empty() ? s : s.substr(1);
}

// Bytes with the last one set so that they sum to 0, as a frame's checksum does.
inline Bytes Sealed(Bytes bytes) {
    unsigned sum = 0;
    for (size_t i = 0; i + 1 < bytes.size(); ++i) sum += bytes[i];
    if (!bytes.empty()) bytes.back() = static_cast<uint8_t>(0x100 - (sum & 0xFF));
    return bytes;
}

struct TraceFile {
    std::string header;                 // the first line, as it is
    std::vector<std::string> lines;     // the others, their time replaced by "T"
    std::vector<std::string> badTimes;  // lines that do not begin with a time of day
};

// Reads a trace; every line but the header must begin with "HH:MM:SS.mmm ".
inline TraceFile ParseTrace(std::istream &in) {
    static const std::regex kTimed(R"(^([0-2][0-9]:[0-5][0-9]:[0-6][0-9]\.[0-9]{3}) (.*)$)");
    TraceFile out;
    std::string line;
    bool first = true;
    while (std::getline(in, line)) {
        if (first) {
            out.header = line;
            first = false;
            continue;
        }
        std::smatch m;
        if (std::regex_match(line, m, kTimed)) {
            out.lines.push_back("T " + m[2].str());
        } else {
            out.badTimes.push_back(line);
        }
    }
    return out;
}

inline TraceFile ReadTrace(const std::string &path) {
    std::ifstream in(path);
    return ParseTrace(in);
}

}  // namespace tracetest
