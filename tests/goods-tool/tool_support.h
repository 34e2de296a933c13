// What the tests of tavrelok-goods share: a temporary folder, files as bytes, records from text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/goods_file.h"
#include "store_test_support.h"

namespace goodstest {

// A fresh folder for one test, removed with everything in it at the end.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder &) = delete;
    TempFolder &operator=(const TempFolder &) = delete;
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

  private:
    std::string path_;
};

bool Exists(const std::string &path);
std::string ReadFile(const std::string &path);
void WriteFile(const std::string &path, const std::string &bytes);

// A record; name and barcode are given in UTF-8 and stored in Windows-1251.
GoodsRecord Rec(int16_t code, const char *name, uint32_t price, uint32_t quantity,
                uint16_t pieceGoods, int16_t section, int16_t group, const char *barcode = "");
// UTF-8 text as Windows-1251 bytes.
std::string Cp1251(const std::string &utf8);
// UTF-8 text in another code page ("KOI8-R", "CP866"), through the system's iconv; empty when
// iconv cannot (which fails the test that reads it: empty text is plain UTF-8).
std::string InCodePage(const std::string &utf8, const char *page);
// The bytes of a goods file of these records.
using storetest::GoodsBytes;

// The bytes of the newest generation kept beside `goods`, "" when there is none.
std::string NewestGeneration(const std::string &goods);
bool HasGenerations(const std::string &goods);

// One run of the tool in this process.
struct ToolRun {
    int status;
    std::string out;
    std::string err;
};
ToolRun Tool(const std::vector<std::string> &args);
// One run of the built program, with standard output and error in files of `dir`, in the
// locale `lang` (the value of LANG; no other locale variable is passed on).
ToolRun Program(const TempFolder &dir, const std::vector<std::string> &args,
                const std::string &lang = "C");

}  // namespace goodstest
