// MIME64 and the password cipher on any text. The input is a stored password text as users.ini
// would hold it; one that starts with a zero byte picks one of a few other keys by its second
// byte, and the rest is the stored text. (The key text only seeds the cipher through its digest,
// so a handful of keys serves as well as any; a key schedule per input would cost most of the
// time.)
//
// Besides the sanitizers: decoding refuses with ECipherError or gives bytes that encode and
// decode back to themselves; any bytes encode and decode back to themselves; deciphering and
// enciphering undo each other on any bytes; a stored text made from any text deciphers to it.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "config/mime64.h"
#include "config/password_cipher.h"
#include "finding.h"

namespace {

using namespace halvik;
using namespace halvik::fuzz;

constexpr std::string_view kKeys[] = {TPasswordCipher::kDefaultKey, "", "k", "\xff\x00 key",
                                      "a key text longer than any block of the cipher itself"};

const TPasswordCipher& CipherFor(std::size_t index) {
    static const std::vector<std::unique_ptr<TPasswordCipher>> ciphers = [] {
        std::vector<std::unique_ptr<TPasswordCipher>> made;
        for (const std::string_view key : kKeys) {
            made.push_back(std::make_unique<TPasswordCipher>());
            made.back()->InitKey(key);
        }
        return made;
    }();
    return *ciphers[index];
}

void Expect(bool holds, std::string_view property, std::string_view key, std::string_view text) {
    if (!holds) {
        Finding(property, "key " + Escaped(key) + "\ntext " + Escaped(text));
    }
}

void CheckMime64(std::string_view text) {
    try {
        const std::string bytes = Mime64Decode(text);
        Expect(Mime64Decode(Mime64Encode(bytes)) == bytes,
               "decoded bytes do not encode and decode back to themselves", "", text);
    } catch (const ECipherError&) {
        // Not MIME64: refused as it should be.
    }
    Expect(Mime64Decode(Mime64Encode(text)) == text,
           "bytes do not encode and decode back to themselves", "", text);
}

void CheckCipher(const TPasswordCipher& cipher, std::string_view key, std::string_view text) {
    try {
        (void)cipher.DecipherString(text);
    } catch (const ECipherError&) {
        // Not MIME64: a stored text that matches no password.
    }
    Expect(cipher.EncipherBytes(cipher.DecipherBytes(text)) == text,
           "enciphering does not undo deciphering", key, text);
    Expect(cipher.DecipherBytes(cipher.EncipherBytes(text)) == text,
           "deciphering does not undo enciphering", key, text);
    Expect(cipher.DecipherString(cipher.EncipherString(text)) == text,
           "a stored text does not decipher to the password it was made from", key, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t key = 0;
    if (text.size() >= 2 && text.front() == '\0') {
        key = static_cast<unsigned char>(text[1]) % std::size(kKeys);
        text.remove_prefix(2);
    }
    CheckMime64(text);
    CheckCipher(CipherFor(key), kKeys[key], text);
    return 0;
}
