// Frames as readable lines, names shown in UTF-8.
#include <cstdio>
#include <cstring>

#include "kkmplatform.h"
#include "kvantor_sim.h"
#include "wire.h"

namespace kvsim {

namespace {

// Turns frames and base items into one-line texts. Describe shows noise and frames of the wrong
// length as plain hex, and otherwise picks by command which payload fields to decode. Names and
// goods go through shared helpers that answer "no item" for a block starting with 0xFF. Frames
// carry big-endian numbers and code page 866 names, while DescribeItem reads the base's
// little-endian numbers and Windows-1251 names, so the two format goods separately.
std::string Hex(std::span<const uint8_t> bytes) {
    std::string s;
    char buf[4];
    for (size_t i = 0; i < bytes.size(); ++i) {
        std::snprintf(buf, sizeof buf, i ? " %02X" : "%02X", bytes[i]);
        s += buf;
    }
    return s;
}

// Text bytes shown between quotes; control characters escaped so that a line stays one line.
std::string Quote(const std::string &utf8) {
    std::string s = "\"";
    // Taken as unsigned; where char is signed, the UTF-8 bytes of Cyrillic letters would be
    // negative, pass as below 0x20 and be escaped.
    for (unsigned char c : utf8) {
        // Quotes and backslashes are escaped too, so the closing quote stays unambiguous; a line
        // feed comes out as \x0A.
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            s += buf;
        } else {
            s += static_cast<char>(c);
        }
    }
    return s + "\"";
}

// A 24-byte name field in code page 866 (oem) or Windows-1251.
std::string NameText(const uint8_t *field, bool oem) {
    if (field[0] == 0xFF) return "no item";
    // The conversion works in place, so it is done on a copy and the recorded frame stays as it
    // was.
    uint8_t ansi[24];
    std::memcpy(ansi, field, 24);
    if (oem) wire::NameToAnsi(ansi);
    // Room for three UTF-8 bytes for each of the 24 characters and a closing zero.
    char utf8[24 * 3 + 1];
    kkm_ansi_to_utf8(reinterpret_cast<const char *>(ansi), 24, utf8, sizeof utf8);
    return Quote(utf8);
}

std::string BarcodeText(const uint8_t *field) {
    size_t n = 0;
    while (n < 13 && field[n] != 0) ++n;
    return Quote(std::string(reinterpret_cast<const char *>(field), n));
}

// A GoodsTransfer block in line order.
std::string GoodsText(const uint8_t *g) {
    if (g[0] == 0xFF) return "no item";
    char buf[160];
    std::snprintf(buf, sizeof buf, " price %u qty %u%s group %u section %u",
                  static_cast<unsigned>(wire::Load32BE(g + 13)),
                  static_cast<unsigned>(wire::Load32BE(g + 17)), (g[21] & 0x80) ? " piece" : "",
                  static_cast<unsigned>(g[22]), static_cast<unsigned>(g[23]));
    return "barcode " + BarcodeText(g) + buf;
}

}  // namespace

std::string CommandName(uint8_t command) {
    switch (command) {
        case wire::kPoll:
            return "Poll";
        case wire::kGoodsReply:
            return "GoodsReply";
        case wire::kNameReply:
            return "NameReply";
        case wire::kCodeReply:
            return "CodeReply";
        case wire::kGoodsLoad:
            return "GoodsLoad";
        case wire::kNameLoad:
            return "NameLoad";
        case wire::kBaseRequest:
            return "BaseRequest";
        case wire::kGoodsQuery:
            return "GoodsQuery";
        case wire::kNameQuery:
            return "NameQuery";
        case wire::kItemReport:
            return "ItemReport";
        case wire::kShortReport:
            return "ShortReport";
        case wire::kBarcodeQuery:
            return "BarcodeQuery";
        case wire::kBaseItem:
            return "BaseItem";
        case wire::kAck:
            return "Ack";
        default:
            // An unlisted command keeps its number in the text, so the line still tells which one
            // it was.
            return "Command" + std::to_string(command);
    }
}

