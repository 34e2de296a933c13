// Fuzzes the goods file reader with arbitrary file contents: the sequential scan over a stream,
// the lookups by code and by barcode over a real file beside the "program", and the list row and
// display text of every record read. A file holds whatever a register sent or a disk left, so no
// record may make a reader read, write or format outside its fields.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "shell/goods_list.h"
#include "store/ansi_text.h"
#include "store/goods_file.h"

namespace {

using fuzz_support::Require;

// What the reader must make of record k of the image.
GoodsRecord Expected(const uint8_t *image, size_t k) {
    uint8_t bytes[GoodsRecordSize];
    std::memcpy(bytes, image + k * GoodsRecordSize, GoodsRecordSize);
    return DecodeGoodsRecord(bytes);
}

bool SameRecord(const GoodsRecord &a, const GoodsRecord &b) {
    uint8_t x[GoodsRecordSize];
    uint8_t y[GoodsRecordSize];
    EncodeGoodsRecord(a, x);
    EncodeGoodsRecord(b, y);
    return std::memcmp(x, y, GoodsRecordSize) == 0;
}

void CheckRecord(const GoodsRecord &r, const uint8_t *bytes) {
    // The record keeps every byte of the file: encoding it again gives the same 55 bytes.
    uint8_t again[GoodsRecordSize];
    EncodeGoodsRecord(r, again);
    Require(std::memcmp(again, bytes, GoodsRecordSize) == 0);

    const std::string name = GoodsName(r);
    const std::string barcode = GoodsBarcode(r);
    Require(name.size() <= GoodsNameChars && name.find('\0') == std::string::npos);
    Require(barcode.size() <= GoodsBarcodeChars && barcode.find('\0') == std::string::npos);

    const std::string row = FormatGoodsRow(r);
    Require(row.find(name) != std::string::npos);
    const QString text = GoodsRowText(r);
    Require(!text.isEmpty());
    // What the entry dialog would write back of the shown name fits the field.
    Require(QStringToAnsi(AnsiToQString(name), GoodsNameChars).size() <= GoodsNameChars);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    fuzz_support::UseTemporaryProgramDir("/tmp/fuzz_goods_XXXXXX");
    return 0;
}

// Input: a 16-bit code and a 13-byte barcode to look for, then the file's bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    constexpr size_t kKeys = 2 + 14;
    if (size < kKeys) return 0;
    const int32_t code = static_cast<int16_t>(data[0] | data[1] << 8);
    char key[14];
    std::memcpy(key, data + 2, 13);
    key[13] = '\0';
    const uint8_t *image = data + kKeys;
    const size_t imageSize = size - kKeys;
    const size_t whole = imageSize / GoodsRecordSize;

    // The scan over a stream: exactly the whole records, in order, the tail never a record.
    {
        std::vector<uint8_t> copy(image, image + imageSize);
        std::FILE *stream =
            copy.empty() ? std::tmpfile() : fmemopen(copy.data(), copy.size(), "rb");
        Require(stream != nullptr);
        size_t seen = 0;
        const int32_t end = ScanGoodsFile(stream, [&](const GoodsRecord &r, int32_t at) {
            Require(at == static_cast<int32_t>(seen * GoodsRecordSize));
            Require(seen < whole);
            CheckRecord(r, image + seen * GoodsRecordSize);
            ++seen;
            return true;
        });
        Require(seen == whole);
        Require(end == static_cast<int32_t>(whole * GoodsRecordSize));

        // Reads by position: record starts give their record, anything else nothing whole.
        const int32_t positions[] = {0,   static_cast<int32_t>(GoodsRecordSize),
                                     end, end - static_cast<int32_t>(GoodsRecordSize),
                                     -1,  code};
        for (int32_t at : positions) {
            GoodsRecord r;
            const bool ok = ReadGoodsRecordAt(stream, at, r);
            const bool inside = at >= 0 && static_cast<size_t>(at) + GoodsRecordSize <= imageSize;
            Require(ok == inside);
        }
        std::fclose(stream);
    }

    // The lookups over the real file: the first match in file order, or none.
    fuzz_support::WriteGoodsFile(image, imageSize);
    long byCode = -1;
    long byBarcode = -1;
    for (size_t k = 0; k < whole; ++k) {
        const GoodsRecord r = Expected(image, k);
        if (byCode < 0 && r.code == code) byCode = static_cast<long>(k);
        if (byBarcode < 0) {
            const std::string have = GoodsBarcode(r);
            const std::string want(key, strnlen(key, 13));
            bool same = have.size() == want.size();
            for (size_t i = 0; same && i < want.size(); ++i) {
                auto fold = [](unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; };
                same = fold(static_cast<unsigned char>(have[i])) ==
                       fold(static_cast<unsigned char>(want[i]));
            }
            if (same) byBarcode = static_cast<long>(k);
        }
    }
    GoodsRecord found;
    int32_t at = -2;
    const bool codeFound = FindGoodsByCode(code, found, &at);
    Require(codeFound == (byCode >= 0));
    if (codeFound) {
        Require(at == static_cast<int32_t>(byCode * GoodsRecordSize));
        Require(SameRecord(found, Expected(image, static_cast<size_t>(byCode))));
    }
    at = -2;
    const bool barcodeFound = FindGoodsByBarcode(key, found, &at);
    Require(barcodeFound == (byBarcode >= 0));
    if (barcodeFound) {
        Require(at == static_cast<int32_t>(byBarcode * GoodsRecordSize));
        Require(SameRecord(found, Expected(image, static_cast<size_t>(byBarcode))));
    }
    return 0;
}
