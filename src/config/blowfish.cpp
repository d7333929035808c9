/*
 * Holds the cipher as key-dependent tables: the constructor mixes the key into the initial P-array
 * and S-boxes, and the const encipher and decipher methods then just read them. Each block is
 * split into two 32-bit halves, run through the rounds and joined again, with no chaining or
 * padding between blocks. The destructor passes both tables to Wipe, as they derive from the key.
 */
#include "config/blowfish.h"

#include "config/wipe.h"

#include <algorithm>

namespace halvik {

namespace {

#include "config/blowfish_tables.inc"

// Each byte is widened to unsigned before its shift, so a top byte of 0x80 or more cannot shift
// into a sign bit. Bytes 01 02 03 04 give 0x01020304.
std::uint32_t LoadBigEndian(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

void StoreBigEndian(std::uint32_t word, std::uint8_t* bytes) {
    bytes[0] = static_cast<std::uint8_t>(word >> 24);
    bytes[1] = static_cast<std::uint8_t>(word >> 16);
    bytes[2] = static_cast<std::uint8_t>(word >> 8);
    bytes[3] = static_cast<std::uint8_t>(word);
}

}  // namespace

TBlowfish::TBlowfish(std::span<const std::uint8_t> key) {
    std::copy(std::begin(kInitialP), std::end(kInitialP), p_.begin());
    std::copy(std::begin(kInitialS0), std::end(kInitialS0), s_[0].begin());
    std::copy(std::begin(kInitialS1), std::end(kInitialS1), s_[1].begin());
    std::copy(std::begin(kInitialS2), std::end(kInitialS2), s_[2].begin());
    std::copy(std::begin(kInitialS3), std::end(kInitialS3), s_[3].begin());
    // Must come before the key is cycled, where the modulo would divide by zero.
    if (key.empty()) {
        return;
    }
    key = key.first(std::min(key.size(), kMaxKeySize));
    std::size_t at = 0;
    // The 18 words take 72 key bytes, so even the longest key wraps: 56 bytes fill 14 words and
    // the last four reuse bytes 0 to 15.
    for (std::uint32_t& word : p_) {
        std::uint32_t data = 0;
        for (int i = 0; i < 4; ++i) {
            data = (data << 8) | key[at];
            at = (at + 1) % key.size();
        }
        word ^= data;
    }
    // The halves carry over from call to call and on into the S-boxes, and each call already uses
    // the entries replaced before it. The order of these loops is therefore part of the result.
    std::uint32_t left = 0;
    std::uint32_t right = 0;
    for (std::size_t i = 0; i < p_.size(); i += 2) {
        EncipherHalves(left, right);
        p_[i] = left;
        p_[i + 1] = right;
    }
    for (auto& box : s_) {
        for (std::size_t i = 0; i < box.size(); i += 2) {
            EncipherHalves(left, right);
            box[i] = left;
            box[i + 1] = right;
        }
    }
}

TBlowfish::~TBlowfish() {
    Wipe(p_.data(), sizeof p_);
    Wipe(s_.data(), sizeof s_);
}

// Sums wrap modulo 2^32. For 0x01020304 the entries are 1, 2, 3 and 4 of boxes 0 to 3.
std::uint32_t TBlowfish::Round(std::uint32_t x) const {
    return ((s_[0][x >> 24] + s_[1][(x >> 16) & 0xFF]) ^ s_[2][(x >> 8) & 0xFF]) + s_[3][x & 0xFF];
}

// Each turn does two rounds with the halves trading roles, which saves a swap per round; the one
// at the end gives the output order.
void TBlowfish::EncipherHalves(std::uint32_t& left, std::uint32_t& right) const {
    for (std::size_t i = 0; i < 16; i += 2) {
        left ^= p_[i];
        right ^= Round(left);
        right ^= p_[i + 1];
        left ^= Round(right);
    }
    left ^= p_[16];
    right ^= p_[17];
    std::swap(left, right);
}

// Runs the same steps with the P-array backwards, 17 down to 0. Round needs no inverse, because
// XORing the same value twice cancels it.
void TBlowfish::DecipherHalves(std::uint32_t& left, std::uint32_t& right) const {
    for (std::size_t i = 17; i > 1; i -= 2) {
        left ^= p_[i];
        right ^= Round(left);
        right ^= p_[i - 1];
        left ^= Round(right);
    }
    left ^= p_[1];
    right ^= p_[0];
    std::swap(left, right);
}

TBlowfish::Block TBlowfish::Encipher(const Block& block) const {
    std::uint32_t left = LoadBigEndian(block.data());
    std::uint32_t right = LoadBigEndian(block.data() + 4);
    EncipherHalves(left, right);
    Block out{};
    StoreBigEndian(left, out.data());
    StoreBigEndian(right, out.data() + 4);
    return out;
}

TBlowfish::Block TBlowfish::Decipher(const Block& block) const {
    std::uint32_t left = LoadBigEndian(block.data());
    std::uint32_t right = LoadBigEndian(block.data() + 4);
    DecipherHalves(left, right);
    Block out{};
    StoreBigEndian(left, out.data());
    StoreBigEndian(right, out.data() + 4);
    return out;
}

}  // namespace halvik
