// The register's base and the goods file of the PC program.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "kvantor_sim.h"
#include "wire.h"

namespace kvsim {

namespace {

// Holds the register's items in memory and converts them to and from the goods file. Loading runs
// from ReadGoodsFile through ParseGoodsRecords, and BaseFromRecords then places each accepted
// record with Item::Make; saving goes from RecordsFromBase to WriteGoodsFile, which encodes one
// record at a time. An item's goods block keeps its fields at fixed offsets, so Make, the
// accessors and the loads from the line must agree on them. Text may fill its whole field without
// a closing zero, so lengths are taken with a limit.
size_t BoundedLength(const uint8_t *p, size_t max) {
    size_t n = 0;
    while (n < max && p[n] != 0) ++n;
    return n;
}

// UTF-8 to Windows-1251 for the letters of the built-in sample (Cyrillic and ASCII); the sample
// is fixed, so nothing else needs to be covered here.
std::string SampleText(std::string_view utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size();) {
        const auto c = static_cast<uint8_t>(utf8[i]);
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
            ++i;
            continue;
        }
        if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            // Five bits come from the lead byte and six from the next: D0 A5 gives 0x425, which is
            // 0x15 past 0x410 and becomes 0xD5.
            const unsigned cp = ((c & 0x1Fu) << 6) | (static_cast<uint8_t>(utf8[i + 1]) & 0x3Fu);
            // The letters from А to я are consecutive in both encodings, so one offset serves
            // them; Ё and ё lie outside that run and need their own cases.
            if (cp >= 0x410 && cp <= 0x44F)
                out.push_back(static_cast<char>(0xC0 + (cp - 0x410)));
            else if (cp == 0x401)
                out.push_back(static_cast<char>(0xA8));
            else if (cp == 0x451)
                out.push_back(static_cast<char>(0xB8));
            else
                out.push_back('?');
            i += 2;
            continue;
        }
        // One question mark for each byte outside the two forms above, so a three-byte character
        // yields three.
        out.push_back('?');
        ++i;
    }
    return out;
}

}  // namespace

bool Item::Set() const {
    // The loaded flags matter as much as the marker: a fresh item is all zeros, which is not 0xFF,
    // and would otherwise count as set.
    return (goodsLoaded && goods[0] != 0xFF) || (nameLoaded && name[0] != 0xFF);
}

std::string Item::Barcode() const {
    return std::string(reinterpret_cast<const char *>(goods), BoundedLength(goods, 13));
}

std::string Item::Name() const {
    return std::string(reinterpret_cast<const char *>(name), BoundedLength(name, 24));
}

uint32_t Item::Price() const {
    return wire::Load32LE(goods + 13);
}
uint32_t Item::Quantity() const {
    return wire::Load32LE(goods + 17);
}

Item Item::Make(std::string_view name1251, std::string_view barcode, uint32_t price,
                uint32_t quantity, bool piece, uint8_t group, uint8_t section) {
    // Starts zeroed, so a short barcode or name is followed by zeros; a 13-digit barcode fills its
    // field and has none.
    Item item;
    item.goodsLoaded = true;
    item.nameLoaded = true;
    std::copy_n(barcode.begin(), std::min<size_t>(barcode.size(), 13), item.goods);
    wire::Store32LE(item.goods + 13, price);
    wire::Store32LE(item.goods + 17, quantity);
    item.goods[21] = piece ? 0x80 : 0;
    item.goods[22] = group;
    item.goods[23] = section;
    std::copy_n(name1251.begin(), std::min<size_t>(name1251.size(), 24), item.name);
    return item;
}

Base EmptyBase() {
    return Base(kItemCount);
}

Base SampleBase() {
    struct Sample {
        int number;
        const char *name;
        const char *barcode;
        uint32_t price;
        uint32_t quantity;  // pieces, or thousandths for goods by weight
        bool piece;
        uint8_t group;
        uint8_t section;
    };
    static const Sample kSamples[] = {
        {1, "Хлеб", "4600000000017", 45, 30, true, 1, 1},
        {2, "Молоко", "4600000000024", 89, 24, true, 2, 1},
        {3, "Сахар", "4600000000031", 95, 50000, false, 3, 2},
        {4, "Масло сливочное", "4600000000048", 180, 12, true, 2, 1},
        {5, "Сыр российский", "4600000000055", 720, 4500, false, 2, 1},
        {6, "Яйца десяток", "4600000000062", 110, 40, true, 4, 1},
        {7, "Колбаса докторская", "4600000000079", 560, 3250, false, 5, 3},
        {8, "Чай чёрный", "4600000000086", 150, 15, true, 6, 2},
    };
    Base base = EmptyBase();
    // The number is used directly as the index, so samples must stay within 0 to 1000; item 0 and
    // those above 8 remain unset.
    for (const Sample &s : kSamples)
        base[s.number] = Item::Make(SampleText(s.name), s.barcode, s.price, s.quantity, s.piece,
                                    s.group, s.section);
    return base;
}

