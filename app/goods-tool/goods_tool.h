// tavrelok-goods: a goods file to and from CSV, and a check of a goods file.
#pragma once

#include <ostream>
#include <string>
#include <vector>

// Exit statuses.
constexpr int GoodsToolOk = 0;
constexpr int GoodsToolBadData = 1;  // rows that fail the field rules, or a check that found any
constexpr int GoodsToolFailed = 2;   // a wrong command line, a file that cannot be read or
                                     // written, or a catalogue held by a running program

// Runs one command line (the arguments after the program's name); what the program writes to
// standard output and standard error goes to out and err. Returns the exit status.
int RunGoodsTool(const std::vector<std::string> &args, std::ostream &out, std::ostream &err);
