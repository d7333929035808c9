#pragma once

#include <cstddef>
#include <string>
#include <utility>

namespace halvik::test {

// A connected TCP pair on 127.0.0.1: {server end, client end}. The caller owns both handles.
std::pair<int, int> TcpPair();

// This process's handle of the other end of a loopback TCP connection (the server's end of a
// test client's connection, say); -1 when this process holds none.
int PeerEndOf(int handle);

// size bytes that repeat only after a long while, so a lost or misplaced piece shows.
inline std::string Pattern(std::size_t size) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    }
    return bytes;
}

}  // namespace halvik::test
