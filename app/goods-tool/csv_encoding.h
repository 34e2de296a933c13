// The encoding of a CSV file: named by the operator, or told from its bytes. A file that is not
// clearly one encoding is not guessed at: the import asks for --encoding instead.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

enum class CsvEncoding { Utf8, Windows1251, Koi8R, Cp866 };
constexpr int kCsvEncodings = 4;

// "UTF-8", "Windows-1251", "KOI8-R", "CP866": as a message names it.
const char *CsvEncodingName(CsvEncoding encoding);
// "utf-8", "cp1251", "koi8-r", "cp866": as --encoding takes it.
const char *CsvEncodingOption(CsvEncoding encoding);
// The encoding --encoding names (case aside: utf-8, utf8, cp1251, windows-1251, koi8-r, koi8r,
// cp866, ibm866), or nothing.
std::optional<CsvEncoding> CsvEncodingNamed(std::string_view name);

// What the bytes of a file say of its encoding. The file is read in each of the four encodings,
// and each reading's characters beyond ASCII are scored by how likely they are in the text of a
// Russian shop (see csv_encoding.cpp); the readings are compared for the whole file and for
// each line.
struct CsvEncodingGuess {
    enum class Verdict {
        Clear,        // the file is `encoding`
        NotUtf8,      // UTF-8 but for `badBytes` bytes, the first of them on `line`
        LooksLike,    // `encoding` (KOI8-R or CP866) reads clearly best; `line` shows it
        LineDiffers,  // Windows-1251, but `line` reads clearly as `other`
        CannotTell,   // no reading is clearly best and like text: `encoding`, then `other`
    };
    Verdict verdict = Verdict::Clear;
    CsvEncoding encoding = CsvEncoding::Utf8;
    CsvEncoding other = CsvEncoding::Utf8;
    int line = 0;         // from 1; 0 when the verdict names none
    size_t badBytes = 0;  // NotUtf8
};

// Clear UTF-8 for text that is valid UTF-8 (ASCII among it) or begins with a UTF-16 byte-order
// mark (which the reader refuses with its own words); NotUtf8 for a UTF-8 byte-order mark before
// bytes that are not; otherwise the readings decide.
CsvEncodingGuess GuessCsvEncoding(std::string_view bytes);

// The text in UTF-8. Every byte of a single-byte code page is one character, so the rows and
// their lines stay where they were; a byte that is not UTF-8, read as UTF-8, stays as it is for
// the reader to refuse.
std::string CsvTextToUtf8(std::string_view bytes, CsvEncoding encoding);

// Line `line` (from 1) of the bytes read in the encoding, for a message: at most `characters`
// characters ("…" after a longer one), a control character or a byte that is no character as
// '?', and no line end.
std::string CsvLineText(std::string_view bytes, int line, CsvEncoding encoding,
                        size_t characters = 40);
