#pragma once

#include <utility>

namespace halvik::test {

// A connected TCP pair on 127.0.0.1: {server end, client end}. The caller owns both handles.
std::pair<int, int> TcpPair();

}  // namespace halvik::test
