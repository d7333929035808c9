#include "engine/line_assembler.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace halvik {

namespace {
constexpr std::string_view kOverLine = "OVER\r\n";
}  // namespace

TLineAssembler::TLineAssembler(int capacity) : capacity_(std::max(capacity, 0)) {}

bool TLineAssembler::Resize(int capacity) {
    if (Held() != 0) {
        return false;
    }
    capacity = std::max(capacity, 0);
    if (capacity != capacity_) {
        buffer_.reset();
        capacity_ = capacity;
    }
    held_ = consumed_ = 0;
    return true;
}

std::span<char> TLineAssembler::Space() {
    DropConsumed();
    // Capacity 8 with 5 bytes held leaves room for 2.
    const int room = capacity_ - held_ - 1;
    if (room <= 0) {
        return {};
    }
    if (!buffer_) {
        buffer_ = std::make_unique_for_overwrite<char[]>(static_cast<std::size_t>(capacity_));
    }
    return {buffer_.get() + held_, static_cast<std::size_t>(room)};
}

void TLineAssembler::Commit(int count) {
    const int room = std::max(capacity_ - 1 - held_, 0);
    held_ += std::min(std::max(count, 0), room);
}

std::optional<TLineAssembler::TLine> TLineAssembler::Next() {
    DropConsumed();
    if (held_ == 0) {
        return std::nullopt;
    }
    char* const buf = buffer_.get();
    auto* lf = static_cast<char*>(std::memchr(buf, '\n', static_cast<std::size_t>(held_)));
    if (lf == nullptr) {
        if (held_ < capacity_ - 1) {
            return std::nullopt;  // the rest of the line has not come yet
        }
        if (capacity_ <= static_cast<int>(kOverLine.size())) {
            held_ = 0;  // no line fits: nothing can be handed over
            return std::nullopt;
        }
        // The bytes held are overwritten and the marker goes through the normal path: LF at index
        // 5, length 4, 6 bytes consumed.
        std::memcpy(buf, kOverLine.data(), kOverLine.size());
        held_ = static_cast<int>(kOverLine.size());
        lf = buf + kOverLine.size() - 1;
    }
    const int end = static_cast<int>(lf - buf);
    consumed_ = end + 1;
    // "PWD\r\n" has its LF at index 4, so the length is 3; a bare "\n" gives an empty line.
    const int length = end >= 1 && buf[end - 1] == '\r' ? end - 1 : end;
    buf[length] = '\0';
    return TLine{buf, length};
}

bool TLineAssembler::HasLine() const {
    const int held = Held();
    if (held == 0) {
        return false;
    }
    const char* const start = buffer_.get() + consumed_;
    return std::memchr(start, '\n', static_cast<std::size_t>(held)) != nullptr ||
           held >= capacity_ - 1;
}

void TLineAssembler::Clear() {
    held_ = consumed_ = 0;
}

void TLineAssembler::DropConsumed() {
    if (consumed_ == 0) {
        return;
    }
    // The ranges can overlap, hence memmove.
    std::memmove(buffer_.get(), buffer_.get() + consumed_,
                 static_cast<std::size_t>(held_ - consumed_));
    held_ -= consumed_;
    consumed_ = 0;
}

}  // namespace halvik
