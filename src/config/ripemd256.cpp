/*
 * Computes a 32-byte digest of a byte sequence. Whole 64-byte blocks are compressed straight from
 * the input, then the rest is copied into a local buffer, padded and compressed the same way. Both
 * paths update one eight-word state in place, so blocks must go through in input order. The state
 * is turned into bytes only after the last padded block, and is then wiped together with the tail
 * buffer.
 */
#include "config/ripemd256.h"

#include "config/wipe.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace halvik {

namespace {

// Message word used at each step, left and right line.
constexpr std::uint8_t kWordLeft[64] = {
    0, 1,  2,  3,  4,  5,  6,  7, 8,  9, 10, 11, 12, 13, 14, 15,  //
    7, 4,  13, 1,  10, 6,  15, 3, 12, 0, 9,  5,  2,  14, 11, 8,   //
    3, 10, 14, 4,  9,  15, 8,  1, 2,  7, 0,  6,  13, 11, 5,  12,  //
    1, 9,  11, 10, 0,  8,  12, 4, 13, 3, 7,  15, 14, 5,  6,  2};
constexpr std::uint8_t kWordRight[64] = {
    5,  14, 7, 0, 9, 2,  11, 4,  13, 6,  15, 8,  1,  10, 3,  12,  //
    6,  11, 3, 7, 0, 13, 5,  10, 14, 15, 8,  12, 4,  9,  1,  2,   //
    15, 5,  1, 3, 7, 14, 6,  9,  11, 8,  12, 2,  10, 0,  4,  13,  //
    8,  6,  4, 1, 3, 11, 15, 0,  5,  12, 2,  13, 9,  7,  10, 14};
// Left rotation at each step.
constexpr std::uint8_t kShiftLeft[64] = {
    11, 14, 15, 12, 5,  8,  7,  9,  11, 13, 14, 15, 6,  7,  9,  8,   //
    7,  6,  8,  13, 11, 9,  7,  15, 7,  12, 15, 9,  11, 7,  13, 12,  //
    11, 13, 6,  7,  14, 9,  13, 15, 14, 8,  13, 6,  5,  12, 7,  5,   //
    11, 12, 14, 15, 14, 15, 9,  8,  9,  14, 5,  6,  8,  6,  5,  12};
constexpr std::uint8_t kShiftRight[64] = {
    8,  9,  9,  11, 13, 15, 15, 5,  7,  7,  8,  11, 14, 14, 12, 6,   //
    9,  13, 15, 7,  12, 8,  9,  11, 7,  7,  12, 7,  6,  15, 13, 11,  //
    9,  7,  15, 11, 8,  6,  6,  14, 12, 13, 5,  14, 13, 13, 7,  5,   //
    15, 5,  8,  11, 14, 14, 6,  14, 6,  9,  12, 9,  12, 5,  15, 8};
constexpr std::uint32_t kConstLeft[4] = {0x00000000, 0x5A827999, 0x6ED9EBA1, 0x8F1BBCDC};
constexpr std::uint32_t kConstRight[4] = {0x50A28BE6, 0x5C4DD124, 0x6D703EF3, 0x00000000};
constexpr std::uint32_t kInitialState[8] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476,
                                            0x76543210, 0xFEDCBA98, 0x89ABCDEF, 0x01234567};

// The four boolean functions; the left line uses them in order 0..3, the right in order 3..0.
std::uint32_t Mix(int function, std::uint32_t x, std::uint32_t y, std::uint32_t z) {
    // The right line passes 3 - round, so in round 0 it takes the default case while the left line
    // takes case 0.
    switch (function) {
        case 0:
            return x ^ y ^ z;
        case 1:
            return (x & y) | (~x & z);
        case 2:
            return (x | ~y) ^ z;
        default:
            return (x & z) | (y & ~z);
    }
}

// Folds one 64-byte block into state: words 0 to 3 start the left line, 4 to 7 the right, and each
// line's final registers are added back to the words it started from, modulo 2^32.
void Compress(std::uint32_t state[8], const std::uint8_t block[64]) {
    std::uint32_t x[16];
    for (int i = 0; i < 16; ++i) {
        // The shifts make the word little-endian on every host: bytes 01 02 03 04 give 0x04030201.
        x[i] = std::uint32_t{block[4 * i]} | (std::uint32_t{block[4 * i + 1]} << 8) |
               (std::uint32_t{block[4 * i + 2]} << 16) | (std::uint32_t{block[4 * i + 3]} << 24);
    }
    std::uint32_t left[4] = {state[0], state[1], state[2], state[3]};
    std::uint32_t right[4] = {state[4], state[5], state[6], state[7]};
    for (int round = 0; round < 4; ++round) {
        for (int step = 16 * round; step < 16 * (round + 1); ++step) {
            // One step puts a new word into register 1 and moves the others along: 3 to 0, 2 to 3,
            // 1 to 2, in that order so that none is overwritten before it is copied. The old
            // register 0 is used up in the sum. Step 0 of this line adds x[0] and constant 0, then
            // rotates by 11.
            std::uint32_t t = left[0] + Mix(round, left[1], left[2], left[3]) + x[kWordLeft[step]] +
                              kConstLeft[round];
            t = std::rotl(t, kShiftLeft[step]);
            left[0] = left[3];
            left[3] = left[2];
            left[2] = left[1];
            left[1] = t;

            t = right[0] + Mix(3 - round, right[1], right[2], right[3]) + x[kWordRight[step]] +
                kConstRight[round];
            t = std::rotl(t, kShiftRight[step]);
            right[0] = right[3];
            right[3] = right[2];
            right[2] = right[1];
            right[1] = t;
        }
        // The exchange that makes the two lines depend on each other: A after round 1, then
        // B, C and D.
        std::swap(left[round], right[round]);
    }
    for (int i = 0; i < 4; ++i) {
        state[i] += left[i];
        state[4 + i] += right[i];
    }
    // x is a copy of the input, which may be a key text.
    Wipe(x, sizeof x);
}

}  // namespace

TRipemd256Digest Ripemd256(std::span<const std::uint8_t> data) {
    std::uint32_t state[8];
    std::copy(std::begin(kInitialState), std::end(kInitialState), state);
    // Taken before the loop, which shrinks data.
    const std::uint64_t bit_length = static_cast<std::uint64_t>(data.size()) * 8;
    while (data.size() >= 64) {
        Compress(state, data.data());
        data = data.subspan(64);
    }
    // The tail, the 0x80 marker, zeros and the length fill one or two final blocks.
    std::uint8_t tail[128] = {};
    std::copy(data.begin(), data.end(), tail);
    tail[data.size()] = 0x80;
    // 55 leftover bytes need 55 + 9 = 64 and fit one block; 56 need 65 and take two. At most 63
    // are left over, so 128 is enough.
    const std::size_t tail_size = data.size() + 1 + 8 <= 64 ? 64 : 128;
    for (int i = 0; i < 8; ++i) {
        // The low byte comes first. For 3 input bytes the length is 24: tail[56] is 24 and the
        // seven bytes after it are 0.
        tail[tail_size - 8 + i] = static_cast<std::uint8_t>(bit_length >> (8 * i));
    }
    for (std::size_t at = 0; at < tail_size; at += 64) {
        Compress(state, tail + at);
    }
    TRipemd256Digest digest{};
    for (int i = 0; i < 8; ++i) {
        for (int b = 0; b < 4; ++b) {
            digest[4 * i + b] = static_cast<std::uint8_t>(state[i] >> (8 * b));
        }
    }
    Wipe(tail, sizeof tail);
    Wipe(state, sizeof state);
    return digest;
}

}  // namespace halvik
