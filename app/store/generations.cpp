#include "store/generations.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <set>
#include <string_view>

#include "store/dates.h"
#include "store/file_io.h"
#include "store/goods_file.h"

namespace {

constexpr char kFolderSuffix[] = ".generations";
constexpr char kIncompleteFolder[] = "incomplete";
constexpr char kTempSuffix[] = ".tmp";
// Six digits, more when a number needs them: no number is ever the last one.
constexpr int32_t kMaxId = 999999999;
constexpr size_t kMaxFactsBytes = 65536;
constexpr int64_t kRecord = static_cast<int64_t>(GoodsRecordSize);

// The inverse of IdOf: 12 becomes "000012". The buffer has room for any 32-bit number.
std::string IdName(int32_t id) {
    char name[16];
    std::snprintf(name, sizeof name, "%06d", static_cast<int>(id));
    return name;
}

// The id of a name "<id><suffix>" as IdName writes it, or -1: one name per number.
int32_t IdOf(std::string_view name, std::string_view suffix) {
    if (name.size() <= suffix.size() || !name.ends_with(suffix)) return -1;
    const std::string_view digits = name.substr(0, name.size() - suffix.size());
    if (digits.size() < 6 || digits.size() > 9) return -1;
    int32_t id = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return -1;
        id = id * 10 + (c - '0');
    }
    return IdName(id) == digits ? id : -1;
}

// The two folders of a goods file's generations, opened as they stand.
struct Folders {
    StoreFolder whole, incomplete;
    const StoreFolder &Of(bool isIncomplete) const { return isIncomplete ? incomplete : whole; }
};

void OpenFolders(const std::string &goodsPath, Folders *f) {
    if (f->whole.Open(GenerationsFolder(goodsPath)).Ok())
        f->incomplete.Open(f->whole, kIncompleteFolder);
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

constexpr int64_t kDaySeconds = 86400;

// "2026-12-24T10:15:03Z": seconds since 1970, UTC, as the facts give the time.
std::string UtcText(int64_t seconds) {
    const int64_t days = seconds / kDaySeconds - (seconds % kDaySeconds < 0 ? 1 : 0);
    const int64_t inDay = seconds - days * kDaySeconds;
    int64_t y = 0;
    unsigned m = 0, d = 0;
    CivilFromDays(days, &y, &m, &d);
    char text[48];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02uT%02d:%02d:%02dZ", static_cast<long long>(y),
                  m, d, static_cast<int>(inDay / 3600), static_cast<int>(inDay / 60 % 60),
                  static_cast<int>(inDay % 60));
    return text;
}

// The text UtcText writes; the fields as their ranges allow, a leap second included.
bool ParseUtcText(const std::string &text, int64_t *seconds) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, end = -1;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2dZ%n", &y, &mo, &d, &h, &mi, &s, &end) !=
            6 ||
        end != static_cast<int>(text.size()))
        return false;
    if (mo < 1 || mo > 12 || d < 1 || d > 31 || h < 0 || h > 23 || mi < 0 || mi > 59 || s < 0 ||
        s > 60)
        return false;
    const int64_t days = DaysFromCivil(y, static_cast<unsigned>(mo), static_cast<unsigned>(d));
    *seconds = days * kDaySeconds + h * 3600 + mi * 60 + s;
    return true;
}

std::string FactsText(const Generation &g) {
    const std::string when = UtcText(g.time);
    std::string detail = g.origin.detail;
    std::replace(detail.begin(), detail.end(), '\n', '?');
    return std::string("time ") + when + "\norigin " + KindName(g.origin.kind) + "\ndetail " +
           detail + "\ncount " + std::to_string(g.count) + "\nbytes " + std::to_string(g.expected) +
           "\n";
}

// A count of decimal digits, or -1.
int64_t Number(const std::string &text) {
    if (text.empty() || text.size() > 15) return -1;
    int64_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return -1;
        n = n * 10 + (c - '0');
    }
    return n;
}