std::vector<GoodsRecord> ParseGoodsRecords(std::span<const uint8_t> bytes) {
    std::vector<GoodsRecord> records;
    const size_t n = bytes.size() / kGoodsRecordSize;
    records.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        const uint8_t *p = bytes.data() + i * kGoodsRecordSize;
        // Fields are read by offset because the file is packed: the 25-byte name puts quantity at
        // 27, where the struct in memory would normally have padding.
        GoodsRecord r;
        // Read as signed, so FFFF becomes -1, which BaseFromRecords skips.
        r.code = static_cast<int16_t>(wire::Load16LE(p + 0));
        std::memcpy(r.name, p + 2, sizeof r.name);
        r.quantity = wire::Load32LE(p + 27);
        r.price = wire::Load32LE(p + 31);
        r.section = static_cast<int16_t>(wire::Load16LE(p + 35));
        r.group = static_cast<int16_t>(wire::Load16LE(p + 37));
        std::memcpy(r.barcode, p + 39, sizeof r.barcode);
        r.pieceGoods = wire::Load16LE(p + 53);
        records.push_back(r);
    }
    return records;
}

void EncodeGoodsRecord(const GoodsRecord &r, uint8_t out[kGoodsRecordSize]) {
    std::memset(out, 0, kGoodsRecordSize);
    // The offsets mirror those in ParseGoodsRecords and must change together with them.
    wire::Store16LE(out + 0, static_cast<uint16_t>(r.code));
    std::memcpy(out + 2, r.name, sizeof r.name);
    wire::Store32LE(out + 27, r.quantity);
    wire::Store32LE(out + 31, r.price);
    wire::Store16LE(out + 35, static_cast<uint16_t>(r.section));
    wire::Store16LE(out + 37, static_cast<uint16_t>(r.group));
    std::memcpy(out + 39, r.barcode, sizeof r.barcode);
    wire::Store16LE(out + 53, r.pieceGoods);
}

bool ReadGoodsFile(const std::string &path, std::vector<GoodsRecord> *records, std::string *error) {
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    std::vector<uint8_t> bytes;
    uint8_t chunk[4096];
    size_t got;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart and
    // must be asked before the file is closed.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        if (error) *error = path + ": read error";
        return false;
    }
    if (records) *records = ParseGoodsRecords(bytes);
    return true;
}

bool WriteGoodsFile(const std::string &path, const std::vector<GoodsRecord> &records,
                    std::string *error) {
    // Opening for writing empties an existing file at once, so its old contents are gone even if a
    // later write fails.
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) {
        if (error) *error = path + ": " + std::strerror(errno);
        return false;
    }
    bool ok = true;
    for (const GoodsRecord &r : records) {
        uint8_t bytes[kGoodsRecordSize];
        EncodeGoodsRecord(r, bytes);
        if (std::fwrite(bytes, 1, sizeof bytes, f) != sizeof bytes) {
            ok = false;
            break;
        }
    }
    // Buffered data may be written out only now, so a full disk can show up here after every
    // fwrite has succeeded. The loop breaks rather than returns so that this close still runs.
    if (std::fclose(f) != 0) ok = false;
    if (!ok && error) *error = path + ": write error";
    return ok;
}

Base BaseFromRecords(const std::vector<GoodsRecord> &records, size_t *skipped) {
    Base base = EmptyBase();
    size_t skip = 0;
    for (const GoodsRecord &r : records) {
        if (r.code < 0 || r.code >= kItemCount) {
            ++skip;
            continue;
        }
        const auto *barcode = reinterpret_cast<const uint8_t *>(r.barcode);
        const auto *name = reinterpret_cast<const uint8_t *>(r.name);
        // At most 24 of the name's 25 bytes fit in an item. Group and section keep their low byte,
        // and any nonzero pieceGoods becomes the flag 0x80.
        base[r.code] = Item::Make(std::string_view(r.name, BoundedLength(name, 24)),
                                  std::string_view(r.barcode, BoundedLength(barcode, 13)), r.price,
                                  r.quantity, r.pieceGoods != 0, static_cast<uint8_t>(r.group),
                                  static_cast<uint8_t>(r.section));
    }
    if (skipped) *skipped = skip;
    return base;
}

std::vector<GoodsRecord> RecordsFromBase(const Base &base) {
    std::vector<GoodsRecord> records;
    for (size_t i = 0; i < base.size() && i < static_cast<size_t>(kItemCount); ++i) {
        const Item &item = base[i];
        if (!item.Set()) continue;
        // The record starts zeroed, and its name and barcode are one byte longer than the item's
        // fields, so even a full 24-byte name ends with a zero.
        GoodsRecord r;
        r.code = static_cast<int16_t>(i);
        if (item.nameLoaded && item.name[0] != 0xFF)
            std::memcpy(r.name, item.name, BoundedLength(item.name, 24));
        // Each part is copied on its own: an item with only a name yields a record with an empty
        // barcode and a zero price.
        if (item.goodsLoaded && item.goods[0] != 0xFF) {
            std::memcpy(r.barcode, item.goods, BoundedLength(item.goods, 13));
            r.price = item.Price();
            r.quantity = item.Quantity();
            r.section = item.Section();
            r.group = item.Group();
            r.pieceGoods = (item.Flags() & 0x80) ? 1 : 0;
        }
        records.push_back(r);
    }
    return records;
}

}  // namespace kvsim
