#include "store/catalogue.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>

#include "store/file_io.h"

namespace {

constexpr char kStagedSuffix[] = ".new";

// The last position at which a whole record still starts within signed 32-bit positions.
constexpr int64_t kLastRecordStart =
    std::numeric_limits<int32_t>::max() - static_cast<int64_t>(GoodsRecordSize);

}  // namespace

// ---- The stage ---------------------------------------------------------------------------------

GoodsStage::~GoodsStage() {
    Abort();
}

bool GoodsStage::Fail(int error) {
    Abort();
    error_ = error;
    return false;
}

bool GoodsStage::Begin(const std::string &path) {
    Abort();
    error_ = 0;
    if (path.empty() || !IsGoodsFilePath(path)) return Fail(EINVAL);
    struct stat current {};
    const bool hasCurrent = stat(path.c_str(), &current) == 0;
    // A catalogue the operator cannot write is not replaced behind the permissions' back.
    if (hasCurrent && access(path.c_str(), W_OK) != 0) return Fail(errno);
    const std::string staged = path + kStagedSuffix;
    // A stage left behind by a crash is void.
    if (unlink(staged.c_str()) != 0 && errno != ENOENT) return Fail(errno);
    const mode_t mode = hasCurrent ? (current.st_mode & 07777) : 0666;
    const int fd = open(staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return Fail(errno);
    // open applies the umask; the new catalogue keeps the old one's permissions.
    if (hasCurrent) fchmod(fd, mode);
    path_ = path;
    staged_ = staged;
    fd_ = fd;
    count_ = 0;
    return true;
}

bool GoodsStage::Append(const GoodsRecord &record) {
    if (fd_ < 0) return Fail(EBADF);
    if (static_cast<int64_t>(count_) * static_cast<int64_t>(GoodsRecordSize) > kLastRecordStart)
        return Fail(EFBIG);
    uint8_t bytes[GoodsRecordSize];
    EncodeGoodsRecord(record, bytes);
    const off_t at = static_cast<off_t>(count_) * static_cast<off_t>(GoodsRecordSize);
    if (!WriteAllAt(fd_, at, bytes, sizeof bytes)) return Fail(errno);
    ++count_;
    return true;
}

bool GoodsStage::AppendFile(int from, int64_t bytes) {
    if (fd_ < 0) return Fail(EBADF);
    if (bytes < 0 || bytes > std::numeric_limits<int32_t>::max()) return Fail(EFBIG);
    if (const int error = CopyBytes(from, fd_, bytes)) return Fail(error);
    count_ = static_cast<int32_t>(bytes / static_cast<int64_t>(GoodsRecordSize));
    return true;
}

bool GoodsStage::Flush() {
    if (fd_ < 0) return Fail(EBADF);
    int error = fsync(fd_) == 0 ? 0 : errno;
    if (close(fd_) != 0 && error == 0) error = errno;
    fd_ = -1;
    return error == 0 || Fail(error);
}

bool GoodsStage::Commit(const GenerationOrigin &origin) {
    if (!Flush()) return false;
    // The file in force becomes a generation before it is replaced: a copy, never a second name
    // of the file that later edits change.
    struct stat current {};
    if (stat(path_.c_str(), &current) == 0) {
        if (!S_ISREG(current.st_mode)) return Fail(EINVAL);
        if (const int error = KeepGeneration(path_, path_, false, origin, false))
            return Fail(error);
    }
    if (rename(staged_.c_str(), path_.c_str()) != 0) return Fail(errno);
    SyncFolder(GoodsFolder(path_));
    staged_.clear();
    PruneGenerations(path_);
    return true;
}

bool GoodsStage::KeepIncomplete(const GenerationOrigin &origin) {
    if (!Flush()) return false;
    if (const int error = KeepGeneration(path_, staged_, true, origin, true)) return Fail(error);
    staged_.clear();
    PruneGenerations(path_);
    return true;
}

void GoodsStage::Abort() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!staged_.empty()) unlink(staged_.c_str());
    staged_.clear();
    count_ = 0;
}

bool ReplaceGoodsFile(const std::string &path, const std::vector<GoodsRecord> &records,
                      const GenerationOrigin &origin, int *error) {
    GoodsStage stage;
    bool done = stage.Begin(path);
    for (size_t i = 0; done && i < records.size(); ++i) done = stage.Append(records[i]);
    done = done && stage.Commit(origin);
    if (!done && error) *error = stage.Error();
    return done;
}

int RestoreGeneration(const std::string &goodsPath, int32_t id, Generation *restored) {
    Generation g;
    int error = 0;
    const int from = OpenGeneration(goodsPath, id, &g, &error);
    if (restored) *restored = g;
    if (from < 0) return error;
    GoodsStage stage;
    const bool staged = stage.Begin(goodsPath) && stage.AppendFile(from, g.expected);
    CloseFile(from);
    if (!staged) return stage.Error() == EBADMSG ? DamagedGeneration : stage.Error();
    GenerationOrigin origin;
    origin.kind = GenerationOrigin::Kind::Restore;
    origin.detail = std::to_string(id);
    return stage.Commit(origin) ? 0 : stage.Error();
}

bool DeleteGoodsRecord(const std::string &path, int32_t position) {
    if (position < 0 || position % static_cast<int32_t>(GoodsRecordSize) != 0) return false;
    std::vector<GoodsRecord> kept;
    bool found = false;
    int16_t code = 0;
    {
        GoodsFile file = OpenGoodsFileAt(path, "rb");
        if (!file) return false;
        ScanGoodsFile(file.get(), [&](const GoodsRecord &record, int32_t at) {
            if (at == position) {
                found = true;
                code = record.code;
            } else {
                kept.push_back(record);
            }
            return true;
        });
        // A read that failed part-way must not pass for the end of the catalogue.
        if (std::ferror(file.get())) return false;
    }
    return found &&
           ReplaceGoodsFile(path, kept, {GenerationOrigin::Kind::Delete, std::to_string(code)});
}

std::string GoodsFolder(const std::string &goodsPath) {
    const size_t slash = goodsPath.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return goodsPath.substr(0, slash);
}

GoodsFolderAccess ProbeGoodsFolder(const std::string &goodsPath) {
    const std::string folder = GoodsFolder(goodsPath);
    // A name made unique by mkstemp, so that two programs starting at once do not meet.
    std::string probe = folder.back() == '/' ? folder : folder + "/";
    probe += ".tavrelok-XXXXXX";
    const int fd = mkstemp(probe.data());
    const bool creatable = fd >= 0;
    if (creatable) {
        close(fd);
        unlink(probe.c_str());
    }
    const int goods = open(goodsPath.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    const bool missing = goods < 0 && errno == ENOENT;
    if (goods >= 0) close(goods);
    if (!creatable) return goods >= 0 ? GoodsFolderAccess::EditsOnly : GoodsFolderAccess::Nothing;
    return goods >= 0 || missing ? GoodsFolderAccess::Full : GoodsFolderAccess::Nothing;
}
