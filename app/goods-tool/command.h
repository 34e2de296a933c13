// The table entry of one tavrelok-goods command, and the prelude every command shares: the
// command line read against the command's options, and the goods file and text read whole.
#pragma once

#include <QString>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "store/folder_lock.h"
#include "store/goods_file.h"

constexpr const char *kGoodsProgram = "tavrelok-goods";

struct GoodsOption {
    const char *name;  // as typed: "-o", "--append"
    bool takesValue;   // the next argument is its value
};

// A command line as the prelude read it against the command's options.
struct GoodsArgs {
    std::vector<std::string> positional;
    std::map<std::string, std::string> options;  // name → value ("" for a flag)

    bool Has(const char *name) const { return options.count(name) > 0; }
    // The option's value, or nullptr when it was not given.
    const std::string *Value(const char *name) const;
};

// The texts are English, marked with QT_TRANSLATE_NOOP("Goods", ...) so that the operator reads
// them in the language of the locale.
struct GoodsCommand {
    const char *name;
    const char *synopsis;     // the arguments, as the usage lines show them
    const char *summary;      // one line for the program's usage
    const char *description;  // the rest of 'COMMAND --help'
    std::vector<GoodsOption> options;
    size_t arguments;             // how many positional arguments it takes
    const char *argumentsNeeded;  // the reason when the count differs
    int (*run)(const GoodsArgs &args, std::ostream &out, std::ostream &err);
};

// The commands, one file each.
extern const GoodsCommand kExportCommand;
extern const GoodsCommand kImportCommand;
extern const GoodsCommand kCheckCommand;
extern const GoodsCommand kHistoryCommand;
extern const GoodsCommand kRestoreCommand;
extern const GoodsCommand kReportsCommand;

// Reads args (the command's name first) against the command's table entry and runs it: its
// help, a wrong command line, or the command itself.
int RunGoodsCommand(const GoodsCommand &command, const std::vector<std::string> &args,
                    std::ostream &out, std::ostream &err);

// 'COMMAND --help' in the operator's language.
std::string GoodsHelp(const GoodsCommand &command);

// A wrong command line: the reason, then the help; the exit status to return.
int GoodsUsage(std::ostream &err, const std::string &why, const std::string &help);

// One line on err: the program's name, then the text.
void Say(std::ostream &err, const QString &text);

struct Generation;
// What is wrong with a damaged generation, in the operator's language.
QString DamageText(const Generation &generation);

// The text of the C library's last error.
std::string Errno();

// The whole records of a goods file and the bytes after them.
struct GoodsContents {
    std::vector<GoodsRecord> records;
    long long size = 0;
    int32_t wholeEnd = 0;
};

// These read a file whole; when that fails they say why on err and return false.
bool ReadGoods(const std::string &path, GoodsContents *contents, std::ostream &err);
// A text file of at most 64 MiB.
bool ReadText(const std::string &path, std::string *text, std::ostream &err);
// The warning about bytes at the end of a goods file that are not a whole record.
std::string Tail(const std::string &path, const GoodsContents &contents);

// Whether a command's output may be written over `output`: not the goods file by any name or
// link, one of its generations, the reports journal beside it, or any file named tavrelok.dat.
// When it may not, says why on err.
bool MayWriteOver(const std::string &goods, const std::string &output, std::ostream &err);
// Writes text beside `path` and renames it over it (through a link, over the file it names), so
// that a failed write leaves whatever stood there whole; says why on err when it fails.
bool WriteBeside(const std::string &path, const std::string &text, std::ostream &err);

// The commands that replace the catalogue, as the refusal names them.
enum class HoldFor { Import, Restore };

// Takes the lock of the goods file's folder for a command that replaces the catalogue; when a
// running tavrelok holds it, or it cannot be taken, says so on err and returns false.
bool HoldCatalogue(CatalogueLock &lock, const std::string &goods, HoldFor command,
                   std::ostream &err);
