/*
 * Feeds stored window placements to CorrectPlacement and compares the results with a table. A size
 * ends up at least 393 by 415 and otherwise no larger than the screen, and the position is moved
 * so that a window that fits lies inside the area.
 */
#include "console/placement.h"

#include <gtest/gtest.h>

namespace halvik {

// Stays outside the unnamed namespace, as PrintTo does, since gtest finds both by
// argument-dependent lookup.
bool operator==(const TWindowPlacement& a, const TWindowPlacement& b) {
    return a.top == b.top && a.left == b.left && a.width == b.width && a.height == b.height &&
           a.minim == b.minim;
}

void PrintTo(const TWindowPlacement& p, std::ostream* os) {
    *os << "{top " << p.top << ", left " << p.left << ", " << p.width << "x" << p.height << "}";
}

namespace {

TEST(PlacementTest, StoredPlacementIsMadeFitForTheScreen) {
    const TScreenArea screen{0, 0, 1024, 768};
    // A placement lists top before left, a screen area left before top. Past the right edge, 900 +
    // 400 goes beyond 1024, so left becomes 1024 - 400 = 624; past the bottom edge, 768 - 500
    // gives top 268.
    const struct {
        const char* what;
        TWindowPlacement stored;
        TScreenArea area;
        TWindowPlacement applied;
    } rows[] = {
        {"kept", {106, 277, 393, 415, 2}, screen, {106, 277, 393, 415, 2}},
        {"negative edges, too small", {20, -50, 200, 200, 0}, screen, {20, 0, 393, 415, 0}},
        {"negative top", {-5, 10, 500, 400, 0}, screen, {0, 10, 500, 415, 0}},
        {"width 310 is believed, then raised", {0, 0, 310, 251, 0}, screen, {0, 0, 393, 415, 0}},
        {"past the right edge", {0, 900, 400, 500, 0}, screen, {0, 624, 400, 500, 0}},
        {"past the bottom edge", {700, 0, 400, 500, 0}, screen, {268, 0, 400, 500, 0}},
        {"wider than the screen", {0, 100, 2000, 500, 0}, screen, {0, 0, 1024, 500, 0}},
        {"taller than the screen", {10, 0, 400, 5000, 0}, screen, {0, 0, 400, 768, 0}},
        {"panel at the top", {0, 0, 400, 500, 0}, {0, 32, 1024, 736}, {32, 0, 400, 500, 0}},
        {"second screen",
         {100, 1100, 400, 500, 0},
         {1024, 0, 1280, 1024},
         {100, 1100, 400, 500, 0}},
        {"screen smaller than the minimum",
         {0, 0, 500, 500, 0},
         {0, 0, 300, 300},
         {0, 0, 393, 415, 0}},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(CorrectPlacement(row.stored, row.area), row.applied) << row.what;
    }
}

}  // namespace
}  // namespace halvik
