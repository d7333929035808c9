#pragma once

#include <cstdint>

namespace halvik {

// A byte stream a transfer reads from or writes to: a file, or a listing built in memory.
class TStream {
public:
    virtual ~TStream() = default;
    // Bytes read into buffer, 0 at the end; throws std::runtime_error on a failure.
    virtual std::int64_t Read(void* buffer, std::int64_t count) = 0;
    // Writes all of count bytes or throws std::runtime_error with the system's error text.
    virtual void Write(const void* buffer, std::int64_t count) = 0;
    virtual std::int64_t Seek(std::int64_t offset) = 0;  // from the start; the new position
    virtual std::int64_t Size() const = 0;
};

}  // namespace halvik
