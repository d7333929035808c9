/*
 * Checks Blowfish, RIPEMD-256, the Base64 codec and the password cipher built on them, first each
 * layer by itself and then the whole. The lower layers run against fixed vectors, with FromHex and
 * ToHex turning hex text into bytes and back. The last test rebuilds the password cipher from
 * these parts: the key text is hashed, the digest keys Blowfish, blocks are chained through a
 * feedback value, the tail is XORed with a stream, and the result becomes Base64. InitKey must run
 * before a password cipher is used, so the shared fixture calls it in its constructor.
 */
#include "config/blowfish.h"
#include "config/mime64.h"
#include "config/password_cipher.h"
#include "config/ripemd256.h"
#include "support/case_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace halvik {
namespace {

// Reads two digits at a time, so "f0e1" gives the bytes 240 and 225. An odd last digit is dropped,
// empty text gives no bytes, and std::stoul throws on a pair that does not start with a hex digit.
std::vector<std::uint8_t> FromHex(const std::string& hex) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<std::uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// Works on any range of byte-sized elements, here cipher blocks and digests. The digits are lower
// case because the results are compared as text with the lower-case vectors.
template <class Bytes>
std::string ToHex(const Bytes& bytes) {
    static const char* const kDigits = "0123456789abcdef";
    std::string hex;
    for (const auto byte : bytes) {
        // The cast comes before the shift: a signed char such as 0xfb would otherwise be negative
        // and index in front of kDigits. As unsigned it gives 15 and 11, "fb".
        hex += kDigits[static_cast<std::uint8_t>(byte) >> 4];
        hex += kDigits[static_cast<std::uint8_t>(byte) & 0xF];
    }
    return hex;
}

std::string Repeat(const std::string& text, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += text;
    }
    return out;
}

// ---- Blowfish --------------------------------------------------------------------------------

struct BlowfishVector {
    std::string key;
    std::string plain;
    std::string cipher;
};

class BlowfishVectorTest : public ::testing::TestWithParam<BlowfishVector> {};

// Both directions run on one key schedule: the enciphered block is compared with the vector, then
// deciphered again and compared with the input block.
TEST_P(BlowfishVectorTest, EnciphersAndDeciphersThePublishedVector) {
    const TBlowfish blowfish(FromHex(GetParam().key));
    TBlowfish::Block plain{};
    const auto plain_bytes = FromHex(GetParam().plain);
    // std::copy does not check the room in the target, so a vector's plain text must not exceed
    // one block. Those below have 16 hex digits, which is 8 bytes.
    std::copy(plain_bytes.begin(), plain_bytes.end(), plain.begin());
    const TBlowfish::Block enciphered = blowfish.Encipher(plain);
    EXPECT_EQ(ToHex(enciphered), GetParam().cipher);
    EXPECT_EQ(blowfish.Decipher(enciphered), plain);
}

