// The goods list view: rows from the goods file under two fixed rows. What opening a row does is
// the main window's (TMainWin::OpenSelectedRow).
#pragma once

#include <QString>
#include <cstdint>
#include <string>

#include "store/goods_file.h"

class TMyList;

// The row of one record, in Windows-1251 as the file holds the name:
// "%4d  %-25s %9lu %12.3f" (code, name, price, quantity) and " %2d %2d %-13s" (section, group,
// barcode). A count shows without ".000"; a weight keeps it.
std::string FormatGoodsRow(const GoodsRecord &record);
QString GoodsRowText(const GoodsRecord &record);

// Adds the record's row at its sorted place with the position as its data; returns its index.
int AddGoodsRow(TMyList &list, const GoodsRecord &record, int32_t position);

// Empties the list and fills it from the goods file (creating the file when it is missing),
// then the two fixed rows on top; selects row 0, or the row whose data is `select` (the last
// such row: for position 0 the goods row beats the two fixed rows). NoGoodsPosition selects
// row 0.
void LoadGoods(TMyList &list, int32_t select);
