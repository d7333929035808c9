#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace halvik {

// RIPEMD-256 as published: two parallel lines of four 16-step rounds over 512-bit blocks, one
// chaining word swapped between the lines after each round, MD4-style padding with the bit length
// little-endian. The digest is the eight state words, each little-endian.
using TRipemd256Digest = std::array<std::uint8_t, 32>;

TRipemd256Digest Ripemd256(std::span<const std::uint8_t> data);

}  // namespace halvik
