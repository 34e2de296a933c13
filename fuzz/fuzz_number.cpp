// Fuzzes the goods entry dialog's field rules with arbitrary typed text: the number test, held
// against the C library's decimal conversion, and each field's rule, whose results must lie in
// the ranges the goods file and the registers take (a quantity with a point or a decimal comma).
// The name trimming gets the same text.
#include <QString>
#include <clocale>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "store/goods_input.h"

namespace {

void Require(bool condition) {
    if (!condition) __builtin_trap();
}

bool IsBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// strtod would read these as numbers; the dialog takes only the decimal form.
bool NonDecimalForm(const std::string &text) {
    size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X'))
        return true;
    return i < text.size() &&
           (text[i] == 'i' || text[i] == 'I' || text[i] == 'n' || text[i] == 'N');
}

void CheckNumberTest(const std::string &text) {
    double value = -12345.0;
    const bool ok = NumberTest(text, &value);
    char *end = nullptr;
    const double want = std::strtod(text.c_str(), &end);
    const bool whole = end == text.c_str() + text.size() && end != text.c_str();
    if (ok) {
        Require(!text.empty() && whole && std::isfinite(value) && value == want);
        Require(!IsBlank(text.back()));
    } else {
        Require(value == -12345.0);  // a refused text leaves the value alone
        // The only texts strtod reads whole and the test refuses: not finite, or not decimal.
        if (whole && !text.empty()) Require(!std::isfinite(want) || NonDecimalForm(text));
    }
}

// A quantity may be typed with a decimal comma: a text without a point reads with its commas
// as points, and a text with both marks is no number.
bool QuantityNumber(const std::string &text, double *value) {
    std::string point = text;
    if (text.find('.') == std::string::npos) {
        for (char &c : point)
            if (c == ',') c = '.';
    } else if (text.find(',') != std::string::npos) {
        return false;
    }
    return NumberTest(point, value);
}

bool WholeIn(double value, double high) {
    return value >= 0 && value <= high && value == std::trunc(value);
}

void CheckQuantity(const std::string &text) {
    double value = 0;
    const bool number = QuantityNumber(text, &value) && value >= 0;
    // Typed without a decimal mark: a count of pieces when whole.
    const bool plain = text.find_first_of(".,") == std::string::npos;
    const auto weight = ParseGoodsWeight(text);
    if (weight) {
        Require(number && *weight <= 2147483647u);
        // Thousandths of the value, to within the rounding of the multiplication.
        const double thousandths = value * 1000.0;
        Require(std::fabs(thousandths - *weight) <= 1e-6 * std::fmax(1.0, thousandths));
    } else if (number) {
        Require(!WholeIn(value * 1000.0, 2147483647.0));  // exact whole thousandths are taken
    }
    const auto q = ParseGoodsQuantity(text);
    if (!q) {
        Require(!weight);
        Require(!(number && plain && WholeIn(value, 2147483647.0)));  // a whole count is taken
        return;
    }
    Require(number && q->quantity <= 2147483647u);
    if (q->pieceGoods == 1) {
        Require(plain && static_cast<double>(q->quantity) == value);
    } else {
        Require(q->pieceGoods == 0 && weight && q->quantity == *weight);
        Require(!(plain && WholeIn(value, 2147483647.0)));
    }
}

void CheckFields(const std::string &text) {
    double value = 0;
    const bool number = NumberTest(text, &value);

    if (auto code = ParseGoodsCode(text)) {
        Require(number && *code >= 0 && static_cast<double>(*code) == value);
    } else if (number && WholeIn(value, 32767)) {
        Require(false);  // a whole code in range must be taken
    }
    // A price takes no comma: "1,000" might be a thousand as well as one.
    if (auto price = ParseGoodsPrice(text)) {
        Require(number && *price <= 2147483647u && static_cast<double>(*price) == value);
    } else if (number && WholeIn(value, 2147483647.0)) {
        Require(false);  // a whole price in range must be taken
    }
    CheckQuantity(text);
    if (auto s = ParseGoodsSection(text)) Require(number && *s >= 0 && *s <= 16 && *s == value);
    if (auto g = ParseGoodsGroup(text)) Require(number && *g >= 0 && *g <= 99 && *g == value);
}

void CheckTrim(const std::string &text) {
    const QString name = QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
    const QString trimmed = TrimGoodsName(name);
    Require(name.startsWith(trimmed));
    Require(name.isEmpty() == trimmed.isEmpty());
    if (trimmed.size() > 1) Require(trimmed.back() != QLatin1Char(' '));
    for (qsizetype i = trimmed.size(); i < name.size(); ++i) Require(name[i] == QLatin1Char(' '));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    std::setlocale(LC_ALL, "C");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // A field holds at most 99 characters, as the dialog reads it.
    if (size > 99) size = 99;
    const std::string text(reinterpret_cast<const char *>(data), size);
    CheckNumberTest(text);
    CheckFields(text);
    CheckTrim(text);
    return 0;
}
