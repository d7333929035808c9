#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace halvik {

// Blowfish as published: 64-bit blocks, 16 rounds, initial tables from the hexadecimal digits of
// pi, key bytes cycled over the P-array as big-endian words, then the tables replaced by
// repeatedly enciphering the all-zero block. A block is two big-endian 32-bit halves, left first.
class TBlowfish {
public:
    static constexpr std::size_t kBlockSize = 8;
    static constexpr std::size_t kMaxKeySize = 56;
    using Block = std::array<std::uint8_t, kBlockSize>;

    // Keys of 1 to kMaxKeySize bytes; a longer key is cut to kMaxKeySize, an empty one leaves
    // the initial tables (neither occurs for the password cipher, whose key is 32 bytes).
    explicit TBlowfish(std::span<const std::uint8_t> key);
    ~TBlowfish();
    TBlowfish(const TBlowfish&) = default;
    TBlowfish& operator=(const TBlowfish&) = default;

    Block Encipher(const Block& block) const;
    Block Decipher(const Block& block) const;

private:
    std::uint32_t Round(std::uint32_t x) const;
    void EncipherHalves(std::uint32_t& left, std::uint32_t& right) const;
    void DecipherHalves(std::uint32_t& left, std::uint32_t& right) const;

    std::array<std::uint32_t, 18> p_;
    std::array<std::array<std::uint32_t, 256>, 4> s_;
};

}  // namespace halvik
