// kvantor-sim's command line: what the program is asked to do, read from its options.
#pragma once

#include <string>
#include <vector>

#include "kvantor_sim.h"

namespace kvsim::program {

// An answer given with --query, for the number it is queued for.
struct Scripted {
    uint32_t number;
    Answer answer;
};

struct Settings {
    Options options;
    Faults faults;
    bool pty = false;
    bool sampleBase = false;
    bool quiet = false;
    bool showBase = false;  // --show-base
    bool help = false;
    std::string baseFile;  // --base
    std::string saveFile;  // --save-base
    std::vector<Scripted> scripted;
};

// Reads argv[1..argc-1] into *settings and checks the options against each other. False with a
// message in *error for an unknown option, a missing or bad value, or options that do not go
// together. Reading stops at --help (settings->help is then set).
bool ParseCommandLine(int argc, char **argv, Settings *settings, std::string *error);

// The --help text, built from the options' table.
std::string Usage();

}  // namespace kvsim::program
