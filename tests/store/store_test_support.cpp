/*
 * Writes goods files record by record for the store's suites, reads them back as bytes or records,
 * and makes writing fail on demand. The goods file is located through GoodsFileName() at each
 * call, so where the helpers work depends on the global programPath. ProgramIn, FileSizeLimit and
 * SmallDisk change state outside themselves in the constructor and undo it in the destructor;
 * objects of one kind that overlap must therefore end in reverse order.
 */
#include "store_test_support.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <QString>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "catalogue_samples.h"
#include "store/ansi_text.h"
#include "store/catalogue.h"

namespace storetest {

GoodsRecord Record(int16_t code, const char *name, uint32_t price, uint32_t quantity, bool piece,
                   int16_t section, int16_t group, const char *barcode) {
    GoodsRecord r;
    r.code = code;
    const std::string ansiName = QStringToAnsi(QString::fromUtf8(name), GoodsNameSize);
    std::memcpy(r.name, ansiName.data(), std::min(ansiName.size(), GoodsNameSize));
    r.price = price;
    r.quantity = quantity;
    r.pieceGoods = piece ? 1 : 0;
    r.section = section;
    r.group = group;
    // strncpy fills a short barcode up with zeros, but one of GoodsBarcodeSize characters or more
    // is cut there with no terminating zero.
    std::strncpy(r.barcode, barcode, GoodsBarcodeSize);
    return r;
}

void WriteGoods(const std::vector<GoodsRecord> &records, size_t tail) {
    std::ofstream out(GoodsFileName(), std::ios::binary | std::ios::trunc);
    for (const GoodsRecord &r : records) {
        uint8_t bytes[GoodsRecordSize];
        EncodeGoodsRecord(r, bytes);
        out.write(reinterpret_cast<const char *>(bytes), sizeof bytes);
    }
    for (size_t i = 0; i < tail; ++i) out.put(static_cast<char>(0x5A));
    // A failure here ends this function alone; the calling test runs on unless it checks for fatal
    // failures.
    ASSERT_TRUE(out.good());
}

std::string ReadGoodsBytes() {
    std::ifstream in(GoodsFileName(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<GoodsRecord> ReadGoods() {
    const std::string bytes = ReadGoodsBytes();
    std::vector<GoodsRecord> records;
    // Stray bytes at the end are left out: with two records and 5 more bytes, the third step would
    // need a whole record and the loop stops.
    for (size_t at = 0; at + GoodsRecordSize <= bytes.size(); at += GoodsRecordSize) {
        uint8_t raw[GoodsRecordSize];
        std::memcpy(raw, bytes.data() + at, GoodsRecordSize);
        records.push_back(DecodeGoodsRecord(raw));
    }
    return records;
}

void RemoveGoods() {
    const std::string name = GoodsFileName();
    for (const char *suffix : {"", ".prev", ".new", ".swap", ".prev.new", ".swap.new"})
        std::remove((name + suffix).c_str());
    std::filesystem::remove_all(GenerationsFolder(name));
}

bool GoodsExists() {
    return std::ifstream(GoodsFileName()).good();
}

std::string ReadFileBytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<Generation> WholeGenerations() {
    std::vector<Generation> whole;
    for (Generation &g : ListGenerations(GoodsFileName()))
        if (!g.incomplete) whole.push_back(std::move(g));
    return whole;
}

std::vector<Generation> IncompleteReceives() {
    std::vector<Generation> kept;
    for (Generation &g : ListGenerations(GoodsFileName()))
        if (g.incomplete) kept.push_back(std::move(g));
    return kept;
}

// An empty result can also mean an empty or unreadable generation; PreviousGoodsExists tells these
// apart from none at all.
std::string ReadPreviousGoodsBytes() {
    const std::vector<Generation> whole = WholeGenerations();
    return whole.empty() ? std::string() : ReadFileBytes(whole.front().path);
}

bool PreviousGoodsExists() {
    return !WholeGenerations().empty();
}

bool StagedGoodsExists() {
    return access((GoodsFileName() + ".new").c_str(), F_OK) == 0;
}

std::string GoodsBytes(const std::vector<GoodsRecord> &records) {
    return cataloguetest::RecordBytes(records);
}

// programPath borrows the buffer of path_, so the object must outlive every use of the path.
ProgramIn::ProgramIn(const std::string &folder) : saved_(programPath), path_(folder + "/tavrelok") {
    programPath = path_.c_str();
}

ProgramIn::~ProgramIn() {
    programPath = saved_;
}

FileSizeLimit::FileSizeLimit(uint64_t bytes) {
    rlimit limit{};
    if (getrlimit(RLIMIT_FSIZE, &limit) != 0) return;
    // A soft limit cannot exceed the hard one, so the object gives up here with Ok() false and
    // nothing changed.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < bytes) return;
    savedCur_ = limit.rlim_cur;
    // The signal's default action would end the process, so it is ignored before the limit drops.
    savedHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    // The hard limit stays as it was, which lets the destructor raise the soft one again without
    // privileges.
    limit.rlim_cur = bytes;
    ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
    if (!ok_) std::signal(SIGXFSZ, savedHandler_);
}

FileSizeLimit::~FileSizeLimit() {
    if (!ok_) return;
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = savedCur_;
    setrlimit(RLIMIT_FSIZE, &limit);
    // Restored last: while the low limit still held, a write could raise the signal.
    std::signal(SIGXFSZ, savedHandler_);
}

SmallDisk::SmallDisk(size_t bytes, size_t inodes) {
    const char *tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/tavrelok-disk-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        reason_ = std::string("no folder to mount on: ") + std::strerror(errno);
        return;
    }
    folder_ = pattern;
    std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
    if (inodes > 0) options += ",nr_inodes=" + std::to_string(inodes);
    if (mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        reason_ = std::string("a tmpfs cannot be mounted here: ") + std::strerror(errno);
        // folder_ is already set, so the destructor still removes the folder but skips the
        // unmount.
        return;
    }
    mounted_ = true;
}

SmallDisk::~SmallDisk() {
    // A detached mount leaves the folder at once even with files open in it, so rmdir can follow.
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
    if (!folder_.empty()) rmdir(folder_.c_str());
}

// A remount replaces the mount's flags, hence nosuid and nodev are given again.
bool SmallDisk::MakeReadOnly() {
    return mounted_ && mount(nullptr, folder_.c_str(), nullptr,
                             MS_REMOUNT | MS_RDONLY | MS_NOSUID | MS_NODEV, nullptr) == 0;
}

}  // namespace storetest