// The facts of a generation. Facts written by older versions give no bytes (*bytes is -1 then).
bool ParseFacts(const std::string &text, Generation *g, int64_t *bytes) {
    bool haveTime = false, haveOrigin = false;
    int64_t count = -1;
    *bytes = -1;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        const size_t space = line.find(' ');
        if (space == std::string::npos) continue;
        const std::string key = line.substr(0, space), value = line.substr(space + 1);
        if (key == "time") {
            if (!ParseUtcText(value, &g->time)) return false;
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
            count = Number(value);
        } else if (key == "bytes") {
            *bytes = Number(value);
            if (*bytes < 0) return false;
        }
    }
    g->count = count;
    return haveTime && haveOrigin && count >= 0;
}

// Sets what the facts give the goods file and whether it is that: the bytes they name, or, in
// facts of older versions, which name only the count, that many whole records (an incomplete
// tail after them those versions kept as it was).
void JudgeSize(int64_t factsBytes, Generation *g) {
    if (factsBytes >= 0) {
        g->expected = factsBytes;
        g->damaged = g->size != factsBytes || factsBytes / kRecord != g->count;
    } else {
        g->expected = g->count * kRecord + (g->size / kRecord == g->count ? g->size % kRecord : 0);
        g->damaged = g->size / kRecord != g->count;
    }
}

// The generation whose facts are `factsName` in `folder`: false when the two files are not the
// store's (a goods file that is not a regular file, facts that are not facts).
bool ReadGeneration(const StoreFolder &folder, const std::string &factsName, int32_t id,
                    Generation *g) {
    const std::string data = IdName(id) + ".dat";
    int64_t size = 0;
    if (folder.Kind(data, &size) != EntryKind::Regular) return false;
    StoreFile facts;
    if (!folder.OpenRegular(factsName, &facts).Ok()) return false;
    std::string text(kMaxFactsBytes, '\0');
    size_t got = 0;
    const bool read = facts.ReadAt(0, text.data(), text.size(), &got).Ok();
    text.resize(got);
    facts.Close();
    int64_t factsBytes = -1;
    if (!read || !ParseFacts(text, g, &factsBytes)) return false;
    g->id = id;
    g->size = size;
    g->path = folder.Path() + "/" + data;
    JudgeSize(factsBytes, g);
    return true;
}

void ListIn(const StoreFolder &folder, bool incomplete, std::vector<Generation> *out) {
    if (!folder.IsOpen()) return;
    for (const std::string &name : folder.Names()) {
        const int32_t id = IdOf(name, ".txt");
        Generation g;
        if (id < 0 || !ReadGeneration(folder, name, id, &g)) continue;
        g.incomplete = incomplete;
        out->push_back(std::move(g));
    }
}

bool Newer(const Generation &a, const Generation &b) {
    return a.id > b.id;
}

std::vector<Generation> ListAll(const Folders &f) {
    std::vector<Generation> all;
    ListIn(f.whole, false, &all);
    ListIn(f.incomplete, true, &all);
    std::sort(all.begin(), all.end(), Newer);
    return all;
}

// The number after the last generation made, stepped past every name that is taken in either
// folder: what the store did not write is never written over, and never stops a write.
int32_t NextId(const Folders &f) {
    int32_t last = 0;
    for (const Generation &g : ListAll(f)) last = std::max(last, g.id);
    std::set<std::string> taken;
    for (const StoreFolder *folder : {&f.whole, &f.incomplete})
        for (std::string &name : folder->Names()) taken.insert(std::move(name));
    const auto used = [&](int32_t id) {
        const std::string base = IdName(id);
        for (const char *suffix : {".dat", ".txt", ".dat.tmp", ".txt.tmp"})
            if (taken.count(base + suffix)) return true;
        return false;
    };
    int32_t id = last + 1;
    while (id <= kMaxId && used(id)) ++id;
    return id;
}

