/*
 * Keeps replaced catalogues as numbered pairs of a goods file and a facts file, and lists, prunes
 * and tidies them. Nothing is held in memory between calls: the file names in the two folders are
 * the whole state, so each call reads the folders afresh, and a new id is one above the highest
 * found there. A generation comes in through KeepGeneration, or through TakeIn for files of older
 * versions, and shows up in ListGenerations once both files of its pair are in place. Pruning
 * relies on the order of that list, and tidying ends with a prune.
 */
#include "store/generations.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string_view>

#include "store/file_io.h"
#include "store/goods_file.h"

namespace {

constexpr char kFolderSuffix[] = ".generations";
constexpr char kIncompleteFolder[] = "incomplete";
constexpr char kTempSuffix[] = ".tmp";
// The largest id that six digits can hold. IdOf accepts exactly six digits, so a pair with a
// longer number would never be listed or counted again.
constexpr int32_t kMaxId = 999999;

std::string IncompleteFolder(const std::string &goodsPath) {
    return GenerationsFolder(goodsPath) + "/" + kIncompleteFolder;
}

std::string FolderOf(const std::string &goodsPath, bool incomplete) {
    return incomplete ? IncompleteFolder(goodsPath) : GenerationsFolder(goodsPath);
}

// The inverse of IdOf: 12 becomes "000012". The buffer has room for any 32-bit number.
std::string IdName(int32_t id) {
    char name[16];
    std::snprintf(name, sizeof name, "%06d", static_cast<int>(id));
    return name;
}

// The id of a name "NNNNNN<suffix>", or -1.
int32_t IdOf(std::string_view name, std::string_view suffix) {
    // The length is compared first, so substr(6) never starts past the end. It also keeps
    // temporaries out: "000012.txt.tmp" has 14 characters where ".txt" asks for 10.
    if (name.size() != 6 + suffix.size() || name.substr(6) != suffix) return -1;
    int32_t id = 0;
    for (size_t i = 0; i < 6; ++i) {
        if (name[i] < '0' || name[i] > '9') return -1;
        id = id * 10 + (name[i] - '0');
    }
    return id;
}

// Reads the whole folder before returning, so callers can remove files while they walk the names.
// A folder that does not open gives an empty list. "." and ".." are in the list, as is the
// "incomplete" folder; callers filter them out with IdOf or IsRegular.
std::vector<std::string> Names(const std::string &folder) {
    std::vector<std::string> names;
    DIR *dir = opendir(folder.c_str());
    if (!dir) return names;
    while (const dirent *e = readdir(dir)) names.emplace_back(e->d_name);
    closedir(dir);
    return names;
}

// lstat does not follow links, so a link counts as not regular even when it names a regular file.
bool IsRegular(const std::string &path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Creates one level only, so the parent has to exist already. A folder that is there already is a
// success.
int MakeFolder(const std::string &folder) {
    if (mkdir(folder.c_str(), 0777) == 0 || errno == EEXIST) return 0;
    return errno;
}

// These words are part of the file format: ParseFacts compares against the same ones, and facts
// with a word it does not know drop their generation from the list.
const char *KindName(GenerationOrigin::Kind kind) {
    switch (kind) {
        case GenerationOrigin::Kind::Receive:
            return "receive";
        case GenerationOrigin::Kind::Import:
            return "import";
        case GenerationOrigin::Kind::Restore:
            return "restore";
        case GenerationOrigin::Kind::Delete:
            return "delete";
        case GenerationOrigin::Kind::Older:
            return "older";
    }
    return "older";
}

std::string FactsText(const Generation &g) {
    // Stands when gmtime_r cannot convert the time, so that the line still parses, as time 0.
    char when[32] = "1970-01-01T00:00:00Z";
    const std::time_t t = static_cast<std::time_t>(g.time);
    std::tm tm{};
    if (gmtime_r(&t, &tm)) std::strftime(when, sizeof when, "%Y-%m-%dT%H:%M:%SZ", &tm);
    std::string detail = g.origin.detail;
    // A line break would end the value early and let the rest be read as a line of its own:
    // "a\ncount 5" is stored as "a?count 5".
    std::replace(detail.begin(), detail.end(), '\n', '?');
    return std::string("time ") + when + "\norigin " + KindName(g.origin.kind) + "\ndetail " +
           detail + "\ncount " + std::to_string(g.count) + "\n";
}

// Needs a valid time and a known origin; detail and count may be absent. Lines without a space and
// unknown keys are skipped, and a repeated key overwrites the earlier value. On false *g may be
// partly filled, so the caller has to drop it.
bool ParseFacts(const std::string &text, Generation *g) {
    bool haveTime = false, haveOrigin = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        // Split at the first space only, so a detail keeps the spaces inside it.
        const std::string key = line.substr(0, space), value = line.substr(space + 1);
        if (key == "time") {
            std::tm tm{};
            const char *rest = strptime(value.c_str(), "%Y-%m-%dT%H:%M:%SZ", &tm);
            if (!rest || *rest != '\0') return false;
            // timegm reads the fields as UTC, to match gmtime_r in FactsText; mktime would shift
            // the time by the local zone.
            g->time = static_cast<int64_t>(timegm(&tm));
            haveTime = true;
        } else if (key == "origin") {
            haveOrigin = true;
            if (value == "receive")
                g->origin.kind = GenerationOrigin::Kind::Receive;
            else if (value == "import")
                g->origin.kind = GenerationOrigin::Kind::Import;
            else if (value == "restore")
                g->origin.kind = GenerationOrigin::Kind::Restore;
            else if (value == "delete")
                g->origin.kind = GenerationOrigin::Kind::Delete;
            else if (value == "older")
                g->origin.kind = GenerationOrigin::Kind::Older;
            else
                haveOrigin = false;
        } else if (key == "detail") {
            g->origin.detail = value;
        } else if (key == "count") {
            g->count = std::strtoll(value.c_str(), nullptr, 10);
        }
    }
    return haveTime && haveOrigin;
}

bool ReadSmallText(const std::string &path, std::string *text) {
    // O_NONBLOCK keeps the open from waiting on a FIFO, and O_NOFOLLOW refuses a link as the last
    // part of the path.
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    char buffer[4096];
    text->clear();
    for (;;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        // The size is tested before the append, so an oversized file is cut off soon after 64 KiB:
        // with full reads, 17 blocks of 4096 bytes, 69632 in all, are kept.
        if (got <= 0 || text->size() > 65536) break;
        text->append(buffer, static_cast<size_t>(got));
    }
    close(fd);
    return true;
}

// Starts from the facts files and adds only complete pairs: a regular ".dat" beside facts that
// parse. Anything else is passed over without an error.
void ListIn(const std::string &goodsPath, bool incomplete, std::vector<Generation> *out) {
    const std::string folder = FolderOf(goodsPath, incomplete);
    for (const std::string &name : Names(folder)) {
        const int32_t id = IdOf(name, ".txt");
        if (id < 0) continue;
        const std::string base = folder + "/" + IdName(id);
        Generation g;
        std::string text;
        if (!IsRegular(base + ".dat") || !ReadSmallText(base + ".txt", &text) ||
            !ParseFacts(text, &g))
            continue;
        g.id = id;
        g.incomplete = incomplete;
        g.path = base + ".dat";
        out->push_back(std::move(g));
    }
}

// Generations kept within the same second have equal times; the higher id then counts as the
// newer.
bool Newer(const Generation &a, const Generation &b) {
    return a.time != b.time ? a.time > b.time : a.id > b.id;
}

// Looks at both folders and both suffixes, so an id is unique across whole and incomplete
// generations, and half a pair still holds its number. With 000012 in one folder and 000013 in the
// other the result is 14. Other names give -1 and never beat the starting 0, so empty folders give
// 1.
int32_t NextId(const std::string &goodsPath) {
    int32_t last = 0;
    for (bool incomplete : {false, true})
        for (const std::string &name : Names(FolderOf(goodsPath, incomplete)))
            last = std::max({last, IdOf(name, ".dat"), IdOf(name, ".txt")});
    return last + 1;
}

// `text` written, flushed and closed as the new file `path`.
int WriteNewFile(const std::string &path, const std::string &text) {
    // O_TRUNC matters because NextId does not count temporaries: one left by a crash can have this
    // very name and is overwritten.
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0) return errno;
    const auto *bytes = reinterpret_cast<const uint8_t *>(text.data());
    int error = WriteAllAt(fd, 0, bytes, text.size()) ? 0 : errno;
    if (error == 0 && fsync(fd) != 0) error = errno;
    // close can report a write error too, but the first error is the one kept.
    if (close(fd) != 0 && error == 0) error = errno;
    return error;
}

