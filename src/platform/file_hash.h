#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace halvik {

// The checksums a client may ask of a file (HASH, XCRC, XMD5, XSHA1, XSHA256), in the order FEAT
// lists them.
enum class THashAlgorithm { Sha256, Sha1, Md5, Crc32 };
inline constexpr std::array kHashAlgorithms = {THashAlgorithm::Sha256, THashAlgorithm::Sha1,
                                               THashAlgorithm::Md5, THashAlgorithm::Crc32};

// The names of the HASH draft (draft-bryan-ftpext-hash): "SHA-256", "SHA-1", "MD5", "CRC32".
std::string_view HashName(THashAlgorithm algorithm);
// The algorithm a name (any letter case) stands for.
std::optional<THashAlgorithm> HashByName(std::string_view name);

// A digest fed piece by piece: OpenSSL's EVP for SHA and MD5, zlib's CRC-32 (the checksum of
// zlib.crc32 and of XCRC, its four bytes big-endian). One object per thread.
class TDigest {
public:
    explicit TDigest(THashAlgorithm algorithm);
    ~TDigest();
    TDigest(const TDigest&) = delete;
    TDigest& operator=(const TDigest&) = delete;

    void Update(const void* bytes, std::size_t count);
    // The digest's bytes; the object is spent afterwards.
    std::string Finish();

private:
    struct TState;
    std::unique_ptr<TState> state_;
};

// The bytes as hexadecimal digits, two per byte.
enum class THexCase { Lower, Upper };
std::string HexText(std::string_view bytes, THexCase letters);

}  // namespace halvik