// `text` written, flushed and closed as the new file `name` in `folder`.
FileStatus WriteNewFile(const StoreFolder &folder, const std::string &name,
                        const std::string &text) {
    StoreFile out;
    const FileStatus created = folder.Create(name, &out);
    if (!created.Ok()) return created;
    const FileStatus written = out.WriteAt(0, text.data(), text.size());
    return FirstFailure(written, out.SyncAndClose());
}

// A flushed copy of the first `n` bytes of `in` as the new file `name` in `folder`.
FileStatus CopyNewFile(const StoreFile &in, int64_t n, const StoreFolder &folder,
                       const std::string &name) {
    StoreFile out;
    const FileStatus created = folder.Create(name, &out);
    if (!created.Ok()) return created;
    const FileStatus copied = CopyBytes(in, out, n);
    return FirstFailure(copied, out.SyncAndClose());
}

// Puts generation `g` (its id, time, origin and expected bytes set) into `folder`: its goods file
// copied from `in` or, when `in` is not open, the flushed file `moveFrom` renamed in. Ok, or the
// step that failed; nothing is left then but what the tidy removes.
FileStatus Place(const StoreFolder &folder, Generation g, const StoreFile &in,
                 const std::string &moveFrom) {
    g.count = g.expected / kRecord;
    const std::string base = IdName(g.id);
    const std::string data = base + ".dat", facts = base + ".txt";
    const std::string dataTemp = data + kTempSuffix, factsTemp = facts + kTempSuffix;
    const bool copy = in.IsOpen();
    FileStatus status = copy ? CopyNewFile(in, g.expected, folder, dataTemp) : FileStatus::Fine();
    if (status.Ok()) status = WriteNewFile(folder, factsTemp, FactsText(g));
    // The facts first: a crash between the two renames leaves facts without a goods file, which
    // the next tidy removes, never a goods file without its facts.
    if (status.Ok()) status = folder.Rename(factsTemp, facts);
    if (status.Ok()) {
        status = copy ? folder.Rename(dataTemp, data) : folder.MoveIn(moveFrom, data);
        if (!status.Ok()) folder.Remove(facts);
    }
    if (!status.Ok()) {
        if (copy) folder.Remove(dataTemp);
        folder.Remove(factsTemp);
        return status;
    }
    folder.Sync();
    return FileStatus::Fine();
}

// Opens (making them) the folder a new generation goes into, and the other one as it stands,
// whose names the new number must step past too.
FileStatus OpenForKeeping(const std::string &goodsPath, bool incomplete, Folders *f) {
    const FileStatus whole = f->whole.OpenOrMake(GenerationsFolder(goodsPath));
    if (!whole.Ok()) return whole;
    if (incomplete) return f->incomplete.OpenOrMake(f->whole, kIncompleteFolder);
    f->incomplete.Open(f->whole, kIncompleteFolder);
    return FileStatus::Fine();
}

// Keeps a file of older versions as a generation: its time is the file's own.
void TakeIn(const std::string &goodsPath, const std::string &old) {
    StoreFile in;
    if (!OpenRegular(old, OpenFor::Read, false, &in).Ok()) return;
    Folders f;
    Generation g;
    FileStatus status = in.Size(&g.expected);
    if (status.Ok()) status = OpenForKeeping(goodsPath, false, &f);
    if (status.Ok()) {
        g.id = NextId(f);
        if (g.id > kMaxId) status = FileStatus::Of(ENOSPC);
    }
    if (status.Ok()) status = in.Time(&g.time);
    if (status.Ok()) status = Place(f.whole, g, in, "");
    in.Close();
    if (status.Ok()) RemoveFile(old);
}

void TidyIn(const StoreFolder &folder) {
    for (const std::string &name : folder.Names()) {
        // Only what the store leaves: its temporaries, and facts whose goods file never came
        // or was pruned first.
        const bool temp = IdOf(name, ".dat.tmp") >= 0 || IdOf(name, ".txt.tmp") >= 0;
        const int32_t factsOf = IdOf(name, ".txt");
        const bool lone =
            factsOf >= 0 && folder.Kind(IdName(factsOf) + ".dat") != EntryKind::Regular;
        if ((temp || lone) && folder.Kind(name) == EntryKind::Regular) folder.Remove(name);
    }
}

}  // namespace

