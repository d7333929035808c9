#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>

namespace halvik {

// Cuts a control connection's incoming bytes into command lines. A line ends at LF; a CR just
// before the LF is not part of it (a lone CR elsewhere is). The buffer holds at most
// Capacity() - 1 bytes, the last byte being kept for the zero that ends a handed-over line, so
// bytes that fill it without an LF can never become a line: they are replaced by the line "OVER",
// which the server answers by ending the session. A capacity too small even for "OVER\r\n" drops
// such bytes instead.
//
// Bytes in, lines out: no socket, no clock. The buffer is made when bytes first arrive, so a
// connection that never sends costs no buffer.
class TLineAssembler {
public:
    // A line as handed over: text[length] is a zero byte. Valid until the next call of a
    // non-const member.
    struct TLine {
        char* text;
        int length;
    };

    explicit TLineAssembler(int capacity);

    int Capacity() const { return capacity_; }
    // Bytes received and not yet handed over as a line.
    int Held() const { return held_ - consumed_; }
    // Only while nothing is held; false (and nothing changed) otherwise.
    bool Resize(int capacity);

    // Where received bytes go: the room left (empty when the buffer is full).
    std::span<char> Space();
    // `count` bytes were written at the start of Space().
    void Commit(int count);

    // The next complete line, if one is held.
    std::optional<TLine> Next();
    // Whether Next would give a line (the "OVER" one included).
    bool HasLine() const;
    // Forgets every byte held.
    void Clear();

private:
    // Drops the line handed over last: it stays in place until the caller is done with it.
    void DropConsumed();

    int capacity_;
    std::unique_ptr<char[]> buffer_;
    int held_ = 0;
    int consumed_ = 0;  // the front bytes of the last line handed over
};

}  // namespace halvik
