// The generations of a catalogue: the catalogues that were replaced, kept as plain goods files.
//
// Every catalogue that a receive, an import, a restore or a delete replaces is kept, in a folder
// beside the goods file, with the time it was kept, what replaced it and its size; the ten made
// last stay. Generations are numbered as they are made, and the number alone orders them: a clock
// set back or forward changes nothing kept. What an incomplete receive brought is kept the same way
// but apart, the last three, so that a register that keeps failing never pushes a good catalogue
// out. Each generation is a goods file of its own (the same 55-byte records and nothing else),
// never a second name of the live file; its facts lie beside it in a small text file:
//     <goods file>.generations/000012.dat, 000012.txt
//     <goods file>.generations/incomplete/000013.dat, 000013.txt
// A generation appears only whole: its file is written and flushed under a temporary name, its
// facts first, then it is renamed into place and the folder flushed. Both folders and every file
// in them are opened without following a link, and names the store did not write there (a stray
// file, a folder, a link) are passed over: never listed, pruned or written over. Every call here
// expects the caller to hold the folder's lock.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "store/file_io.h"

// What replaced the catalogue a generation holds; for an incomplete receive, that receive.
struct GenerationOrigin {
    enum class Kind : uint8_t {
        Receive,  // detail: the register's factory number
        Import,   // detail: the imported file, as named
        Restore,  // detail: the id of the generation restored
        Delete,   // detail: the code of the record deleted in the entry dialog
        Older,    // a copy left by an older version of the program (tavrelok.dat.prev)
    };
    Kind kind = Kind::Older;
    std::string detail;
};

struct Generation {
    int32_t id = 0;    // unique beside one goods file; a later generation has a higher id
    int64_t time = 0;  // when it was kept, as the clock said: seconds since 1970, UTC
    GenerationOrigin origin;
    int64_t count = 0;        // whole records, as its facts give them
    int64_t size = 0;         // the bytes its goods file holds now
    int64_t expected = 0;     // the bytes its facts give it
    bool damaged = false;     // its goods file is not what its facts give: it cannot be restored
    bool incomplete = false;  // what an incomplete receive brought
    std::string path;         // its goods file
};

// The error of a restore of a damaged generation.
constexpr int DamagedGeneration = EBADMSG;

constexpr size_t KeptGenerations = 10;
constexpr size_t KeptIncompleteReceives = 3;

// "<goodsPath>.generations".
std::string GenerationsFolder(const std::string &goodsPath);

// Every generation, the one made last first (by number); incomplete receives among them, and
// damaged ones.
std::vector<Generation> ListGenerations(const std::string &goodsPath);
bool FindGeneration(const std::string &goodsPath, int32_t id, Generation *found);

// Opens generation `id` for reading as it is listed, into *file, with *found: Ok, ENOENT (no such
// generation) or DamagedGeneration.
FileStatus OpenGeneration(const std::string &goodsPath, int32_t id, Generation *found,
                          StoreFile *file);

// Keeps the regular file `from` as a new generation, numbered past every generation there and
// every name already taken. With `move`, `from` must lie on the goods file's file system and be
// flushed already; it is renamed into place. Otherwise it is copied, so the generation never
// shares its bytes with `from`. Ok, or the step that failed (nothing is kept then).
FileStatus KeepGeneration(const std::string &goodsPath, const std::string &from, bool move,
                          const GenerationOrigin &origin, bool incomplete);

// Drops the generations made first beyond the ten kept, and incomplete receives beyond three.
void PruneGenerations(const std::string &goodsPath);

// What a crash or an older version left: temporary files go, and "<goods>.prev" (with
// "<goods>.swap", which an older restore could leave holding a catalogue) becomes a generation.
void TidyGenerations(const std::string &goodsPath);
