/*
 * Enciphers short texts for storage and deciphers them again. InitKey must come first: it hashes
 * the key text, builds the Blowfish cipher from the digest and derives F0, which the byte methods
 * copy as their starting feedback. The string methods wrap the byte methods with base64. Since the
 * running feedback is a local copy, one call leaves nothing behind for the next.
 */
#include "config/password_cipher.h"

#include "config/mime64.h"
#include "config/ripemd256.h"
#include "config/wipe.h"

#include <cstdint>
#include <span>

namespace halvik {

namespace {

using Block = TBlowfish::Block;
constexpr std::size_t kBlock = TBlowfish::kBlockSize;

// Reads exactly kBlock bytes without a size check; the callers test the remaining size first.
Block LoadBlock(std::string_view bytes) {
    Block block{};
    for (std::size_t i = 0; i < kBlock; ++i) {
        block[i] = static_cast<std::uint8_t>(bytes[i]);
    }
    return block;
}

Block Xor(const Block& a, const Block& b) {
    Block out{};
    for (std::size_t i = 0; i < kBlock; ++i) {
        out[i] = static_cast<std::uint8_t>(a[i] ^ b[i]);
    }
    return out;
}

// The short tail is the same stream step in both directions.
void XorTail(std::string& out, std::string_view tail, const TBlowfish& cipher,
             const Block& feedback) {
    const Block stream = cipher.Encipher(feedback);
    // An empty tail adds nothing, and the output is as long as the input: with 8-byte blocks, 11
    // bytes make one block and a 3-byte tail.
    for (std::size_t i = 0; i < tail.size(); ++i) {
        out += static_cast<char>(static_cast<std::uint8_t>(tail[i]) ^ stream[i]);
    }
}

}  // namespace

TPasswordCipher::~TPasswordCipher() {
    Wipe(f0_.data(), f0_.size());
}

void TPasswordCipher::InitKey(std::string_view key) {
    const auto* key_bytes = reinterpret_cast<const std::uint8_t*>(key.data());
    TRipemd256Digest digest = Ripemd256(std::span(key_bytes, key.size()));
    blowfish_.emplace(std::span<const std::uint8_t>(digest));
    // The digest is the Blowfish key itself, so it is cleared once the cipher is built.
    Wipe(digest.data(), digest.size());
    f0_ = blowfish_->Encipher(Block{});
}

const TBlowfish& TPasswordCipher::Ready() const {
    if (!blowfish_) {
        throw ECipherError("TBlowfishCipher is not initialized call Init() or InitKey() before.");
    }
    return *blowfish_;
}

std::string TPasswordCipher::EncipherBytes(std::string_view bytes) const {
    const TBlowfish& cipher = Ready();
    std::string out;
    out.reserve(bytes.size());
    Block feedback = f0_;
    while (bytes.size() >= kBlock) {
        const Block enciphered = cipher.Encipher(Xor(LoadBlock(bytes), feedback));
        out.append(reinterpret_cast<const char*>(enciphered.data()), kBlock);
        // The next feedback mixes in the enciphered block, which the deciphering side also has, so
        // both directions compute the same chain.
        feedback = Xor(enciphered, feedback);
        bytes.remove_prefix(kBlock);
    }
    XorTail(out, bytes, cipher, feedback);
    return out;
}

std::string TPasswordCipher::DecipherBytes(std::string_view bytes) const {
    const TBlowfish& cipher = Ready();
    std::string out;
    out.reserve(bytes.size());
    Block feedback = f0_;
    while (bytes.size() >= kBlock) {
        const Block enciphered = LoadBlock(bytes);
        const Block plain = Xor(cipher.Decipher(enciphered), feedback);
        out.append(reinterpret_cast<const char*>(plain.data()), kBlock);
        feedback = Xor(enciphered, feedback);
        bytes.remove_prefix(kBlock);
    }
    XorTail(out, bytes, cipher, feedback);
    return out;
}

std::string TPasswordCipher::EncipherString(std::string_view text) const {
    // Checked before the empty case, so a missing key raises the error even for empty text.
    Ready();
    if (text.empty()) {
        return {};
    }
    return Mime64Encode(EncipherBytes(text));
}

std::string TPasswordCipher::DecipherString(std::string_view stored) const {
    Ready();
    if (stored.empty()) {
        return {};
    }
    return DecipherBytes(Mime64Decode(stored));
}

}  // namespace halvik
