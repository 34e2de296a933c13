// Helpers shared by the codec tests: byte strings and buffers of exactly their size, so that a
// sanitizer build catches any read past the bytes a function was given.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

namespace kkmtest {

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

inline Bytes Fill(size_t n, uint8_t value) {
    return Bytes(n, value);
}

inline Bytes Text(const char *s) {
    return Bytes(reinterpret_cast<const uint8_t *>(s),
                 reinterpret_cast<const uint8_t *>(s) + std::strlen(s));
}

inline std::string Hex(const uint8_t *p, size_t n) {
    std::string s;
    char cell[4];
    for (size_t i = 0; i < n; ++i) {
        std::snprintf(cell, sizeof cell, "%02X ", p[i]);
        s += cell;
    }
    if (!s.empty()) s.pop_back();
    return s;
}

inline std::string Hex(const Bytes &b) {
    return Hex(b.data(), b.size());
}

// A heap copy of exactly `count` bytes of `bytes` (fewer when it is shorter): nothing readable
// lies behind it.
class Exact {
  public:
    Exact(const Bytes &bytes, size_t count) : size_(count), data_(new uint8_t[count]) {
        const size_t copied = count < bytes.size() ? count : bytes.size();
        if (copied != 0) std::memcpy(data_.get(), bytes.data(), copied);
        if (count > copied) std::memset(data_.get() + copied, 0, count - copied);
    }
    explicit Exact(const Bytes &bytes) : Exact(bytes, bytes.size()) {}

    uint8_t *data() { return data_.get(); }
    size_t size() const { return size_; }
    Bytes bytes() const { return Bytes(data_.get(), data_.get() + size_); }

  private:
    size_t size_;
    std::unique_ptr<uint8_t[]> data_;
};

}  // namespace kkmtest
