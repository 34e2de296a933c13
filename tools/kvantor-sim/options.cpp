// kvantor-sim's options as one table: each row names an option, the value it takes, the bounds of
// a number and the setter that puts it into the settings. The help text is built from the table.
#include "options.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <variant>

namespace kvsim::program {
namespace {

// Whole numbers only: no sign where unsigned is wanted, no trailing characters.
std::optional<uint64_t> ParseUnsigned(const std::string &text, uint64_t max, int base = 0) {
    // strtoull alone would skip a leading space and turn "-1" into the largest 64-bit value, and
    // it would read an empty text as 0 with no error, so these texts are refused before it sees
    // them.
    if (text.empty() || text[0] == '-' || text[0] == '+' || text[0] == ' ') return std::nullopt;
    // strtoull sets errno when the number is too big for 64 bits but does not clear it on success;
    // a value left by an earlier call would make a good number look bad.
    errno = 0;
    char *end = nullptr;
    // With base 0 the prefix decides: "16" and "0x10" are both 16, while "010" is octal and gives
    // 8. ParseHex passes 16 instead, so its digits need no prefix.
    const unsigned long long v = std::strtoull(text.c_str(), &end, base);
    // A text such as "12x" stops the conversion at the x, so *end is not the closing zero. max
    // itself is still accepted.
    if (errno != 0 || *end != 0 || v > max) return std::nullopt;
    return v;
}

// A 32-bit field given as an unsigned or a negative number (−1 is 0xFFFFFFFF).
std::optional<uint32_t> ParseField32(const std::string &text) {
    // Only the magnitude goes to ParseUnsigned, up to 0x80000000, the lowest 32-bit signed value.
    // A second minus, as in "--5", is refused there.
    if (!text.empty() && text[0] == '-') {
        auto v = ParseUnsigned(text.substr(1), 0x80000000u);
        if (!v) return std::nullopt;
        // The negation is done in 64 bits because 0x80000000 has no positive 32-bit signed form;
        // the cast then keeps the low 32 bits. "-1" becomes 0xFFFFFFFF and "-2" becomes
        // 0xFFFFFFFE.
        return static_cast<uint32_t>(-static_cast<int64_t>(*v));
    }
    auto v = ParseUnsigned(text, 0xFFFFFFFFu);
    if (!v) return std::nullopt;
    return static_cast<uint32_t>(*v);
}

// Separators are dropped before the digits are paired, so "0A1B", "0A:1B" and "0 A1 B" all give
// the bytes 0x0A and 0x1B. A successful result holds at least one byte.
std::optional<std::vector<uint8_t>> ParseHex(const std::string &text) {
    std::vector<uint8_t> bytes;
    std::string digits;
    for (char c : text)
        if (c != ' ' && c != ':' && c != ',') digits += c;
    if (digits.empty() || digits.size() % 2 != 0) return std::nullopt;
    for (size_t i = 0; i < digits.size(); i += 2) {
        // A pair must be two hex digits to the end. The prefix in "0x1B" is therefore refused: its
        // first pair is "0x", where the conversion stops at the x.
        auto v = ParseUnsigned(digits.substr(i, 2), 0xFF, 16);
        if (!v) return std::nullopt;
        bytes.push_back(static_cast<uint8_t>(*v));
    }
    return bytes;
}

// Keeps empty parts: n separators give n + 1 parts, "a::b" gives "a", "" and "b", and an empty
// text gives one empty part. Callers can therefore read the first part without a check, and can
// tell a missing or extra field by the count.
std::vector<std::string> Split(const std::string &text, char sep) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        const size_t at = text.find(sep, start);
        parts.push_back(
            text.substr(start, at == std::string::npos ? std::string::npos : at - start));
        if (at == std::string::npos) return parts;
        start = at + 1;
    }
}

