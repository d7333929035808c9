#pragma once

#include <string>
#include <string_view>

namespace halvik::fuzz {

// A property of the code under test does not hold: reports what broke and the details on
// standard error, then aborts, which libFuzzer records as a finding with the input that led to
// it.
[[noreturn]] void Finding(std::string_view property, std::string_view detail);

// The harness itself cannot go on (no scratch folder, no loopback): not a finding of the code
// under test, so it exits rather than aborts.
[[noreturn]] void HarnessFailure(std::string_view what);

// Bytes as a report shows them: printable ASCII as it is, anything else as \xNN (the input file
// libFuzzer saves has the exact bytes).
std::string Escaped(std::string_view bytes);

}  // namespace halvik::fuzz
