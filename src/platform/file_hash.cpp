/*
 * Computes a checksum over bytes that arrive in pieces, and converts algorithms to and from names
 * and digests to hexadecimal text. The constructor picks one of two engines, and Update and Finish
 * branch on the stored algorithm to stay with it: a running integer for CRC32, an OpenSSL context
 * owned by the digest for the others. Finish returns raw bytes, which HexText can turn into
 * digits.
 */
#include "platform/file_hash.h"

#include <openssl/evp.h>
#include <zlib.h>

#include <algorithm>
#include <limits>
#include <stdexcept>

#include "platform/ascii.h"

namespace halvik {

std::string_view HashName(THashAlgorithm algorithm) {
    switch (algorithm) {
        case THashAlgorithm::Sha256:
            return "SHA-256";
        case THashAlgorithm::Sha1:
            return "SHA-1";
        case THashAlgorithm::Md5:
            return "MD5";
        case THashAlgorithm::Crc32:
            return "CRC32";
    }
    return {};
}

std::optional<THashAlgorithm> HashByName(std::string_view name) {
    // An algorithm left out of kHashAlgorithms is not found here, even if HashName knows it.
    for (const THashAlgorithm algorithm : kHashAlgorithms) {
        if (EqualNoCase(name, HashName(algorithm))) {
            return algorithm;
        }
    }
    return std::nullopt;
}

struct TDigest::TState {
    THashAlgorithm algorithm;
    EVP_MD_CTX* context = nullptr;  // SHA and MD5
    uLong crc = 0;                  // CRC32
};

TDigest::TDigest(THashAlgorithm algorithm) : state_(std::make_unique<TState>()) {
    state_->algorithm = algorithm;
    if (algorithm == THashAlgorithm::Crc32) {
        state_->crc = crc32(0L, Z_NULL, 0);
        return;
    }
    const EVP_MD* md = algorithm == THashAlgorithm::Sha256 ? EVP_sha256()
                       : algorithm == THashAlgorithm::Sha1 ? EVP_sha1()
                                                           : EVP_md5();
    state_->context = EVP_MD_CTX_new();
    if (state_->context == nullptr || EVP_DigestInit_ex(state_->context, md, nullptr) != 1) {
        // A constructor that throws never reaches its destructor, so the context is freed here;
        // freeing null does nothing.
        EVP_MD_CTX_free(state_->context);
        throw std::runtime_error("Cannot start the digest");
    }
}

TDigest::~TDigest() {
    // For CRC32 the context is still null, which OpenSSL's free accepts.
    EVP_MD_CTX_free(state_->context);
}

void TDigest::Update(const void* bytes, std::size_t count) {
    if (state_->algorithm != THashAlgorithm::Crc32) {
        EVP_DigestUpdate(state_->context, bytes, count);
        return;
    }
    // zlib takes an unsigned int of bytes at a time.
    const auto* p = static_cast<const Bytef*>(bytes);
    // With a 32-bit uInt, 5 GiB takes two rounds: 4294967295 bytes, then 1073741825.
    while (count > 0) {
        const auto piece =
            static_cast<uInt>(std::min<std::size_t>(count, std::numeric_limits<uInt>::max()));
        state_->crc = crc32(state_->crc, p, piece);
        p += piece;
        count -= piece;
    }
}

std::string TDigest::Finish() {
    if (state_->algorithm == THashAlgorithm::Crc32) {
        const auto crc = static_cast<std::uint32_t>(state_->crc);
        // High byte first: 0xCBF43926 becomes CB F4 39 26.
        return {static_cast<char>(crc >> 24), static_cast<char>(crc >> 16),
                static_cast<char>(crc >> 8), static_cast<char>(crc)};
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(state_->context, digest, &length);
    // The explicit length keeps zero bytes inside the digest.
    return {reinterpret_cast<const char*>(digest), length};
}

std::string HexText(std::string_view bytes, THexCase letters) {
    const char* digits = letters == THexCase::Upper ? "0123456789ABCDEF" : "0123456789abcdef";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const char c : bytes) {
        // Where char is signed, a byte such as 0xAF would otherwise give a negative index.
        const auto b = static_cast<unsigned char>(c);
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

}  // namespace halvik
