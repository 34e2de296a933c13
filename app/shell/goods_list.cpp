#include "shell/goods_list.h"

#include <kkmplatform.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "resources/resources.h"
#include "shell/my_list.h"
#include "store/ansi_text.h"
#include "store/c_locale.h"

namespace {

// The text AnsiToQString gives, in UTF-8 and without the QString: each Windows-1251 byte's UTF-8
// form, taken once from the platform's conversion. Ends at a zero byte, as that does.
void AnsiToUtf8(const std::string &ansi, std::string &utf8) {
    struct Table {
        char bytes[256][4];
        uint8_t size[256];
    };
    static const Table table = [] {
        Table t{};
        for (int b = 1; b < 256; ++b) {
            const char in = static_cast<char>(b);
            char out[8];
            const size_t n = kkm_ansi_to_utf8(&in, 1, out, sizeof out);
            t.size[b] = static_cast<uint8_t>(std::min<size_t>(n, sizeof t.bytes[b]));
            std::memcpy(t.bytes[b], out, t.size[b]);
        }
        return t;
    }();
    utf8.clear();
    for (const char c : ansi) {
        const auto b = static_cast<unsigned char>(c);
        if (b == 0) break;
        utf8.append(table.bytes[b], table.size[b]);
    }
}

}  // namespace

std::string FormatGoodsRow(const GoodsRecord &record) {
    const std::string name = GoodsName(record);
    const std::string barcode = GoodsBarcode(record);
    const double quantity =
        record.pieceGoods ? static_cast<double>(record.quantity) : record.quantity / 1000.0;
    std::string row = FormatC("%4d  %-25s %9lu %12.3f", static_cast<int>(record.code), name.c_str(),
                              static_cast<unsigned long>(record.price), quantity);
    static constexpr char kNoFraction[] = ".000";
    if (record.pieceGoods && row.size() >= 4 && row.compare(row.size() - 4, 4, kNoFraction) == 0)
        row.replace(row.size() - 4, 4, "    ");
    row += FormatC(" %2d %2d %-13s", static_cast<int>(record.section),
                   static_cast<int>(record.group), barcode.c_str());
    return row;
}

QString GoodsRowText(const GoodsRecord &record) {
    return AnsiToQString(FormatGoodsRow(record));
}

int AddGoodsRow(TMyList &list, const GoodsRecord &record, int32_t position) {
    const int index = list.AddString(GoodsRowText(record));
    list.SetItemData(index, position);
    return index;
}

void LoadGoods(TMyList &list, int32_t select) {
    list.setUpdatesEnabled(false);
    list.ClearList();
    RowTexts rows;
    errno = 0;
    if (GoodsFile file = OpenGoodsFile("rb")) {
        if (std::fseek(file.get(), 0, SEEK_END) == 0) {
            const long size = std::ftell(file.get());
            if (size > 0) rows.Reserve(static_cast<size_t>(size) / GoodsRecordSize);
        }
        std::rewind(file.get());
        std::string utf8;
        ScanGoodsFile(file.get(), [&](const GoodsRecord &record, int32_t position) {
            AnsiToUtf8(FormatGoodsRow(record), utf8);
            rows.Add(utf8, position);
            return true;
        });
    } else if (errno == ENOENT) {
        CreateGoodsFile();
    }
    // Every goods row where AddGoodsRow would put it, placed in one step.
    list.AddStrings(std::move(rows));
    list.InsertString(QString::fromUtf8(res::LoadString(res::IdsNewGoodsRow)), 0);
    list.SetItemData(0, 0);
    list.InsertString(QString::fromUtf8(res::LoadString(res::IdsConnectRow)), 0);
    list.SetItemData(1, 0);
    list.SetSelIndex(0);
    // The walk goes on after a match: for position 0 the goods row beats the two fixed rows.
    for (int i = 0; i < list.GetCount(); ++i) {
        if (list.GetItemData(i) == select) list.SetSelIndex(i);
    }
    list.setUpdatesEnabled(true);
}