// A flushed copy of the regular file `from` as the new file `to`.
int CopyNewFile(const std::string &from, const std::string &to) {
    const int in = open(from.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (in < 0) return errno;
    const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out < 0) {
        const int error = errno;
        close(in);
        return error;
    }
    int error = 0;
    uint8_t buffer[65536];
    off_t at = 0;
    for (;;) {
        const ssize_t got = read(in, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) error = errno;
        if (got <= 0) break;
        if (!WriteAllAt(out, at, buffer, static_cast<size_t>(got))) {
            error = errno;
            break;
        }
        at += got;
    }
    close(in);
    if (error == 0 && fsync(out) != 0) error = errno;
    if (close(out) != 0 && error == 0) error = errno;
    return error;
}

// The division drops an incomplete tail: 120 bytes are 2 records. A file that cannot be examined
// counts as 0.
int64_t RecordsIn(const std::string &path) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return 0;
    return static_cast<int64_t>(st.st_size) / static_cast<int64_t>(GoodsRecordSize);
}

// Failure is ignored, so a name that does not exist does no harm. unlink may change errno, so
// callers save it first.
void Remove(const std::string &path) {
    unlink(path.c_str());
}

// Keeps a file of older versions as the oldest generation: its time is the file's own.
void TakeIn(const std::string &goodsPath, const std::string &old) {
    struct stat st {};
    if (lstat(old.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
    const std::string folder = GenerationsFolder(goodsPath);
    if (MakeFolder(folder) != 0) return;
    const int32_t id = NextId(goodsPath);
    if (id > kMaxId) return;
    // The origin stays at its default, which FactsText writes as "older" with an empty detail.
    Generation g;
    g.id = id;
    g.time = static_cast<int64_t>(st.st_mtime);
    g.count = static_cast<int64_t>(st.st_size) / static_cast<int64_t>(GoodsRecordSize);
    const std::string base = folder + "/" + IdName(id);
    const std::string dataTemp = base + ".dat" + kTempSuffix;
    const std::string factsTemp = base + ".txt" + kTempSuffix;
    // The chain stops at the first step that fails. `old` is still in place then, so the next tidy
    // can try again.
    if (CopyNewFile(old, dataTemp) != 0 || WriteNewFile(factsTemp, FactsText(g)) != 0 ||
        rename(factsTemp.c_str(), (base + ".txt").c_str()) != 0 ||
        rename(dataTemp.c_str(), (base + ".dat").c_str()) != 0) {
        Remove(dataTemp);
        Remove(factsTemp);
        return;
    }
    SyncFolder(folder);
    // Last of all, once the copy has its final name.
    Remove(old);
}

}  // namespace

std::string GenerationsFolder(const std::string &goodsPath) {
    return goodsPath + kFolderSuffix;
}

// A missing folder adds nothing. PruneGenerations depends on newest first: it keeps what it meets
// first.
std::vector<Generation> ListGenerations(const std::string &goodsPath) {
    std::vector<Generation> all;
    ListIn(goodsPath, false, &all);
    ListIn(goodsPath, true, &all);
    std::sort(all.begin(), all.end(), Newer);
    return all;
}

// Searches whole and incomplete generations alike; *found is left as it was when the id is not
// there.
bool FindGeneration(const std::string &goodsPath, int32_t id, Generation *found) {
    for (Generation &g : ListGenerations(goodsPath)) {
        if (g.id != id) continue;
        *found = std::move(g);
        return true;
    }
    return false;
}

int KeepGeneration(const std::string &goodsPath, const std::string &from, bool move,
                   const GenerationOrigin &origin, bool incomplete) {
    // A link is followed only to copy what it names.
    struct stat st {};
    // Everything after the colon is the copy case. A move refuses a link, because rename would
    // move the link itself and not the file it names.
    if (move ? !IsRegular(from) : stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return EINVAL;
    // The outer folder comes first even for an incomplete receive, whose folder lies inside it.
    if (const int error = MakeFolder(GenerationsFolder(goodsPath))) return error;
    const std::string folder = FolderOf(goodsPath, incomplete);
    if (const int error = MakeFolder(folder)) return error;
    const int32_t id = NextId(goodsPath);
    if (id > kMaxId) return ENOSPC;
    Generation g;
    g.id = id;
    g.time = static_cast<int64_t>(std::time(nullptr));
    g.origin = origin;
    // Counted while `from` still has its name; a move takes that away below.
    g.count = RecordsIn(from);
    const std::string base = folder + "/" + IdName(id);
    const std::string data = base + ".dat", facts = base + ".txt";
    const std::string dataTemp = data + kTempSuffix, factsTemp = facts + kTempSuffix;
    int error = move ? 0 : CopyNewFile(from, dataTemp);
    if (error == 0) error = WriteNewFile(factsTemp, FactsText(g));
    // The facts first: a crash between the two renames leaves facts without a goods file, which
    // the next tidy removes, never a goods file without its facts.
    if (error == 0 && rename(factsTemp.c_str(), facts.c_str()) != 0) error = errno;
    // With `move` this is the only step that touches `from`, so every earlier failure leaves the
    // caller's file where it was.
    if (error == 0 && rename((move ? from : dataTemp).c_str(), data.c_str()) != 0) {
        error = errno;
        Remove(facts);
    }
    if (error != 0) {
        // With `move` there is no temporary copy, and `from` remains the caller's.
        if (!move) Remove(dataTemp);
        Remove(factsTemp);
        return error;
    }
    SyncFolder(folder);
    return 0;
}

void PruneGenerations(const std::string &goodsPath) {
    size_t whole = 0, incomplete = 0;
    for (const Generation &g : ListGenerations(goodsPath)) {
        // The two kinds are counted apart. With 12 whole and 2 incomplete generations, the 11th
        // and 12th whole ones go and both incomplete ones stay.
        const size_t kept = g.incomplete ? ++incomplete : ++whole;
        if (kept <= (g.incomplete ? KeptIncompleteReceives : KeptGenerations)) continue;
        // The goods file first: facts left alone are a leftover that the next tidy removes.
        Remove(g.path);
        // Swaps the four characters of ".dat": "000012.dat" leads to "000012.txt".
        Remove(g.path.substr(0, g.path.size() - 4) + ".txt");
    }
}

// Removes any temporary it finds, so it must not run while a generation is being kept; the
// folder's lock ensures that. Leftovers go first, then older files are taken in.
void TidyGenerations(const std::string &goodsPath) {
    for (bool incomplete : {false, true}) {
        const std::string folder = FolderOf(goodsPath, incomplete);
        const std::vector<std::string> names = Names(folder);
        for (const std::string &name : names) {
            const std::string path = folder + "/" + name;
            const bool temp = name.size() > 4 && name.ends_with(kTempSuffix);
            const int32_t factsOf = IdOf(name, ".txt");
            // Facts whose goods file is missing, as a crash between the two renames leaves them.
            // Removing them also frees their id for NextId.
            const bool lone = factsOf >= 0 && !IsRegular(folder + "/" + IdName(factsOf) + ".dat");
            if ((temp || lone) && IsRegular(path)) Remove(path);
        }
    }
    // A stage that a crash cut short was never a catalogue; the temporaries of older versions'
    // copies neither.
    for (const char *suffix : {".new", ".prev.new", ".swap.new"})
        if (IsRegular(goodsPath + suffix)) Remove(goodsPath + suffix);
    // An older version's restore that a crash cut short may have left the catalogue it replaced
    // only as "<goods>.swap"; it goes in before ".prev", so that ".prev" stays the oldest.
    TakeIn(goodsPath, goodsPath + ".swap");
    TakeIn(goodsPath, goodsPath + ".prev");
    // Comes last so that files just taken in count as well: with ten whole generations kept, a
    // ".prev" older than all of them becomes the eleventh and is dropped at once.
    PruneGenerations(goodsPath);
}
