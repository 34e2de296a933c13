// check: what in a goods file the entry dialog would not have written.
#include <cstdint>
#include <map>

#include "goods-tool/command.h"
#include "goods-tool/goods_tool.h"
#include "store/goods_file.h"

namespace {

int Check(const GoodsArgs &args, std::ostream &out, std::ostream &err) {
    const std::string &goods = args.positional[0];
    GoodsContents contents;
    if (!ReadGoods(goods, &contents, err)) return GoodsToolFailed;
    std::vector<std::string> findings;
    std::map<int16_t, size_t> first;  // code → the record that the lookups find
    const auto outside = [](const char *what, long long value, const char *range) {
        return std::string(what) + ": " + std::to_string(value) + " is outside " + range;
    };
    for (size_t i = 0; i < contents.records.size(); ++i) {
        const GoodsRecord &r = contents.records[i];
        const std::string at = goods + ": record " + std::to_string(i + 1) + " at byte " +
                               std::to_string(i * GoodsRecordSize) + ": ";
        const auto find = [&](const std::string &what) { findings.push_back(at + what); };
        if (r.code < 0) find(outside("code", r.code, "0 to 32767"));
        const auto [where, added] = first.emplace(r.code, i);
        if (!added)
            find("code: " + std::to_string(r.code) + " is also the code of record " +
                 std::to_string(where->second + 1) + ", which the lookups find");
        if (r.name[GoodsNameChars] != '\0') find("name: no zero after its 24 characters");
        if (r.price > INT32_MAX) find(outside("price", r.price, "0 to 2147483647"));
        if (r.quantity > INT32_MAX)
            find(outside(r.pieceGoods ? "quantity" : "quantity (thousandths)", r.quantity,
                         "0 to 2147483647"));
        if (r.pieceGoods > 1) find(outside("piece", r.pieceGoods, "0 and 1"));
        if (r.section < 0 || r.section > 16) find(outside("section", r.section, "0 to 16"));
        if (r.group < 0 || r.group > 99) find(outside("group", r.group, "0 to 99"));
        if (r.barcode[GoodsBarcodeChars] != '\0') find("barcode: no zero after its 13 characters");
    }
    if (contents.size > contents.wholeEnd) findings.push_back(Tail(goods, contents));
    for (const std::string &f : findings) out << f << "\n";
    out << goods << ": " << contents.records.size() << " records, "
        << (findings.empty() ? "no problems" : std::to_string(findings.size()) + " problems")
        << "\n";
    return findings.empty() ? GoodsToolOk : GoodsToolBadData;
}

}  // namespace

const GoodsCommand kCheckCommand = {
    "check",
    "GOODS_FILE",
    "report what is wrong in a goods file",
    "Reports on standard output, one line each, what the entry dialog would not have written:\n"
    "bytes at the end that are not a whole record, codes that more than one record has (the\n"
    "register's lookups find the first), and values outside the dialog's ranges (code 0 to\n"
    "32767, price and quantity 0 to 2147483647, section 0 to 16, group 0 to 99, piece 0 or 1,\n"
    "name and barcode ended by a zero). Exit status 1 when it found any.\n",
    {},
    1,
    "one goods file is needed",
    Check,
};
