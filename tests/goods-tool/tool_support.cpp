/*
 * Gives the tests of the tool their scratch folders, files as raw bytes, records built from UTF-8
 * text, and two ways to run the tool. Tool calls RunGoodsTool inside the test process with string
 * streams for its output, while Program spawns the built executable and reads back the files its
 * output went to. Both return a ToolRun, so a test checks status, output and errors the same way
 * for either.
 */
#include "tool_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <iconv.h>
#include <kkmplatform.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "goods-tool/goods_tool.h"
#include "store/generations.h"

extern char **environ;

namespace goodstest {

std::string NewestGeneration(const std::string &goods) {
    // Takes the front of the list as the newest, so this depends on the order ListGenerations
    // returns.
    const std::vector<Generation> all = ListGenerations(goods);
    return all.empty() ? std::string() : ReadFile(all.front().path);
}

bool HasGenerations(const std::string &goods) {
    return !ListGenerations(goods).empty();
}

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "goods-tool-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the path is stored after the call.
    if (!mkdtemp(pattern.data())) ADD_FAILURE() << "no temporary folder";
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // With an error code remove_all reports a failure there and does not throw it out of the
    // destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

bool Exists(const std::string &path) {
    struct stat st {};
    // lstat does not follow a symbolic link, so a link whose target is gone still counts as
    // existing.
    return ::lstat(path.c_str(), &st) == 0;
}

std::string ReadFile(const std::string &path) {
    // A file that cannot be opened reads as empty; Exists tells the two apart.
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
    // At most size - 1 bytes are copied, so a long text is cut and the field's last byte keeps
    // what the record was created with.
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

std::string Cp1251(const std::string &utf8) {
    // A character takes at least one byte in UTF-8 and one in Windows-1251, so the input's length
    // is enough.
    std::vector<char> out(utf8.size() + 1);
    return std::string(out.data(),
                       kkm_utf8_to_ansi(utf8.data(), utf8.size(), out.data(), out.size()));
}

std::string InCodePage(const std::string &utf8, const char *page) {
    iconv_t cd = iconv_open(page, "UTF-8");
    if (cd == reinterpret_cast<iconv_t>(-1)) return "";
    std::string out(utf8.size() * 2 + 4, '\0');
    char *in = const_cast<char *>(utf8.data());
    char *to = out.data();
    size_t inLeft = utf8.size(), outLeft = out.size();
    const bool whole = iconv(cd, &in, &inLeft, &to, &outLeft) != static_cast<size_t>(-1);
    iconv_close(cd);
    // outLeft is what iconv left unused, so this cuts the buffer to the bytes written.
    out.resize(out.size() - outLeft);
    return whole ? out : "";
}

ToolRun Tool(const std::vector<std::string> &args) {
    std::ostringstream out, err;
    const int status = RunGoodsTool(args, out, err);
    return {status, out.str(), err.str()};
}

ToolRun Program(const TempFolder &dir, const std::vector<std::string> &args,
                const std::string &lang) {
    const std::string out = dir / "stdout", err = dir / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all = {GOODS_TOOL_PROGRAM};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char *> argv;
    // The pointers lead into the strings of `all`, which must stay unchanged until the spawn.
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> variables = {"LANG=" + lang};
    for (char **e = environ; *e; ++e) {
        const std::string v = *e;
        // The LANG prefix also drops LANGUAGE, which would otherwise override the language of
        // messages.
        if (v.rfind("LANG", 0) != 0 && v.rfind("LC_", 0) != 0) variables.push_back(v);
    }
    std::vector<char *> env;
    for (std::string &v : variables) env.push_back(v.data());
    env.push_back(nullptr);
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), env.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return {-1, "", ""};
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    // The files are read after the child has ended, so they are complete. A child killed by a
    // signal gives -1.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile(out), ReadFile(err)};
}

}  // namespace goodstest