// "kind:NUMBER:..." to an answer for NUMBER; what is wrong in *why when malformed.
std::optional<Scripted> ParseQuery(const std::string &spec, std::string *why) {
    // Each kind below checks the exact number of parts before it reads its fields, so no index
    // goes past the end and surplus fields are an error instead of being ignored.
    const auto p = Split(spec, ':');
    auto bad = [&](const char *text) {
        *why = text;
        return std::nullopt;
    };
    if (p.size() < 2) return bad("expected KIND:NUMBER[:...]");
    // Checked before the kind, so a spec with both wrong reports the number. Whether the number is
    // on the line is left to CheckTogether, because its --number may come later on the command
    // line.
    const auto number = ParseUnsigned(p[1], 0xFFFFFFFFu);
    if (!number) return bad("bad register number");
    const auto n = static_cast<uint32_t>(*number);
    const std::string &kind = p[0];
    if (kind == "goods" || kind == "name") {
        if (p.size() != 3) return bad("expected goods|name:NUMBER:CODE");
        const auto code = ParseField32(p[2]);
        if (!code) return bad("bad item code");
        // The code may be negative: "goods:12345:-1" asks for code 0xFFFFFFFF.
        return Scripted{n, kind == "goods" ? Answer::GoodsQuery(*code) : Answer::NameQuery(*code)};
    }
    if (kind == "barcode") {
        // BarcodeQuery would cut a longer text without a word, so the length is held to 13 here,
        // where the user can be told.
        if (p.size() != 3 || p[2].empty() || p[2].size() > 13)
            return bad("expected barcode:NUMBER:DIGITS (1 to 13)");
        return Scripted{n, Answer::BarcodeQuery(p[2])};
    }
    if (kind == "item") {
        if (p.size() != 7) return bad("expected item:NUMBER:KIND:SECTION:CODE:PRICE:QTY");
        // "item:12345:16:2:7:4200:1000" is seven parts: number 12345, kind 16, section 2, code 7,
        // price 4200 and quantity 1000. Kind and section are bounded to a byte, so the casts below
        // lose nothing.
        const auto k = ParseUnsigned(p[2], 0xFF), section = ParseUnsigned(p[3], 0xFF);
        const auto code = ParseField32(p[4]), price = ParseField32(p[5]), qty = ParseField32(p[6]);
        if (!k || !section || !code || !price || !qty) return bad("bad field");
        return Scripted{n, Answer::ItemReport(static_cast<uint8_t>(*k),
                                              static_cast<uint8_t>(*section), *code, *price, *qty)};
    }
    if (kind == "short") {
        if (p.size() != 4) return bad("expected short:NUMBER:KIND:VALUE");
        const auto k = ParseUnsigned(p[2], 0xFF), value = ParseUnsigned(p[3], 0xFFFF);
        if (!k || !value) return bad("bad field");
        return Scripted{
            n, Answer::ShortReport(static_cast<uint8_t>(*k), static_cast<uint16_t>(*value))};
    }
    if (kind == "ack") {
        if (p.size() != 2) return bad("expected ack:NUMBER");
        return Scripted{n, Answer::Ack()};
    }
    if (kind == "raw") {
        if (p.size() != 3) return bad("expected raw:NUMBER:HEX");
        // The colon already separates the fields of a spec, so the bytes are written together or
        // with commas or spaces: "raw:5:01,02" sends two bytes, while "raw:5:01:02" has four parts
        // and is refused above.
        auto bytes = ParseHex(p[2]);
        if (!bytes) return bad("bad hex bytes");
        return Scripted{n, Answer::Raw(std::move(*bytes))};
    }
    return bad("unknown kind (goods, name, barcode, item, short, ack, raw)");
}

// The three kinds of option: a switch, a text value (the setter checks it and says what is wrong
// in *why), a whole number within the row's bounds.
using SetSwitch = void (*)(Settings &);
using SetText = bool (*)(Settings &, const std::string &, std::string *why);
using SetNumber = void (*)(Settings &, uint64_t);

