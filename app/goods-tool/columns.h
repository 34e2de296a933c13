// The CSV columns of a goods record, in the order export writes them, each with its names: the
// plain form's (for programs), the main window's header word (for a Russian spreadsheet), and
// the other words a shop's own table heads it with: the entry dialog's labels and the common
// ones. Import knows a column by any of them; export writes the first two.
#pragma once

#include <cstddef>

enum Column { ColCode, ColName, ColPrice, ColQuantity, ColPiece, ColSection, ColGroup, ColBarcode };

constexpr size_t kColumnSynonyms = 2;

struct ColumnNames {
    const char *plain;
    const char *russian;                  // UTF-8
    const char *others[kColumnSynonyms];  // UTF-8; nullptr where there are fewer
};

constexpr ColumnNames kColumns[] = {
    {"code", "Номер", {"N", "Код"}}, {"name", "Наименование товара", {}},
    {"price", "Цена", {}},           {"quantity", "Количество", {"Кол-во"}},
    {"piece", "Штучный", {}},        {"section", "Сек", {"Секция"}},
    {"group", "Гр", {"Группа"}},     {"barcode", "Штрих-код", {"Штрихкод"}},
};
constexpr size_t kColumnCount = sizeof kColumns / sizeof kColumns[0];

// A row may leave this column out: the quantity then tells the kind, as in the entry dialog.
constexpr Column kOptionalColumn = ColPiece;
