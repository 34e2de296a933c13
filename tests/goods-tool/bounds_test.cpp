// What an import costs is bounded by the CSV's size, whatever its shape: the memory it takes and
// the lines it prints. Measured on the program itself, with bounds far above what it needs.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "goods-tool/goods_tool.h"
#include "tool_support.h"

extern char **environ;

using namespace goodstest;

namespace {

// AddressSanitizer keeps freed blocks in quarantine and adds its shadow memory, and
// ThreadSanitizer's shadow memory is a few times what the program touches, so the peak of a
// sanitizer build says nothing of the program's own; such builds check only the output.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kPeakMeansMemory = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr bool kPeakMeansMemory = false;
#else
constexpr bool kPeakMeansMemory = true;
#endif
#else
constexpr bool kPeakMeansMemory = true;
#endif

struct ImportRun {
    int status = -1;
    long maxRssKiB = 0;
    std::string err;
};

ImportRun Import(const TempFolder &dir, const std::string &csv) {
    const std::string errPath = dir / "stderr";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0644);
    std::vector<std::string> all = {GOODS_TOOL_PROGRAM, "import", csv, dir / "tavrelok.dat"};
    std::vector<char *> argv;
    for (std::string &a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    ImportRun run;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return run;
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0) {
    }
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    run.maxRssKiB = usage.ru_maxrss;
    run.err = ReadFile(errPath);
    return run;
}

struct ShapeCase {
    const char *what;
    std::string (*make)();
    int status;
};

void PrintTo(const ShapeCase &c, std::ostream *os) {
    *os << c.what;
}

const std::string kHeader = "code;name;price;quantity;piece;section;group;barcode\n";

class ImportBounds : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(ImportBounds, MemoryAndOutputStayWithinTheCsvsSize) {
    TempFolder dir;
    const std::string csv = GetParam().make();
    WriteFile(dir / "in.csv", csv);
    WriteFile(dir / "tavrelok.dat", GoodsBytes({Rec(1, "Соль", 30, 10, 1, 0, 0)}));
    const ImportRun run = Import(dir, dir / "in.csv");
    EXPECT_EQ(run.status, GetParam().status) << run.err.substr(0, 400);
    // The text read whole, and room for the program itself: a few times the CSV at most.
    const long boundKiB = static_cast<long>(3 * csv.size() / 1024) + 96 * 1024;
    if (kPeakMeansMemory) {
        EXPECT_LT(run.maxRssKiB, boundKiB) << "peak memory " << run.maxRssKiB
                                           << " KiB for a CSV of " << csv.size() / 1024 << " KiB";
    }
    const size_t lines = static_cast<size_t>(std::count(run.err.begin(), run.err.end(), '\n'));
    EXPECT_LE(lines, 102u) << "at most 100 errors, the count of the rest and the last word";
    EXPECT_EQ(ReadFile(dir / "tavrelok.dat"), GoodsBytes({Rec(1, "Соль", 30, 10, 1, 0, 0)}));
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ImportBounds,
    ::testing::Values(
        // Only blank rows: nothing to import, which would empty the catalogue.
        ShapeCase{"BlankLines", [] { return kHeader + std::string(16u << 20, '\n'); },
                  GoodsToolBadData},
        ShapeCase{"Separators", [] { return kHeader + std::string(5u << 20, ';') + "\n"; },
                  GoodsToolBadData},
        ShapeCase{"SeparatorsInTheHeader", [] { return std::string(5u << 20, ';') + "\n"; },
                  GoodsToolBadData},
        ShapeCase{"ShortWrongRows",
                  [] {
                      std::string csv = kHeader;
                      while (csv.size() < (8u << 20)) csv += "x\n";
                      return csv;
                  },
                  GoodsToolBadData}),
    [](const ::testing::TestParamInfo<ShapeCase> &info) { return std::string(info.param.what); });

}  // namespace
