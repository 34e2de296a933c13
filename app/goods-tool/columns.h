// The CSV columns of a goods record, in the order export writes them, each with its two names:
// the plain form's (for programs) and the main window's header word (for a Russian spreadsheet).
// Import knows a column by either.
#pragma once

#include <cstddef>

enum Column { ColCode, ColName, ColPrice, ColQuantity, ColPiece, ColSection, ColGroup, ColBarcode };

struct ColumnNames {
    const char *plain;
    const char *russian;  // UTF-8
};

constexpr ColumnNames kColumns[] = {
    {"code", "Номер"},    {"name", "Наименование товара"},
    {"price", "Цена"},    {"quantity", "Количество"},
    {"piece", "Штучный"}, {"section", "Сек"},
    {"group", "Гр"},      {"barcode", "Штрих-код"},
};
constexpr size_t kColumnCount = sizeof kColumns / sizeof kColumns[0];
