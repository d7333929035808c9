#pragma once

#include "config/blowfish.h"

#include <optional>
#include <string>
#include <string_view>

namespace halvik {

// The stored form of account passwords: Blowfish under the RIPEMD-256 digest of a key text,
// chained in the cmCTS way (whole blocks through a running feedback value, a short tail as a
// stream against the enciphered feedback; no padding, no length), written as one line of MIME
// base64. The feedback starts from F0, the all-zero block enciphered under the key, for every
// string, so equal passwords give equal stored texts and calls may come in any order.
//
// Every operation raises ECipherError "TBlowfishCipher is not initialized call Init() or
// InitKey() before." until InitKey has run.
class TPasswordCipher {
public:
    // The key text used when config.ini names none.
    static constexpr std::string_view kDefaultKey = "w7qpl4tz0m";

    TPasswordCipher() = default;
    ~TPasswordCipher();
    TPasswordCipher(const TPasswordCipher&) = delete;
    TPasswordCipher& operator=(const TPasswordCipher&) = delete;

    // Any key text, of any length, its bytes used as they are.
    void InitKey(std::string_view key);
    bool Initialized() const { return blowfish_.has_value(); }

    // Empty text gives empty text.
    std::string EncipherString(std::string_view text) const;
    // Empty text gives empty text; text outside the base64 alphabet, "=" and the skipped
    // characters raises ECipherError "Input is not an valid MIME64 Format.". Text that was not
    // made by EncipherString deciphers to other bytes without an error.
    std::string DecipherString(std::string_view stored) const;

    // The chaining alone, on raw bytes; exposed for tests against an independent implementation.
    std::string EncipherBytes(std::string_view bytes) const;
    std::string DecipherBytes(std::string_view bytes) const;

private:
    const TBlowfish& Ready() const;

    std::optional<TBlowfish> blowfish_;
    TBlowfish::Block f0_{};
};

}  // namespace halvik
