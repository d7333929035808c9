#pragma once

namespace halvik {

// Keeps memory the program frees mapped, for reuse, instead of handing it back to the kernel.
//
// The account policy re-reads users.ini on every event, and with thousands of accounts that is a
// buffer of megabytes each time. Left to its defaults the allocator trims such a buffer off the
// heap top once the heap has grown and shrunk a few times (as it does after a burst of
// sessions), and every later read pays a page fault per page to get the memory back: log-ins
// with 10,000 accounts went from 2 ms to over 20 ms for the rest of the server's life. The cost
// is that the process keeps its high-water mark resident, which for this server is a few MiB.
// Call once, before the event loop starts.
void KeepHeapResident();

}  // namespace halvik
