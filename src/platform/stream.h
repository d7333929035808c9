#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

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
    // The open file descriptor behind a file stream (lets a download use zero-copy sends);
    // -1 for streams held in memory.
    virtual int Handle() const { return -1; }
};

// A stream held in memory: listings are built into one and then sent like a file.
class TMemoryStream : public TStream {
public:
    std::int64_t Read(void* buffer, std::int64_t count) override {
        const auto n =
            std::min<std::int64_t>(count, static_cast<std::int64_t>(data_.size()) - pos_);
        if (n <= 0) {
            return 0;
        }
        std::memcpy(buffer, data_.data() + pos_, static_cast<std::size_t>(n));
        pos_ += n;
        return n;
    }
    void Write(const void* buffer, std::int64_t count) override {
        const auto end = static_cast<std::size_t>(pos_ + count);
        if (end > data_.size()) {
            data_.resize(end);
        }
        std::memcpy(data_.data() + pos_, buffer, static_cast<std::size_t>(count));
        pos_ += count;
    }
    void WriteText(std::string_view text) {
        Write(text.data(), static_cast<std::int64_t>(text.size()));
    }
    std::int64_t Seek(std::int64_t offset) override {
        pos_ = std::clamp<std::int64_t>(offset, 0, static_cast<std::int64_t>(data_.size()));
        return pos_;
    }
    std::int64_t Size() const override { return static_cast<std::int64_t>(data_.size()); }
    const std::string& Data() const { return data_; }

private:
    std::string data_;
    std::int64_t pos_ = 0;
};

}  // namespace halvik
