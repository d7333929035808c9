#include "console/placement.h"

#include <algorithm>

namespace halvik {

namespace {

constexpr int kNarrowestStoredWidth = 310;  // below it the stored width is not believed
constexpr int kLowestStoredHeight = 250;    // at or below it the stored height is not believed
constexpr int kReplacementHeight = 403;

}  // namespace

TWindowPlacement CorrectPlacement(TWindowPlacement p, const TScreenArea& area) {
    if (p.left < area.left) {
        p.left = area.left;
    }
    if (p.top < area.top) {
        p.top = area.top;
    }
    if (p.width < kNarrowestStoredWidth) {
        p.width = kDesignedPlacement.width;
    }
    if (p.height <= kLowestStoredHeight) {
        p.height = kReplacementHeight;
    }
    p.width = std::max(p.width, kMinimumWidth);
    p.height = std::max(p.height, kMinimumHeight);
    // A window larger than the screen is made to fit, so its title bar and left edge stay
    // reachable; a minimum larger than the screen wins.
    p.width = std::max(std::min(p.width, area.width), kMinimumWidth);
    p.height = std::max(std::min(p.height, area.height), kMinimumHeight);
    if (p.left + p.width > area.left + area.width) {
        p.left = std::max(area.left, area.left + area.width - p.width);
    }
    if (p.top + p.height > area.top + area.height) {
        p.top = std::max(area.top, area.top + area.height - p.height);
    }
    return p;
}

}  // namespace halvik