std::string DescribeItem(uint32_t number, int index, const Item &item) {
    std::string s = std::to_string(number) + " item " + std::to_string(index);
    if (!item.Set()) return s + " no item";
    char buf[160];
    std::snprintf(buf, sizeof buf, " price %u qty %u%s group %u section %u",
                  static_cast<unsigned>(item.Price()), static_cast<unsigned>(item.Quantity()),
                  (item.Flags() & 0x80) ? " piece" : "", static_cast<unsigned>(item.Group()),
                  static_cast<unsigned>(item.Section()));
    // A part that was not loaded still prints: an item with goods only shows an empty name, one
    // with a name only shows an empty barcode and a zero price.
    return s + " " + NameText(item.name, false) + " barcode " + Quote(item.Barcode()) + buf;
}

std::string Describe(const FrameRecord &frame) {
    // Checked first, since random bytes could happen to look like a frame, and noise has no
    // command to decode.
    if (frame.noise) return "noise " + Hex(frame.bytes);
    const auto &b = frame.bytes;
    // Only a frame of its command's own length is decoded; anything else is shown as bytes.
    if (b.size() < 8 || b[0] != b.size() || wire::FrameLength(b[1]) != b.size())
        return "bytes " + Hex(b);
    std::string s = CommandName(frame.command) + " " + std::to_string(frame.machine);
    // Decoding goes on, so a frame with an injected checksum fault still shows what it carried.
    if (!frame.checksumOk) s += " (bad checksum)";
    // The offsets below rely on the length check above, which ties the frame's size to its
    // command.
    const uint8_t *p = b.data() + 7;
    char buf[160];
    switch (frame.command) {
        case wire::kGoodsReply:
            s += " " + GoodsText(p);
            break;
        case wire::kNameReply:
            s += " name " + NameText(p, true);
            break;
        case wire::kCodeReply:
        case wire::kGoodsQuery:
        case wire::kNameQuery:
            // Shown as signed: a code of FFFFFFFF prints as -1.
            std::snprintf(buf, sizeof buf, " code %d",
                          static_cast<int>(static_cast<int32_t>(wire::Load32BE(p))));
            s += buf;
            break;
        case wire::kGoodsLoad:
            s += " item " + std::to_string(wire::Load16BE(p + 24)) + " " + GoodsText(p);
            break;
        case wire::kNameLoad:
            s += " item " + std::to_string(wire::Load16BE(p + 24)) + " name " + NameText(p, true);
            break;
        case wire::kItemReport:
            // Payload bytes 2 and 3 are not shown. The last three numbers are signed, so FFFFFF9C
            // prints as -100.
            std::snprintf(buf, sizeof buf, " kind 0x%02X section %u code %d price %d qty %d", p[0],
                          static_cast<unsigned>(p[1]),
                          static_cast<int>(static_cast<int32_t>(wire::Load32BE(p + 4))),
                          static_cast<int>(static_cast<int32_t>(wire::Load32BE(p + 8))),
                          static_cast<int>(static_cast<int32_t>(wire::Load32BE(p + 12))));
            s += buf;
            break;
        case wire::kShortReport:
            std::snprintf(buf, sizeof buf, " kind 0x%02X value %u", p[0],
                          static_cast<unsigned>(wire::Load16BE(p + 1)));
            s += buf;
            break;
        case wire::kBarcodeQuery:
            s += " barcode " + BarcodeText(p);
            break;
        case wire::kBaseItem:
            // Offsets as BaseItemFrame lays them out: number at 0, name at 2, goods at 26. Either
            // half can read "no item" on its own.
            s += " item " + std::to_string(wire::Load16BE(p)) + " name " + NameText(p + 2, true) +
                 " " + GoodsText(p + 26);
            break;
        case wire::kPoll:
        case wire::kBaseRequest:
        case wire::kAck:
            break;
        default:
            if (b.size() > 8) s += " payload " + Hex(frame.Payload());
            break;
    }
    return s;
}

}  // namespace kvsim