// The type held in `set` decides how Apply treats the value, and `value` decides whether
// ParseCommandLine takes the next argument. The two must agree: nullptr goes with a SetSwitch and
// a name with the other two. The bounds are read only for a SetNumber; other rows leave them 0.
struct Option {
    const char *section;  // the help's heading above the option
    const char *name;
    const char *value;  // the value's name in the help; nullptr for a switch
    uint64_t min, max;  // a number's bounds
    std::variant<SetSwitch, SetText, SetNumber> set;
    const char *help;  // lines after the first are indented under it
};

// The bound of rows whose setters cast to uint32_t; a number that passes it fits without loss.
constexpr uint64_t kU32 = 0xFFFFFFFFu;

// Rows of one section must stand together, since Usage prints a heading whenever the section
// changes from the row before. The unary + makes each lambda a plain function pointer, and its
// type selects the kind of option. A setter that can refuse a text does so before it changes the
// settings.
const Option kOptions[] = {
    {"Line", "--number", "N", 0, kU32,
     +[](Settings &s, uint64_t n) { s.options.numbers.push_back(static_cast<uint32_t>(n)); },
     "factory number of a register on the line (repeatable)"},
    {"Line", "--pty", nullptr, 0, 0, +[](Settings &s) { s.pty = true; },
     "create a pseudo-terminal; prints \"pty PATH\" on its own line"},
    {"Line", "--link", "PATH", 0, 0,
     +[](Settings &s, const std::string &v, std::string *) {
         s.options.linkPath = v;
         return true;
     },
     "with --pty: keep PATH as a symbolic link to the pseudo-terminal"},
    {"Line", "--device", "PATH", 0, 0,
     +[](Settings &s, const std::string &v, std::string *) {
         // An empty path counts as no device at all: CheckTogether tells whether --device was
         // given by this string alone.
         s.options.device = v;
         return true;
     },
     "use an existing serial device"},
    {"Line", "--pace", nullptr, 0, 0,
     +[](Settings &s) { s.options.pace = s.options.paceFromPc = true; },
     "the line at its real 19200 baud both ways (10 bit times a byte)"},
    {"Line", "--any-number", nullptr, 0, 0, +[](Settings &s) { s.options.answerAnyNumber = true; },
     "take frames to any number as frames to the first --number"},

    {"Base", "--base", "FILE", 0, 0,
     +[](Settings &s, const std::string &v, std::string *) {
         // Only the path is kept; the file is not opened while the command line is read, so a
         // missing file is not reported here.
         s.baseFile = v;
         return true;
     },
     "start with the goods file FILE (55-byte records) for every number"},
    {"Base", "--sample-base", nullptr, 0, 0, +[](Settings &s) { s.sampleBase = true; },
     "start with a small base of Russian goods"},
    {"Base", "--save-base", "FILE", 0, 0,
     +[](Settings &s, const std::string &v, std::string *) {
         s.saveFile = v;
         return true;
     },
     "on exit, write the first number's base to FILE as a goods file"},
    {"Base", "--stream-all", nullptr, 0, 0,
     +[](Settings &s) { s.options.stream = StreamItems::All; },
     "answer BaseRequest with all 1001 items, not only those that are set"},

    {"Answers to polls", "--query", "KIND:N:...", 0, 0,
     +[](Settings &s, const std::string &v, std::string *why) {
         auto q = ParseQuery(v, why);
         // Specs are collected in command-line order. Moving the answer out leaves the optional
         // engaged, so has_value() below still tells whether parsing succeeded.
         if (q) s.scripted.push_back(std::move(*q));
         return q.has_value();
     },
     "an answer queued for number N, raised on successive polls:\n"
     "goods:N:CODE  name:N:CODE  barcode:N:DIGITS\n"
     "item:N:KIND:SECTION:CODE:PRICE:QTY  short:N:KIND:VALUE\n"
     "ack:N  raw:N:HEX (bytes sent as given)"},

    {"Reports", "--repeat-reports", nullptr, 0, 0,
     +[](Settings &s) { s.options.repeatReports = true; },
     "repeat a report at every poll until the PC acknowledges it"},
    {"Reports", "--reports", "K:MS", 0, 0,
     +[](Settings &s, const std::string &v, std::string *why) {
         // "5:200" means 5 reports for each number, 200 ms apart. The count of parts is tested
         // before p[1] is touched; any other count leaves both values empty and ends in the error
         // below.
         const auto p = Split(v, ':');
         const auto n = p.size() == 2 ? ParseUnsigned(p[0], 1000000) : std::nullopt;
         const auto ms = p.size() == 2 ? ParseUnsigned(p[1], 3600000) : std::nullopt;
         if (!n || !ms) {
             *why = "expected COUNT:MS";
             return false;
         }
         s.options.reportCount = static_cast<size_t>(*n);
         s.options.reportEvery = std::chrono::milliseconds(*ms);
         return true;
     },
     "raise K reports per number, one every MS milliseconds: the i-th (from 0)\n"
     "an ItemReport (kind 16, code i + 1) when i is even, else a ShortReport\n"
     "(kind 5, value i)"},

    {"Faults", "--silent", nullptr, 0, 0, +[](Settings &s) { s.faults.silent = true; },
     "answer nothing"},
    {"Faults", "--silent-number", "N", 0, kU32,
     +[](Settings &s, uint64_t n) { s.faults.silentNumbers.push_back(static_cast<uint32_t>(n)); },
     "number N answers nothing; the others go on (repeatable)"},
    {"Faults", "--silent-from-item", "K", 0, kItemCount - 1,
     +[](Settings &s, uint64_t n) { s.faults.silentFromItem = static_cast<int>(n); },
     "the first load of item K or above goes unheard, and so does all after it"},
    {"Faults", "--bad-checksum", nullptr, 0, 0, +[](Settings &s) { s.faults.corruptAll = true; },
     "every frame sent has a wrong checksum"},
    {"Faults", "--bad-checksum-next", "K", 0, 1000000,
     +[](Settings &s, uint64_t n) { s.faults.corruptNext = static_cast<int>(n); },
     "the next K frames sent have a wrong checksum"},
    {"Faults", "--noise-before", "HEX", 0, 0,
     +[](Settings &s, const std::string &v, std::string *why) {
         // No other field shares this text, so colons may separate the bytes here, unlike in a raw
         // --query.
         auto bytes = ParseHex(v);
         if (!bytes)
             *why = "bad hex bytes";
         else
             s.faults.noiseBeforeAnswer = std::move(*bytes);
         return bytes.has_value();
     },
     "send these bytes before every answer"},
    {"Faults", "--noise-every", "MS", 0, 3600000,
     +[](Settings &s, uint64_t n) { s.faults.noiseInterval = std::chrono::milliseconds(n); },
     "random noise bytes on average every MS milliseconds"},
    {"Faults", "--noise-burst", "K", 0, 4096,
     +[](Settings &s, uint64_t n) { s.faults.noiseBurst = static_cast<size_t>(n); },
     "bytes in one burst of random noise (default 3)"},
    {"Faults", "--seed", "N", 0, kU32,
     +[](Settings &s, uint64_t n) { s.options.seed = static_cast<uint32_t>(n); },
     "seed of the random noise"},
    {"Faults", "--bad-item", "K", 0, kItemCount - 1,
     +[](Settings &s, uint64_t n) { s.faults.badBaseItemAt = static_cast<int>(n); },
     "the K-th BaseItem (from 0) of the next stream has a wrong checksum"},
    {"Faults", "--no-ack-loads", nullptr, 0, 0, +[](Settings &s) { s.faults.noAckLoads = true; },
     "take GoodsLoad and NameLoad without an Ack"},
    {"Faults", "--skip-load-acks", "K", 0, 1000000,
     +[](Settings &s, uint64_t n) { s.faults.skipLoadAcks = static_cast<int>(n); },
     "leave the next K loads without an Ack"},
    {"Faults", "--no-ack-end", nullptr, 0, 0, +[](Settings &s) { s.faults.noAckStreamEnd = true; },
     "end the BaseItem stream without its Ack"},
    {"Faults", "--cut-stream", "K", 0, kItemCount,
     +[](Settings &s, uint64_t n) { s.faults.cutStreamAfter = static_cast<int>(n); },
     "fall silent after K BaseItems of every stream, without the rest or the Ack"},

    {"Faults", "--answer-delay", "MS[:MAX]", 0, 0,
     +[](Settings &s, const std::string &v, std::string *why) {
         const auto p = Split(v, ':');
         const auto low = p.size() <= 2 ? ParseUnsigned(p[0], 60000) : std::nullopt;
         // A single value serves as both ends: "50" delays by exactly 50 ms, "20:80" by 20 to 80
         // ms. "50:" has an empty second part and is refused. With three or more parts `low` is
         // empty, and so is `high`.
         const auto high = p.size() == 2 ? ParseUnsigned(p[1], 60000) : low;
         if (!low || !high || *high < *low) {
             *why = "expected MS or MIN:MAX, MIN not above MAX";
             return false;
         }
         s.faults.answerDelayMin = std::chrono::milliseconds(*low);
         s.faults.answerDelayMax = std::chrono::milliseconds(*high);
         return true;
     },
     "answers to polls go out MS ms late, or between MIN and MAX ms late,\n"
     "evenly spread (a device server that packs bytes)"},
    {"Faults", "--split-answer", "K:MS", 0, 0,
     +[](Settings &s, const std::string &v, std::string *why) {
         const auto p = Split(v, ':');
         const auto at = p.size() == 2 ? ParseUnsigned(p[0], 80) : std::nullopt;
         const auto ms = p.size() == 2 ? ParseUnsigned(p[1], 60000) : std::nullopt;
         // K of 0 is refused because splitAnswerAt 0 means that answers go out whole. "3:40" sends
         // 3 bytes, waits 40 ms and sends the rest.
         if (!at || !ms || *at == 0) {
             *why = "expected K:MS, K from 1";
             return false;
         }
         s.faults.splitAnswerAt = static_cast<size_t>(*at);
         s.faults.splitAnswerGap = std::chrono::milliseconds(*ms);
         return true;
     },
     "answers to polls go out as their first K bytes, then after MS ms the\n"
     "rest (a relay that splits them)"},

    {"Output", "--quiet", nullptr, 0, 0, +[](Settings &s) { s.quiet = true; },
     "print nothing but the pty line and errors"},
    {"Output", "--show-base", nullptr, 0, 0, +[](Settings &s) { s.showBase = true; },
     "on exit, print every item each number was loaded, one line an item"},
    {"Output", "--help", nullptr, 0, 0, +[](Settings &s) { s.help = true; }, "this text"},
};

