#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace halvik::test {

// Runs the Qt event loop until done() holds; gives up after a generous guard so a broken
// server fails the test instead of hanging it. Returns done().
bool PumpUntil(const std::function<bool()>& done, int guardMs = 20000);

// Processes what the event loop has pending right now, a few rounds.
void PumpPending();

// The data port of a "227 Entering Passive Mode (h1,h2,h3,h4,p1,p2)." reply; 0 for any other.
std::uint16_t PassivePort(std::string_view reply);

// A plain client socket on 127.0.0.1 for talking to a server that runs in this process: every
// wait pumps the event loop so the server can answer.
class LoopbackClient {
public:
    explicit LoopbackClient(std::uint16_t port);
    ~LoopbackClient();
    LoopbackClient(const LoopbackClient&) = delete;
    LoopbackClient& operator=(const LoopbackClient&) = delete;

    void Send(std::string_view bytes);
    // Sends text followed by CR LF.
    void SendLine(std::string_view text) { Send(std::string(text) + "\r\n"); }
    // The next line without its CR LF; throws std::runtime_error if the connection closes first.
    std::string ReadLine();
    // Sends a command and returns the reply line.
    std::string Command(std::string_view text) {
        SendLine(text);
        return ReadLine();
    }
    // True once the server has closed the connection (end of stream or reset).
    bool WaitClosed();
    // Closes at once with a reset instead of an orderly close.
    void Abort();
    void Close();
    int Handle() const { return fd_; }

private:
    bool FillBuffer();  // false when the peer has closed

    int fd_ = -1;
    std::string pending_;
    bool closed_ = false;
};

}  // namespace halvik::test
