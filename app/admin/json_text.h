#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvik::admin {

// JSON texts for --json output, built from values already written as JSON: a script reads one
// document per run from standard output.

// A string value: quoted, with '"', '\' and control characters escaped; other bytes as they are.
std::string JsonString(std::string_view text);
std::string JsonBool(bool value);
// Members in the order given.
std::string JsonObject(const std::vector<std::pair<std::string, std::string>>& members);
std::string JsonArray(const std::vector<std::string>& values);

}  // namespace halvik::admin
