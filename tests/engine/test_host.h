// A host window for the link: records every LinkNotify and answers from a small catalogue, as
// the catalogue program does.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "kkmlink.h"
#include "kkmplatform.h"

namespace enginetest {

// One catalogue entry; its item code is the key of the map that holds it.
struct Goods {
    std::string name;     // Windows-1251, at most 24 bytes
    std::string barcode;  // at most 13 characters
    uint32_t price = 0;
    uint32_t quantity = 0;
    bool piece = false;
    uint8_t group = 0;
    uint8_t section = 0;
};

// One notification as it arrived.
struct Note {
    // Fields that do not belong to the code keep their zero or empty defaults.
    uint32_t code = 0;
    uint32_t phase = 0, item = 0;  // NotifyProgress, NotifyTransferFailed
    uint32_t lineState = 0;        // NotifyLineState, NotifyLineDetail: a KKM_LINE_ value
    // Copied before the answer is written, so a query block still shows what the link asked.
    std::vector<uint8_t> block;    // codes 1 to 8 and 12: the block on entry
    // "P1/4" for progress, "F1/4" for a failed transfer, else the code
    std::string Text() const {
        if (code == NotifyProgress || code == NotifyTransferFailed) {
            return (code == NotifyProgress ? "P" : "F") + std::to_string(phase) + "/" +
                   std::to_string(item);
        }
        return std::to_string(code);
    }
};

// Each byte is widened to unsigned before the shift, so a high top byte cannot run into a sign
// bit. Bytes 39 30 00 00 give 0x3039, which is 12345.
inline uint32_t Le32(const uint8_t *p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
// The inverse of Le32: 2500 is 0x9C4 and is stored as C4 09 00 00.
inline void PutLe32(uint8_t *p, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        p[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

// "Хлеб", "Молоко" and a name of exactly 24 characters, in Windows-1251.
inline std::map<int32_t, Goods> SmallCatalogue() {
    // Code 300 does not fit in one byte (0x12C), so a lookup that drops the upper byte of a code
    // would miss it.
    return {
        {1, {"\xD5\xEB\xE5\xE1", "4600000000011", 2500, 1000, true, 1, 2}},
        {7, {"\xCC\xEE\xEB\xEE\xEA\xEE", "46007", 6990, 2500, false, 3, 1}},
        {300, {"ABCDEFGHIJKLMNOPQRSTUVWX", "", 100, 7, true, 0, 9}},
    };
}

// Each notification goes from the window to Proc, then to Serve, which records it and writes any
// answer into the link's own block. Tests steer the answers through catalogue, answerFor and
// during, and read the outcome from notes and answered.
class TestHost {
  public:
    std::map<int32_t, Goods> catalogue = SmallCatalogue();
    // Takes precedence over the catalogue. The notification is still recorded, but the block is
    // left as it came, so a fixed 1 to a query returns no goods data.
    std::map<uint32_t, int32_t> answerFor;  // a fixed answer for a code, instead of the catalogue
    std::vector<Note> notes;
    // NotifyRegisterAnswered's numbers, kept apart: most tests are about the other codes.
    std::vector<uint32_t> answered;
    // Called at the end of every notification, inside the link's call.
    void (*during)(TestHost &, uint32_t code) = nullptr;

    KkmWindow window = 0;

    // The window keeps this object's address as its context, which is why the host cannot be
    // copied and destroys the window when it goes.
    TestHost() { window = kkm_create_window(&TestHost::Proc, this); }
    ~TestHost() { kkm_destroy_window(window); }
    TestHost(const TestHost &) = delete;
    TestHost &operator=(const TestHost &) = delete;

    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const Note &n : notes) {
            out.push_back(n.Text());
        }
        return out;
    }
    std::vector<Note> Of(uint32_t code) const {
        std::vector<Note> out;
        for (const Note &n : notes) {
            if (n.code == code) {
                out.push_back(n);
            }
        }
        return out;
    }

  private:
    // The answer is settled before the during hook runs, so a hook that changes the catalogue
    // affects later notifications, not the current one. Messages other than KKM_LINK_NOTIFY get 0
    // and leave no record.
    static int32_t Proc(void *context, uint32_t message, uint32_t wParam, intptr_t lParam) {
        if (message != KKM_LINK_NOTIFY) {
            return 0;
        }
        auto *self = static_cast<TestHost *>(context);
        const int32_t answer = self->Serve(wParam, lParam);
        if (self->during != nullptr) {
            self->during(*self, wParam);
        }
        return answer;
    }

    // The pointer leads into the map, so it must not be kept past a change that erases the entry.
    const Goods *Find(int32_t code) const {
        auto it = catalogue.find(code);
        return it == catalogue.end() ? nullptr : &it->second;
    }

    // Clearing the block also wipes the item code the link put at its start, so the lookup has to
    // come first, as it does in Serve. The zeros pad a short barcode; one of 13 characters fills
    // the field with no terminator of its own.
    static void FillGoods(const Goods &g, uint8_t *block) {
        std::memset(block, 0, KKM_GT_SIZE);
        std::memcpy(block + KKM_GT_BARCODE, g.barcode.data(),
                    std::min<size_t>(g.barcode.size(), 13));
        PutLe32(block + KKM_GT_PRICE, g.price);
        PutLe32(block + KKM_GT_QUANTITY, g.quantity);
        block[KKM_GT_FLAGS] = g.piece ? KKM_GT_PIECE_GOODS : 0;
        block[KKM_GT_GROUP] = g.group;
        block[KKM_GT_SECTION] = g.section;
    }

    int32_t Serve(uint32_t code, intptr_t lParam) {
        // Returns before the recording and before answerFor, so neither notes nor a fixed answer
        // is involved for this code.
        if (code == NotifyRegisterAnswered) {
            answered.push_back(static_cast<uint32_t>(lParam));
            return 0;  // as a host that does not know it
        }
        Note note;
        note.code = code;
        // Only a real address for the codes that carry a block. For progress and line codes lParam
        // is a plain number, and the pointer must not be followed.
        auto *block = reinterpret_cast<uint8_t *>(lParam);
        if (code == NotifyProgress || code == NotifyTransferFailed) {
            note.phase = KKM_PROGRESS_PHASE(lParam);
            note.item = KKM_PROGRESS_ITEM(lParam);
        } else if (code == NotifyLineState || code == NotifyLineDetail) {
            note.lineState = static_cast<uint32_t>(lParam);
        } else if ((code >= NotifyGoodsQuery && code <= NotifyBaseItem) ||
                   code == NotifyItemLoaded) {
            note.block.assign(block, block + KKM_LINK_BLOCK_SIZE);
        }
        notes.push_back(note);
        // Stands after the recording and before the switch, so a forced answer still leaves its
        // note.
        if (auto fixed = answerFor.find(code); fixed != answerFor.end()) {
            return fixed->second;
        }
        switch (code) {
            case NotifyGoodsQuery:
            case NotifyLoadGoods:
                if (const Goods *g = Find(static_cast<int32_t>(Le32(block)))) {
                    FillGoods(*g, block);
                    return 1;
                }
                return 0;
            case NotifyNameQuery:
            case NotifyLoadName:
                if (const Goods *g = Find(static_cast<int32_t>(Le32(block)))) {
                    // Clears 25 bytes and copies at most 24, so even the 24-character name of item
                    // 300 ends in a zero.
                    std::memset(block, 0, 25);
                    std::memcpy(block, g->name.data(), std::min<size_t>(g->name.size(), 24));
                    return 1;
                }
                return 0;
            case NotifyBarcodeQuery:
                // Walks the codes in ascending order, so the lowest code wins if two entries share
                // a barcode.
                for (const auto &[c, g] : catalogue) {
                    const char *key = reinterpret_cast<const char *>(block);
                    // The key ends at the first zero byte or after 13 characters. With "46007" in
                    // the block item 7 matches, and its code then overwrites the first four
                    // characters as 07 00 00 00.
                    if (g.barcode == std::string(key, std::find(key, key + 13, '\0'))) {
                        PutLe32(block, static_cast<uint32_t>(c));
                        return 1;
                    }
                }
                return 0;
            // Reports and progress are simply accepted; their content is left to the notes.
            case NotifyItemReport:
            case NotifyShortReport:
            case NotifyBaseItem:
            case NotifyProgress:
                return 1;
            default:
                return 0;
        }
    }
};

}  // namespace enginetest