std::string GenerationsFolder(const std::string &goodsPath) {
    return goodsPath + kFolderSuffix;
}

std::vector<Generation> ListGenerations(const std::string &goodsPath) {
    Folders f;
    OpenFolders(goodsPath, &f);
    return ListAll(f);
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

FileStatus OpenGeneration(const std::string &goodsPath, int32_t id, Generation *found,
                          StoreFile *file) {
    Folders f;
    OpenFolders(goodsPath, &f);
    for (const bool incomplete : {false, true}) {
        const StoreFolder &folder = f.Of(incomplete);
        Generation g;
        if (!ReadGeneration(folder, IdName(id) + ".txt", id, &g)) continue;
        g.incomplete = incomplete;
        *found = g;
        StoreFile data;
        int64_t size = -1;
        // What was listed is what is opened: a goods file that changed since is not restored.
        if (!g.damaged && folder.OpenRegular(IdName(id) + ".dat", &data).Ok() &&
            data.Size(&size).Ok() && size == g.expected) {
            *file = std::move(data);
            return FileStatus::Fine();
        }
        return FileStatus::Of(DamagedGeneration);
    }
    return FileStatus::Of(ENOENT);
}

FileStatus KeepGeneration(const std::string &goodsPath, const std::string &from, bool move,
                          const GenerationOrigin &origin, bool incomplete) {
    // A link is followed only to copy what it names.
    int64_t size = -1;
    StoreFile in;
    if (move ? PathKind(from, &size) != EntryKind::Regular
             : !OpenRegular(from, OpenFor::Read, true, &in).Ok())
        return FileStatus::Of(EINVAL);
    FileStatus status = move ? FileStatus::Fine() : in.Size(&size);
    Folders f;
    if (status.Ok()) status = OpenForKeeping(goodsPath, incomplete, &f);
    Generation g;
    if (status.Ok()) {
        g.id = NextId(f);
        if (g.id > kMaxId) status = FileStatus::Of(ENOSPC);
    }
    if (status.Ok()) {
        g.time = static_cast<int64_t>(std::time(nullptr));
        g.origin = origin;
        g.expected = size;
        status = Place(f.Of(incomplete), g, in, from);
    }
    return status;
}

void PruneGenerations(const std::string &goodsPath) {
    Folders f;
    OpenFolders(goodsPath, &f);
    size_t whole = 0, incomplete = 0;
    for (const Generation &g : ListAll(f)) {
        const size_t kept = g.incomplete ? ++incomplete : ++whole;
        if (kept <= (g.incomplete ? KeptIncompleteReceives : KeptGenerations)) continue;
        // The goods file first: facts left alone are a leftover that the next tidy removes.
        const StoreFolder &folder = f.Of(g.incomplete);
        folder.Remove(IdName(g.id) + ".dat");
        folder.Remove(IdName(g.id) + ".txt");
    }
}

void TidyGenerations(const std::string &goodsPath) {
    {
        Folders f;
        OpenFolders(goodsPath, &f);
        TidyIn(f.whole);
        TidyIn(f.incomplete);
    }
    // A stage that a crash cut short was never a catalogue; the temporaries of older versions'
    // copies neither.
    for (const char *suffix : {".new", ".prev.new", ".swap.new"})
        if (PathKind(goodsPath + suffix) == EntryKind::Regular) RemoveFile(goodsPath + suffix);
    // The copy of older versions is the older one; an older version's restore that a crash cut
    // short may have left the catalogue it replaced as "<goods>.swap", made after it.
    TakeIn(goodsPath, goodsPath + ".prev");
    TakeIn(goodsPath, goodsPath + ".swap");
    PruneGenerations(goodsPath);
}
