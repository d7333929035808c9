#pragma once

#include <string_view>

// The build defines HALVIK_VERSION ("0.96") and HALVIK_VERSION_HUNDREDTHS (96) from the
// project's version in CMakeLists.txt.
#if !defined(HALVIK_VERSION) || !defined(HALVIK_VERSION_HUNDREDTHS)
#error "HALVIK_VERSION and HALVIK_VERSION_HUNDREDTHS come from the build"
#endif

namespace halvik {

inline constexpr std::string_view kProductVersion = HALVIK_VERSION;
// The version as the update check compares it with the published number.
inline constexpr int kVersionHundredths = HALVIK_VERSION_HUNDREDTHS;

}  // namespace halvik