// Matches the whole name, so abbreviations and the "--name=value" form are unknown options. The
// pointer leads into the constant table and stays valid; nullptr means no such option. "-h" is
// accepted here without a row of its own, so the help does not list it.
const Option *Find(const std::string &name) {
    const std::string wanted = name == "-h" ? "--help" : name;
    for (const Option &o : kOptions)
        if (wanted == o.name) return &o;
    return nullptr;
}

// Applies one option whose value (if it takes one) is `value`.
bool Apply(const Option &o, const std::string &value, Settings *s, std::string *error) {
    // Formats the message with the option and the value as typed, and returns false so that a
    // failing branch can return it directly.
    auto bad = [&](const std::string &why) {
        *error = std::string(o.name) + " \"" + value + "\": " + why;
        return false;
    };
    if (auto *set = std::get_if<SetSwitch>(&o.set)) {
        (*set)(*s);
        return true;
    }
    if (auto *set = std::get_if<SetText>(&o.set)) {
        std::string why;
        // The setter's reason is used only when it returns false; `bad` then stores the message
        // and makes the whole expression false.
        return (*set)(*s, value, &why) || bad(why);
    }
    const auto n = ParseUnsigned(value, o.max);
    // ParseUnsigned has already applied the upper bound, so only the lower one is left.
    // "--silent-from-item 1001" exceeds kItemCount - 1 and reports "bad number (0 to 1000)".
    if (!n || *n < o.min)
        return bad("bad number (" + std::to_string(o.min) + " to " + std::to_string(o.max) + ")");
    // The other two kinds have returned above, so the variant must hold a SetNumber here; a new
    // kind of option needs its own branch before this point, or std::get throws.
    std::get<SetNumber>(o.set)(*s, *n);
    return true;
}

