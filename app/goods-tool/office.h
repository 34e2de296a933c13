// LibreOffice, where it is installed, turning a spreadsheet's own file into CSV and back. It runs
// as a program of its own, never through a shell, with a time-out, and with a profile folder of
// its own inside a private temporary folder: so it works while the operator has LibreOffice
// open, and leaves the operator's profile as it was.
#pragma once

#include <QString>
#include <string>
#include <string_view>
#include <vector>

#include "goods-tool/spreadsheet_file.h"

// How long one conversion may take: a first start makes the profile, a big sheet takes seconds.
constexpr int kOfficeTimeoutMs = 120000;

// The LibreOffice program (soffice) on the PATH, else in LibreOffice's own folder under the
// system's programs' folders (%ProgramFiles%, where Windows installs it); "" when it is not
// installed.
std::string FindOffice();

struct OfficeRun {
    enum class End { Exited, Signalled, TimedOut, NotStarted };
    End end = End::NotStarted;
    int code = 0;  // the exit status, the signal, or the errno of the start
};

// Runs `program` with `args` in a group of its own (the platform's kkm_run_program), standard
// input from the null device and standard output and error written to the file `log`, and waits
// for it at most timeoutMs; then the whole group is ended. Whatever the group still holds when
// the program has ended is ended too, so no part of it outlives the call.
OfficeRun RunOffice(const std::string &program, const std::vector<std::string> &args,
                    const std::string &log, int timeoutMs);

// The first sheet of a spreadsheet's file (its bytes, of a kind that has an extension) as CSV
// in UTF-8, separated by commas, each cell's text as the sheet shows it. False, with the reason
// in the operator's language in *why, when LibreOffice did not make it.
bool SpreadsheetToCsv(const std::string &office, std::string_view bytes, SpreadsheetKind kind,
                      std::string *csv, QString *why, int timeoutMs = kOfficeTimeoutMs);

// CSV in UTF-8, separated by semicolons, with decimal commas, in the columns of export, as the
// bytes of an .xlsx workbook: numbers as numbers, the name and the barcode as text, so that a
// barcode keeps its digits and a name is never taken as a formula.
bool CsvToXlsx(const std::string &office, std::string_view csv, std::string *xlsx, QString *why,
               int timeoutMs = kOfficeTimeoutMs);
