// The CSV columns of a goods record, in the order export writes them.
#pragma once

#include <cstddef>

enum Column { ColCode, ColName, ColPrice, ColQuantity, ColPiece, ColSection, ColGroup, ColBarcode };
constexpr const char *kColumns[] = {"code",  "name",    "price", "quantity",
                                    "piece", "section", "group", "barcode"};
constexpr size_t kColumnCount = sizeof kColumns / sizeof kColumns[0];
