#pragma once

#include <functional>

namespace halvik {

// Keeps memory the program frees mapped, for reuse, instead of handing it back to the kernel.
//
// The account policy re-reads users.ini on every event, and with thousands of accounts that is a
// buffer of megabytes each time. Left to its defaults the allocator trims such a buffer off the
// heap top once the heap has grown and shrunk a few times (as it does after a burst of
// sessions), and every later read pays a page fault per page to get the memory back: log-ins
// with 10,000 accounts went from 2 ms to over 20 ms for the rest of the server's life. The cost
// is that the process keeps its high-water mark resident until TQuietHeapTrim gives it back.
// Call once, before the event loop starts.
void KeepHeapResident();

// Hands the free memory of the heap back to the system, wherever in the heap it lies.
void ReturnFreeHeap();

// Gives freed heap back once per quiet spell: when no session is open and sessions have come
// (and gone) since the last time. While sessions run, memory stays resident as
// KeepHeapResident wants, so a busy server never pays page faults for it; after a burst the
// server does not keep the burst's high-water mark for the rest of its life. The next burst
// pays the faults for its working set once.
class TQuietHeapTrim {
public:
    explicit TQuietHeapTrim(std::function<void()> trim = ReturnFreeHeap);

    // From the one-second tick: the number of open sessions, and the number of the last
    // session ever accepted (it grows with every connection, so sessions that came and went
    // between two ticks count too).
    void Tick(int openSessions, int lastSessionNumber);

private:
    std::function<void()> trim_;
    int trimmedAfter_ = 0;  // the last session number when the heap was last trimmed
};

}  // namespace halvik
