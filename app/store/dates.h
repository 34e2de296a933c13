// Days of the calendar in the two forms the catalogue's tools use: DD.MM.YYYY, which the operator
// reads and types, and YYYY-MM-DD, which programs read (the plain CSV) and which the command line
// keeps taking.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

// Days since 1970-01-01 of a proleptic Gregorian date, and back.
int32_t DaysFromCivil(int64_t year, unsigned month, unsigned day);
void CivilFromDays(int64_t days, int64_t *year, unsigned *month, unsigned *day);

// "DD.MM.YYYY" or "YYYY-MM-DD" to days since 1970-01-01; nullopt for anything else or no such
// date (31.04, 29.02 of a common year).
std::optional<int32_t> ParseDay(const std::string &text);

// "2026-12-24", for programs.
std::string DayText(int32_t day);
// "24.12.2026", for the operator.
std::string OperatorDayText(int32_t day);
// "24.12.2026 12:00:01" from milliseconds since 1970 in the zone the time is to be read in.
std::string OperatorTimeText(int64_t localMs);
// The same for a moment of this PC's clock (seconds since 1970, UTC), in its local zone now.
std::string OperatorClockText(int64_t unixSeconds);