// The options that only make sense together, or not at all together.
bool CheckTogether(const Settings &s, std::string *error) {
    // Runs after the last argument, so options may come in any order. Only the first broken rule
    // is reported.
    auto bad = [&](const std::string &why) {
        *error = why;
        return false;
    };
    if (s.options.numbers.empty()) return bad("give at least one --number");
    // The two sides are equal exactly when both options were given or neither was, so one test
    // covers both mistakes.
    if (s.pty == !s.options.device.empty()) return bad("give either --pty or --device PATH");
    if (!s.options.linkPath.empty() && !s.pty) return bad("--link needs --pty");
    if (!s.baseFile.empty() && s.sampleBase) return bad("give either --base or --sample-base");
    // Register::Queue has no effect for a number that is not on the line, so such an answer would
    // never be sent; it is refused here. This holds with --any-number too.
    for (const Scripted &q : s.scripted) {
        bool known = false;
        for (uint32_t n : s.options.numbers) known |= n == q.number;
        if (!known)
            return bad("--query for " + std::to_string(q.number) + ", which is not a --number");
    }
    return true;
}

}  // namespace

// Options are applied to *settings as they are read, over what it already holds. On failure the
// earlier ones remain applied, so the caller should not use the settings after false. Both
// pointers must be valid; *error is written only on failure.
bool ParseCommandLine(int argc, char **argv, Settings *settings, std::string *error) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const Option *o = Find(arg);
        if (!o) {
            *error = "unknown option " + arg + " (see --help)";
            return false;
        }
        std::string value;
        if (o->value) {
            if (i + 1 >= argc) {
                *error = arg + " needs a value";
                return false;
            }
            // The next argument is taken as the value whatever it looks like: "--link --pty" makes
            // "--pty" the path and does not switch on the pseudo-terminal.
            value = argv[++i];
        }
        if (!Apply(*o, value, settings, error)) return false;
        // Help ends the parsing at once and skips CheckTogether, so "--help" works without a
        // --number. Mistakes before it are still reported; arguments after it are not looked at.
        if (settings->help) return true;
    }
    return CheckTogether(*settings, error);
}

