#include "tool_support.h"

#include <gtest/gtest.h>
#include <kkmplatform.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "goods-tool/goods_tool.h"

namespace goodstest {

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "goods-tool-XXXXXX").string();
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "no temporary folder";
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

bool Exists(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFile(const std::string &path, const std::string &bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

namespace {

void Ansi(const char *utf8, char *field, size_t size) {
    char ansi[64] = {};
    const size_t n = kkm_utf8_to_ansi(utf8, std::strlen(utf8), ansi, sizeof ansi);
    std::memcpy(field, ansi, std::min(n, size - 1));
}

}  // namespace

GoodsRecord Rec(int16_t code, const char *name, uint32_t price, uint32_t quantity,
                uint16_t pieceGoods, int16_t section, int16_t group, const char *barcode) {
    GoodsRecord r;
    r.code = code;
    Ansi(name, r.name, sizeof r.name);
    r.price = price;
    r.quantity = quantity;
    r.pieceGoods = pieceGoods;
    r.section = section;
    r.group = group;
    Ansi(barcode, r.barcode, sizeof r.barcode);
    return r;
}

ToolRun Tool(const std::vector<std::string> &args) {
    std::ostringstream out, err;
    const int status = RunGoodsTool(args, out, err);
    return {status, out.str(), err.str()};
}

}  // namespace goodstest
