#pragma once

#include "config/settings.h"

namespace halvik {

// The window's designed bounds and the smallest size it may take.
inline constexpr TWindowPlacement kDesignedPlacement{106, 277, 393, 415, 0};
inline constexpr int kMinimumWidth = 393;
inline constexpr int kMinimumHeight = 415;

// The screen area a window may use (the desktop's available geometry).
struct TScreenArea {
    int left = 0;
    int top = 0;
    int width = 0;
    int height = 0;
};

// A stored placement made fit for the screen: a negative edge becomes the area's edge, a width
// below 310 the designed 393, a height of 250 or less 403, then the minimum size; a window wider
// or taller than the area is narrowed to it, and one reaching past the area's right or bottom
// edge is moved back inside. Minim passes unchanged.
TWindowPlacement CorrectPlacement(TWindowPlacement stored, const TScreenArea& area);

}  // namespace halvik
