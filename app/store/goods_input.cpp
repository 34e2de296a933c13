#include "store/goods_input.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "store/c_locale.h"

namespace {

bool IsBlank(char c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// True when the whole text has the decimal form strtod reads.
bool DecimalForm(const std::string &s) {
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    size_t digits = 0;
    while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
    if (i < s.size() && s[i] == '.') {
        ++i;
        while (i < s.size() && IsDigit(s[i])) ++i, ++digits;
    }
    if (digits == 0) return false;
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        size_t j = i + 1;
        if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
        if (j < s.size() && IsDigit(s[j])) {
            while (j < s.size() && IsDigit(s[j])) ++j;
            i = j;
        }
    }
    return i == s.size();
}

std::optional<int32_t> WholeIn(const std::string &text, int32_t low, int32_t high) {
    double value = 0;
    int32_t whole = 0;
    if (!NumberTest(text, &value) || !WholeInt32(value, &whole)) return std::nullopt;
    if (whole < low || whole > high) return std::nullopt;
    return whole;
}

}  // namespace

bool NumberTest(const std::string &text, double *value) {
    if (text.empty() || !DecimalForm(text)) return false;
    char *end = nullptr;
    const double v = StrtodC(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(v)) return false;
    *value = v;
    return true;
}

bool WholeInt32(double value, int32_t *whole) {
    // Outside this open range the conversion to int32_t is undefined.
    if (!(value > -2147483649.0 && value < 2147483648.0)) return false;
    const auto truncated = static_cast<int32_t>(value);
    if (static_cast<double>(truncated) != value) return false;
    *whole = truncated;
    return true;
}

std::optional<int16_t> ParseGoodsCode(const std::string &text) {
    if (auto v = WholeIn(text, 0, INT16_MAX)) return static_cast<int16_t>(*v);
    return std::nullopt;
}

std::optional<uint32_t> ParseGoodsPrice(const std::string &text) {
    if (auto v = WholeIn(text, 0, INT32_MAX)) return static_cast<uint32_t>(*v);
    return std::nullopt;
}

std::optional<GoodsQuantity> ParseGoodsQuantity(const std::string &text) {
    double value = 0;
    if (!NumberTest(text, &value) || value < 0) return std::nullopt;
    int32_t whole = 0;
    // A point marks a weight even when the value is whole, so "2.000" shown for a weight item
    // reads back as a weight.
    if (text.find('.') == std::string::npos && WholeInt32(value, &whole))
        return GoodsQuantity{static_cast<uint32_t>(whole), 1};
    double thousandths = value * 1000.0;
    // Three decimals rarely multiply out exactly ("1.001" gives 1000.9999999999999): snap to
    // the nearest whole number within a few units of rounding; "0.0005" (0.5) stays a fraction.
    const double nearest = std::nearbyint(thousandths);
    if (std::fabs(thousandths - nearest) <= 8 * DBL_EPSILON * std::max(1.0, std::fabs(thousandths)))
        thousandths = nearest;
    if (!WholeInt32(thousandths, &whole) || whole < 0) return std::nullopt;
    return GoodsQuantity{static_cast<uint32_t>(whole), 0};
}

std::optional<int16_t> ParseGoodsSection(const std::string &text) {
    if (auto v = WholeIn(text, 0, 16)) return static_cast<int16_t>(*v);
    return std::nullopt;
}

std::optional<int16_t> ParseGoodsGroup(const std::string &text) {
    if (auto v = WholeIn(text, 0, 99)) return static_cast<int16_t>(*v);
    return std::nullopt;
}

QString TrimGoodsName(const QString &name) {
    qsizetype n = name.size();
    while (n > 1 && name[n - 1] == QLatin1Char(' ')) --n;
    return name.left(n);
}