std::string Usage() {
    std::string text =
        "usage: kvantor-sim --number N [--number N ...] (--pty | --device PATH) [options]\n"
        "\n"
        "A substitute Kvantor register: answers the PC's polls, takes a goods base, streams its "
        "own.\n";
    constexpr size_t kColumn = 22;  // where the help of an option starts
    const char *section = nullptr;
    for (const Option &o : kOptions) {
        // Compared as text, because equal string literals in different rows need not share one
        // address.
        if (!section || std::string(section) != o.section) {
            section = o.section;
            text += std::string("\n") + section + ":\n";
        }
        std::string line = std::string("  ") + o.name;
        if (o.value) line += std::string(" ") + o.value;
        // Pads to the column while that leaves at least two spaces, else adds just two. "
        // --number N" is 12 characters and gets 10 spaces; "  --silent-from-item K" is already 22,
        // so its help starts after two more.
        line += line.size() + 1 < kColumn ? std::string(kColumn - line.size(), ' ') : "  ";
        // Continuation lines are indented to the column itself, even where a long name pushed the
        // first line of the help further right.
        for (const char *c = o.help; *c; ++c) {
            line += *c;
            if (*c == '\n') line += std::string(kColumn, ' ');
        }
        text += line + "\n";
    }
    return text;
}

}  // namespace kvsim::program
