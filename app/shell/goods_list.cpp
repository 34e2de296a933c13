#include "shell/goods_list.h"

#include "resources/resources.h"
#include "shell/my_list.h"
#include "store/ansi_text.h"
#include "store/c_locale.h"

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
    std::string utf8;
    // A file that can be neither read nor created shows only the two fixed rows.
    ReadGoodsFile([&](size_t records) { rows.Reserve(records); },
                  [&](const GoodsRecord &record, int32_t position) {
                      AnsiToUtf8(FormatGoodsRow(record), utf8);
                      rows.Add(utf8, position);
                      return true;
                  });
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
