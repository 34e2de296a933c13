// The field rules of the goods entry dialog, as pure functions of the typed texts.
#pragma once

#include <QString>
#include <cstdint>
#include <optional>
#include <string>

// The number test: the text is not empty, is a decimal number in the form the standard
// conversion reads (leading blanks, a sign, digits, a point, an exponent; nothing else, so no
// hexadecimal, "inf" or "nan"), the conversion consumes all of it, and the value is finite.
bool NumberTest(const std::string &text, double *value);

// The value is whole: it lies within the signed 32-bit range and equals its truncation.
bool WholeInt32(double value, int32_t *whole);

// Item code: whole, 0 to 32767, so that it fits the record's signed 16-bit field.
std::optional<int16_t> ParseGoodsCode(const std::string &text);
// Price: whole and not negative.
std::optional<uint32_t> ParseGoodsPrice(const std::string &text);

struct GoodsQuantity {
    uint32_t quantity;
    uint16_t pieceGoods;
};
// Quantity: not negative. A whole value typed without a decimal point is a count of pieces;
// otherwise it is a weight, stored in thousandths, which must then be whole.
std::optional<GoodsQuantity> ParseGoodsQuantity(const std::string &text);

// Section 0 to 16 and group 0 to 99, whole.
std::optional<int16_t> ParseGoodsSection(const std::string &text);
std::optional<int16_t> ParseGoodsGroup(const std::string &text);

// Removes trailing blanks but never the first character: blanks only become one blank.
QString TrimGoodsName(const QString &name);