// The author's test vectors with 8-byte keys, and a few of his variable-length key set
// (key = the first n bytes of f0e1d2c3b4a5968778695a4b3c2d1e0f0011223344556677).
INSTANTIATE_TEST_SUITE_P(
    Published, BlowfishVectorTest,
    ::testing::Values(BlowfishVector{"0000000000000000", "0000000000000000", "4ef997456198dd78"},
                      BlowfishVector{"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
                      BlowfishVector{"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
                      BlowfishVector{"1111111111111111", "1111111111111111", "2466dd878b963c9d"},
                      BlowfishVector{"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
                      BlowfishVector{"1111111111111111", "0123456789abcdef", "7d0cc630afda1ec7"},
                      BlowfishVector{"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
                      BlowfishVector{"7ca110454a1a6e57", "01a1d6d039776742", "59c68245eb05282b"},
                      BlowfishVector{"0131d9619dc1376e", "5cd54ca83def57da", "b1b8cc0b250f09a0"},
                      BlowfishVector{"f0", "fedcba9876543210", "f9ad597c49db005e"},
                      BlowfishVector{"f0e1d2c3", "fedcba9876543210", "be1e639408640f05"},
                      BlowfishVector{"f0e1d2c3b4a59687", "fedcba9876543210", "e87a244e2cc85e82"},
                      BlowfishVector{"f0e1d2c3b4a5968778695a4b3c2d1e0f", "fedcba9876543210",
                                     "93142887ee3be15c"},
                      BlowfishVector{"f0e1d2c3b4a5968778695a4b3c2d1e0f0011223344556677",
                                     "fedcba9876543210", "05044b62fa52d080"}),
    [](const auto& param) {
        // Neither text is unique alone: the key 1111111111111111 and the plain text
        // 0123456789abcdef both occur more than once. Test names within a suite must differ, so
        // the name is made from the pair.
        return testing::NameFromTexts({param.param.key, param.param.plain});
    });

// ---- RIPEMD-256 ------------------------------------------------------------------------------

struct HashVector {
    std::string message;
    std::string digest;
};

class Ripemd256VectorTest : public ::testing::TestWithParam<HashVector> {};

// The length is passed with the pointer, so the empty message is hashed as a span of zero bytes
// and nothing depends on a terminator.
TEST_P(Ripemd256VectorTest, HashesThePublishedVector) {
    const std::string& m = GetParam().message;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(m.data());
    EXPECT_EQ(ToHex(Ripemd256(std::span(bytes, m.size()))), GetParam().digest);
}

// The lengths matter, as the hash works on 64-byte blocks and appends a marker byte and an 8-byte
// length. The 56-letter message needs 56 + 1 + 8 = 65 bytes and so spills into a second block. The
// 80-digit one fills a block before its tail, and a million bytes are exactly 15625 blocks, which
// leaves the padding a block of its own.
INSTANTIATE_TEST_SUITE_P(
    Published, Ripemd256VectorTest,
    ::testing::Values(
        HashVector{"", "02ba4c4e5f8ecd1877fc52d64d30e37a2d9774fb1e5d026380ae0168e3c5522d"},
        HashVector{"a", "f9333e45d857f5d90a91bab70a1eba0cfb1be4b0783c9acfcd883a9134692925"},
        HashVector{"abc", "afbd6e228b9d8cbbcef5ca2d03e6dba10ac0bc7dcbe4680e1e42d2e975459b65"},
        HashVector{"message digest",
                   "87e971759a1ce47a514d5c914c392c9018c7c46bc14465554afcdf54a5070c0e"},
        HashVector{"abcdefghijklmnopqrstuvwxyz",
                   "649d3034751ea216776bf9a18acc81bc7896118a5197968782dd1fd97d8d5133"},
        HashVector{"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                   "3843045583aac6c8c8d9128573e7a9809afb2a0f34ccc36ea9e72f16f6368e3f"},
        HashVector{"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
                   "5740a408ac16b720b84424ae931cbb1fe363d1d0bf4017f1a89f7ea6de77a0b8"},
        HashVector{Repeat("1234567890", 8),
                   "06fdcc7a409548aaf91368c06a6275b553e3f099bf0ea4edfd6778df89a890dd"},
        HashVector{std::string(1000000, 'a'),
                   "ac953744e10e31514c150d4d8d7b677342e33399788296e43ae4850ce4f97978"}),
    testing::NameAfter<&HashVector::message>());

// ---- Base64 ----------------------------------------------------------------------------------

struct Mime64Case {
    std::string bytes;
    std::string text;
};

class Mime64Test : public ::testing::TestWithParam<Mime64Case> {};

// Each pair is checked both ways, so the texts must be in the exact form the encoder writes,
// padding included. Looser spellings belong in DecodeCase, which is only decoded.
TEST_P(Mime64Test, EncodesAndDecodes) {
    EXPECT_EQ(Mime64Encode(GetParam().bytes), GetParam().text);
    EXPECT_EQ(Mime64Decode(GetParam().text), GetParam().bytes);
}

// The inputs leave 0, 1 or 2 bytes over after the groups of three, giving no, two or one "=". The
// last one reaches both special characters: fb ff 00 splits into the 6-bit values 62, 63, 60 and
// 0, which are "+/8A". Its length is given explicitly because the string would otherwise end at
// the zero byte.
INSTANTIATE_TEST_SUITE_P(Rfc4648, Mime64Test,
                         ::testing::Values(Mime64Case{"", ""}, Mime64Case{"f", "Zg=="},
                                           Mime64Case{"fo", "Zm8="}, Mime64Case{"foo", "Zm9v"},
                                           Mime64Case{"foob", "Zm9vYg=="},
                                           Mime64Case{"fooba", "Zm9vYmE="},
                                           Mime64Case{"foobar", "Zm9vYmFy"},
                                           Mime64Case{std::string("\xfb\xff\x00", 3), "+/8A"}),
                         testing::NameAfter<&Mime64Case::bytes>());

struct DecodeCase {
    std::string text;
    std::string bytes;
};

class Mime64DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(Mime64DecodeTest, SuppliesPaddingAndSkipsIgnoredCharacters) {
    EXPECT_EQ(Mime64Decode(GetParam().text), GetParam().bytes);
}

// Missing padding is made up from the bits at hand: "Zg" carries 12 bits, of which 8 make "f" and
// 4 are dropped, while "Z" has only 6 and yields nothing. White space, brackets, quotes and some
// punctuation are skipped wherever they stand. That includes "-" and "_", which are not read as
// digits of the URL alphabet.
INSTANTIATE_TEST_SUITE_P(Lenient, Mime64DecodeTest,
                         ::testing::Values(DecodeCase{"Zg", "f"}, DecodeCase{"Zm8", "fo"},
                                           DecodeCase{"Zm9vYg", "foob"},
                                           DecodeCase{"Zm9v\r\nYmFy", "foobar"},
                                           DecodeCase{" Zm9v YmFy\t", "foobar"},
                                           DecodeCase{"$(Zm)[9v]{Ym},;:-_*\\\"'Fy", "foobar"},
                                           DecodeCase{"Z", ""}, DecodeCase{"====", ""}),
                         testing::NameAfter<&DecodeCase::text>());

class Mime64RejectTest : public ::testing::TestWithParam<std::string> {};

TEST_P(Mime64RejectTest, RejectsCharactersOutsideTheAllowedSet) {
    try {
        Mime64Decode(GetParam());
        // Reached only if decoding did not throw. FAIL also leaves the test, which is fine here as
        // each input is a test of its own.
        FAIL() << "accepted";
    } catch (const ECipherError& e) {
        // The whole message is compared, so any change to its wording fails here and in the
        // password cipher's test below.
        EXPECT_EQ(std::string(e.what()), "Input is not an valid MIME64 Format.");
    }
}

// The explicit length 4 keeps the zero byte in the input. Without it the string would end at "Zg",
// which the lenient cases accept. In the input with a space, the space is skipped and the byte
// 0xe9 causes the rejection.
INSTANTIATE_TEST_SUITE_P(Invalid, Mime64RejectTest,
                         ::testing::Values("Zm9v.mFy", "Zm9v!", "Zm9v YmF\xe9", "Zm9v#", "%",
                                           std::string("Zg\0=", 4)),
                         [](const auto& param) { return testing::NameFromText(param.param); });

// ---- The password cipher ---------------------------------------------------------------------

class PasswordCipherTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each starts with a freshly keyed cipher.
    PasswordCipherTest() { cipher_.InitKey(TPasswordCipher::kDefaultKey); }
    TPasswordCipher cipher_;
};

struct LengthCase {
    std::size_t password_length;
    std::size_t stored_length;
    std::size_t padding;
};

// WithParamInterface adds GetParam without a second ::testing::Test base, which TestWithParam
// would bring in beside the one from PasswordCipherTest.
class StoredLengthTest : public PasswordCipherTest,
                         public ::testing::WithParamInterface<LengthCase> {};

TEST_P(StoredLengthTest, StoresFourCharactersPerThreeBytesWithPadding) {
    const std::string password(GetParam().password_length, 'p');
    const std::string stored = cipher_.EncipherString(password);
    EXPECT_EQ(stored.size(), GetParam().stored_length);
    // Counts the "=" at the end from the last other character. For 13 bytes that is index 17 of
    // 20, so 20 - 17 - 1 = 2.
    EXPECT_EQ(stored.size() - stored.find_last_not_of('=') - 1, GetParam().padding);
    EXPECT_EQ(cipher_.DecipherString(stored), password);
}

// 5 bytes: the stream step alone; 8: one block; 13: one block and a 5-byte tail.
INSTANTIATE_TEST_SUITE_P(Lengths, StoredLengthTest,
                         ::testing::Values(LengthCase{5, 8, 1}, LengthCase{8, 12, 1},
                                           LengthCase{13, 20, 2}, LengthCase{1, 4, 2},
                                           LengthCase{16, 24, 2}, LengthCase{24, 32, 0}),
                         [](const auto& param) {
                             return "Password" + std::to_string(param.param.password_length) +
                                    "Bytes";
                         });

TEST_F(PasswordCipherTest, EmptyStaysEmpty) {
    EXPECT_EQ(cipher_.EncipherString(""), "");
    EXPECT_EQ(cipher_.DecipherString(""), "");
}

// The 14-byte text takes one block and a 6-byte tail, so both steps are covered. The calls in
// between would show up in the second result if the feedback carried over from one call to the
// next; each call has to start again from the key's own initial value.
TEST_F(PasswordCipherTest, SameTextGivesSameStoredTextAcrossCallsAndObjects) {
    TPasswordCipher other;
    other.InitKey("w7qpl4tz0m");
    const std::string first = cipher_.EncipherString("hunter2hunter2");
    cipher_.EncipherString("something else in between");
    cipher_.DecipherString(first);
    EXPECT_EQ(cipher_.EncipherString("hunter2hunter2"), first);
    EXPECT_EQ(other.EncipherString("hunter2hunter2"), first);
    EXPECT_EQ(other.DecipherString(first), "hunter2hunter2");
}

TEST_F(PasswordCipherTest, RoundTripsEveryLengthAndByte) {
    for (std::size_t length = 0; length <= 64; ++length) {
        std::string password;
        for (std::size_t i = 0; i < length; ++i) {
            // The factor 37 is odd, so no byte repeats within one password. The length shifts the
            // starting point, and over all lengths the 256 byte values each occur, zero included.
            password += static_cast<char>((i * 37 + length * 11) & 0xFF);
        }
        const std::string stored = cipher_.EncipherString(password);
        // Integer division rounds the groups of three up: 13 gives 15 / 3 * 4 = 20, and 0 gives 0.
        EXPECT_EQ(stored.size(), (length + 2) / 3 * 4) << length;
        EXPECT_EQ(cipher_.DecipherString(stored), password) << length;
    }
}

TEST_F(PasswordCipherTest, MissingPaddingIsAccepted) {
    const std::string stored = cipher_.EncipherString("thirteen byte");
    // An assertion, because the two cuts below mean something only if the padding is exactly the
    // last two of 20 characters. Cutting at 18 removes both, cutting at 19 leaves one.
    ASSERT_EQ(stored.substr(18), "==");
    EXPECT_EQ(cipher_.DecipherString(stored.substr(0, 18)), "thirteen byte");
    EXPECT_EQ(cipher_.DecipherString(stored.substr(0, 19)), "thirteen byte");
}

TEST_F(PasswordCipherTest, FullStopOrExclamationMarkIsRejected) {
    for (const std::string stored : {"abc.defg", "abcdefg!", "."}) {
        try {
            cipher_.DecipherString(stored);
            // ADD_FAILURE does not return, so the remaining inputs are still tried.
            ADD_FAILURE() << stored << " accepted";
        } catch (const ECipherError& e) {
            EXPECT_EQ(std::string(e.what()), "Input is not an valid MIME64 Format.");
        }
    }
}

TEST_F(PasswordCipherTest, PlainTextStoredWhileEncryptionIsOnDoesNotMatch) {
    // All eight letters are valid Base64, so no error is raised: they decode to 6 bytes, which are
    // then deciphered into something else.
    EXPECT_NE(cipher_.DecipherString("secretpw"), "secretpw");
}

TEST_F(PasswordCipherTest, KeyTextDecides) {
    TPasswordCipher other;
    other.InitKey("another key");
    const std::string stored = cipher_.EncipherString("password");
    EXPECT_NE(other.EncipherString("password"), stored);
    EXPECT_NE(other.DecipherString(stored), "password");
    TPasswordCipher empty_key;
    // Empty key text counts as a key: InitKey accepts it and the cipher is usable afterwards.
    empty_key.InitKey("");
    EXPECT_EQ(empty_key.DecipherString(empty_key.EncipherString("password")), "password");
}

TEST(PasswordCipherUnkeyedTest, EveryUseBeforeInitKeyFails) {
    const TPasswordCipher cipher;
    EXPECT_FALSE(cipher.Initialized());
    const std::string message =
        "TBlowfishCipher is not initialized call Init() or InitKey() before.";
    // The empty texts show that the key check comes before any shortcut for empty input. "cHc=" is
    // valid Base64, so the error cannot come from decoding.
    for (const auto& use : std::vector<std::function<void()>>{
             [&] { cipher.EncipherString("pw"); }, [&] { cipher.DecipherString("cHc="); },
             [&] { cipher.EncipherString(""); }, [&] { cipher.DecipherString(""); }}) {
        try {
            use();
            ADD_FAILURE() << "no error";
        } catch (const ECipherError& e) {
            EXPECT_EQ(std::string(e.what()), message);
        }
    }
}

// The chaining, checked by hand for two blocks and a tail against the block cipher itself.
TEST_F(PasswordCipherTest, ChainsBlocksThroughTheFeedbackAndStreamsTheTail) {
    // The span points into the local string, so the hash is taken inside the lambda while that
    // string still exists.
    const auto digest_key = [] {
        const std::string key(TPasswordCipher::kDefaultKey);
        return Ripemd256(std::span(reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
    }();
    const TBlowfish blowfish(digest_key);
    const std::string plain = "0123456789abcdefXYZ";  // two blocks and three bytes
    // The chain starts from the enciphered zero block, so the start value depends on the key alone
    // and equal passwords give equal stored text.
    TBlowfish::Block feedback = blowfish.Encipher(TBlowfish::Block{});
    std::string expected;
    // With 19 bytes the loop runs at 0 and 8. At 16 a full block would end at 24, so the last
    // three bytes are left for the tail.
    for (std::size_t at = 0; at + 8 <= plain.size(); at += 8) {
        TBlowfish::Block x{};
        for (std::size_t i = 0; i < 8; ++i) {
            x[i] = static_cast<std::uint8_t>(plain[at + i]) ^ feedback[i];
        }
        const TBlowfish::Block c = blowfish.Encipher(x);
        expected.append(reinterpret_cast<const char*>(c.data()), 8);
        for (std::size_t i = 0; i < 8; ++i) {
            // The cipher block is XORed into the feedback rather than replacing it, so after two
            // blocks the feedback holds the start value and both cipher blocks combined. A plain
            // assignment would already give a different second block.
            feedback[i] ^= c[i];
        }
    }
    // The tail is not padded: the enciphered feedback serves as a stream and only as many of its
    // bytes are used as there are left. The output therefore keeps the input's length, here 19
    // bytes, or 28 characters in Base64.
    const TBlowfish::Block stream = blowfish.Encipher(feedback);
    for (std::size_t i = 0; i < 3; ++i) {
        expected += static_cast<char>(static_cast<std::uint8_t>(plain[16 + i]) ^ stream[i]);
    }
    EXPECT_EQ(cipher_.EncipherBytes(plain), expected);
    EXPECT_EQ(cipher_.DecipherBytes(expected), plain);
    EXPECT_EQ(cipher_.EncipherString(plain), Mime64Encode(expected));
}

}  // namespace
}  // namespace halvik
