#include "platform/heap.h"

#include <vector>

#include <gtest/gtest.h>

namespace halvik {
namespace {

// Ticks as (open sessions, last session number) and whether each gives the heap back.
TEST(QuietHeapTrim, OncePerQuietSpellAfterSessions) {
    struct Step {
        int open;
        int last;
        bool trims;
    };
    const std::vector<Step> steps = {
        {0, 0, false},   // nothing has run yet
        {3, 5, false},   // busy: memory stays
        {1, 6, false},   // still busy
        {0, 6, true},    // the burst is over
        {0, 6, false},   // once per quiet spell
        {0, 9, true},    // sessions came and went between two ticks
        {2, 11, false},  // busy again
        {0, 11, true},   // and over again
    };
    int trims = 0;
    TQuietHeapTrim trim([&] { ++trims; });
    for (const Step& s : steps) {
        const int before = trims;
        trim.Tick(s.open, s.last);
        EXPECT_EQ(trims - before, s.trims ? 1 : 0) << s.open << " " << s.last;
    }
}

}  // namespace
}  // namespace halvik
