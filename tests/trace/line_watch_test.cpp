// What the drivers tell their hosts of the line, step by step from what the port says.
#include "line_watch.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kkmplatform.h"

namespace {

// One step: the read gave -1, the port's error (-1: the port cannot say), its count of bytes
// handed over, whether a register was polled; and what is told after it.
struct Step {
    bool readGone;
    int error;
    uint64_t received;
    bool polled;
    std::vector<int32_t> told;
};

struct Story {
    const char *what;
    std::vector<Step> steps;
};

std::vector<Step> Quiet(int n, uint64_t received, std::vector<int32_t> lastTold = {}) {
    std::vector<Step> steps(n, Step{false, KKM_COM_OK, received, true, {}});
    steps.back().told = std::move(lastTold);
    return steps;
}

std::vector<Story> Stories() {
    std::vector<Story> stories = {
        {"a network connection goes, its attempts fail in turn, and it is back",
         {{false, KKM_COM_OK, 0, true, {}},
          {true, KKM_COM_GONE, 0, true, {KKM_LINE_DROPPED}},
          {true, KKM_COM_GONE, 0, true, {}},
          {true, KKM_COM_REFUSED, 0, true, {KKM_LINE_REFUSED}},
          {true, KKM_COM_REFUSED, 0, true, {}},
          {true, KKM_COM_NO_NAME, 0, true, {KKM_LINE_NO_NAME}},
          {true, KKM_COM_TIMED_OUT, 0, true, {KKM_LINE_TIMED_OUT}},
          {false, KKM_COM_OK, 5, true, {KKM_LINE_BACK}}}},
        {"a local device vanishes and comes back",
         {{false, KKM_COM_OK, 0, true, {}},
          {true, KKM_COM_OK, 0, true, {KKM_LINE_GONE}},
          {true, KKM_COM_OK, 0, true, {}},
          {false, KKM_COM_OK, 0, true, {KKM_LINE_BACK}}}},
        {"a port that cannot say: gone and back by its reads alone",
         {{true, -1, 0, true, {KKM_LINE_GONE}}, {false, -1, 0, true, {KKM_LINE_BACK}}}},
    };

    // Silent once the steps have polled and brought nothing; said once; answering again.
    Story silent{"a line that falls silent and answers again", {{false, KKM_COM_OK, 7, true, {}}}};
    for (const Step &s : Quiet(4, 7, {KKM_LINE_SILENT})) silent.steps.push_back(s);
    for (const Step &s : Quiet(6, 7)) silent.steps.push_back(s);
    silent.steps.push_back({false, KKM_COM_OK, 9, true, {KKM_LINE_ANSWERS}});
    for (const Step &s : Quiet(3, 9)) silent.steps.push_back(s);
    silent.steps.push_back({false, KKM_COM_OK, 12, true, {}});  // not silent yet: nothing said
    stories.push_back(silent);

    // Steps that poll nobody (an empty table, a transfer) count for nothing.
    Story unpolled{"nobody polled", {}};
    for (int i = 0; i < 20; ++i) unpolled.steps.push_back({false, KKM_COM_OK, 0, false, {}});
    stories.push_back(unpolled);

    // Silence is counted afresh after the line is back; a line that is down is not silent.
    // The step that finds it back counts as one that brought nothing.
    Story down{"silent, gone, back", {}};
    for (const Step &s : Quiet(4, 0, {KKM_LINE_SILENT})) down.steps.push_back(s);
    down.steps.push_back({true, KKM_COM_GONE, 0, true, {KKM_LINE_DROPPED}});
    down.steps.push_back({false, KKM_COM_OK, 0, true, {KKM_LINE_BACK}});
    for (const Step &s : Quiet(2, 0)) down.steps.push_back(s);
    down.steps.push_back({false, KKM_COM_OK, 0, true, {KKM_LINE_SILENT}});
    stories.push_back(down);
    return stories;
}

TEST(LineWatch, TellsEachChangeOnceInTheOrderItCame) {
    for (const Story &story : Stories()) {
        SCOPED_TRACE(story.what);
        kkmtrace::LineWatch watch(4);
        for (size_t i = 0; i < story.steps.size(); ++i) {
            SCOPED_TRACE("step " + std::to_string(i));
            const Step &s = story.steps[i];
            const KkmComLine line{s.error, 0, s.received};
            std::vector<int32_t> told;
            watch.Step(s.readGone, s.error >= 0 ? &line : nullptr, s.polled, &told);
            EXPECT_EQ(told, s.told);
        }
    }
}

}  // namespace
