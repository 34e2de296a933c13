// tavrelok-goods reports: the report journal beside a goods file, as CSV.
#pragma once

#include <ostream>
#include <string>
#include <vector>

extern const char ReportsHelp[];

// args[0] is "reports". Returns the exit status.
int RunReportsCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);
