// What a driver tells its host of its line, worked out step by step from what the port says
// (kkm_com_line) and from its own reads: gone, why a network port is down, back, silent while it
// polls, answering again, and once that the trace cannot be written. Pure but for asking
// kkmtrace::Failed(); both drivers keep one per open port.
#pragma once

#include <cstdint>
#include <vector>

#include "kkmplatform.h"

namespace kkmtrace {

class LineWatch {
  public:
    // steps in a row in which a register was polled and nothing arrived before the line is
    // told as silent.
    explicit LineWatch(uint32_t silentSteps) : silentSteps_(silentSteps) {}

    // After one tick or exchange. readGone: a read in it gave -1. line: what kkm_com_line gave,
    // or null where the port cannot say. polled: a register was addressed in it. Appends the
    // KKM_LINE_ values to tell, oldest first; each is told once on its change.
    void Step(bool readGone, const KkmComLine *line, bool polled, std::vector<int32_t> *tell);

  private:
    uint32_t silentSteps_;
    bool down_ = false;
    int32_t downTold_ = KKM_LINE_GONE;  // what was told while down_
    bool silent_ = false;               // KKM_LINE_SILENT told, no byte since
    uint32_t quiet_ = 0;                // polled steps with nothing arriving, in a row
    uint64_t received_ = 0;             // the port's count at the last step (0 at its open)
    bool traceTold_ = false;
};

// The KKM_LINE_ value that says why a port is down, for a KKM_COM_ value of kkm_com_line.
int32_t LineStateOf(int32_t comError);

}  // namespace kkmtrace
