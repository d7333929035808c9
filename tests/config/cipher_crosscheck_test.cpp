// Checks our Blowfish, RIPEMD-256 and the whole stored-password text against an independent
// implementation of the same published algorithms.
#include "config/blowfish.h"
#include "config/mime64.h"
#include "config/password_cipher.h"
#include "config/ripemd256.h"

#include <crypto++/base64.h>
#include <crypto++/blowfish.h>
#include <crypto++/filters.h>
#include <crypto++/modes.h>
#include <crypto++/ripemd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace halvik {
namespace {

std::string RandomBytes(std::mt19937& random, std::size_t length) {
    // Drawn as int because the standard does not define this distribution for char types. Zero
    // bytes can occur, so code that stopped at a terminator would be caught.
    std::uniform_int_distribution<int> byte(0, 255);
    std::string bytes;
    for (std::size_t i = 0; i < length; ++i) {
        bytes += static_cast<char>(byte(random));
    }
    return bytes;
}

// The pointer belongs to s and must not outlive it or a change to it.
const CryptoPP::byte* Data(const std::string& s) {
    return reinterpret_cast<const CryptoPP::byte*>(s.data());
}

std::string ReferenceRipemd256(const std::string& message) {
    CryptoPP::RIPEMD256 hash;
    // Sized to the full digest beforehand, since CalculateDigest writes into the buffer and does
    // not grow it.
    std::string digest(CryptoPP::RIPEMD256::DIGESTSIZE, '\0');
    hash.CalculateDigest(reinterpret_cast<CryptoPP::byte*>(digest.data()), Data(message),
                         message.size());
    return digest;
}

std::string OurRipemd256(const std::string& message) {
    const auto digest = Ripemd256(std::span(Data(message), message.size()));
    return std::string(digest.begin(), digest.end());
}

// ECB on a single block is the bare cipher with no chaining, which is what Encipher is compared
// with. The block must hold at least 8 bytes.
std::string ReferenceBlock(const std::string& key, const std::string& block) {
    CryptoPP::ECB_Mode<CryptoPP::Blowfish>::Encryption ecb(Data(key), key.size());
    std::string out(8, '\0');
    ecb.ProcessData(reinterpret_cast<CryptoPP::byte*>(out.data()), Data(block), 8);
    return out;
}

// The stored text computed from the reference hash, block cipher and base64, with the chaining
// written out here from its description.
std::string ReferenceStoredText(const std::string& key_text, const std::string& password) {
    if (password.empty()) {
        return {};
    }
    const std::string key = ReferenceRipemd256(key_text);
    CryptoPP::ECB_Mode<CryptoPP::Blowfish>::Encryption ecb(Data(key), key.size());
    const auto encipher = [&](const std::string& block) {
        std::string out(8, '\0');
        ecb.ProcessData(reinterpret_cast<CryptoPP::byte*>(out.data()), Data(block), 8);
        return out;
    };
    // The chain starts from an enciphered zero block, so the first password block is already
    // masked by a value that depends on the key.
    std::string feedback = encipher(std::string(8, '\0'));
    std::string bytes;
    std::size_t at = 0;
    for (; at + 8 <= password.size(); at += 8) {
        std::string x = password.substr(at, 8);
        for (std::size_t i = 0; i < 8; ++i) {
            x[i] = static_cast<char>(x[i] ^ feedback[i]);
        }
        const std::string c = encipher(x);
        bytes += c;
        for (std::size_t i = 0; i < 8; ++i) {
            // The feedback accumulates: it is the start value XORed with all cipher blocks so far,
            // whereas plain CBC would keep just the last one.
            feedback[i] = static_cast<char>(feedback[i] ^ c[i]);
        }
    }
    // The tail needs no padding, because only as many stream bytes are used as are left. With a
    // length divisible by 8 the loop below does nothing.
    const std::string stream = encipher(feedback);
    for (std::size_t i = 0; at + i < password.size(); ++i) {
        bytes += static_cast<char>(password[at + i] ^ stream[i]);
    }
    std::string text;
    // Passing true pumps all the input inside the constructor, so text is complete on the next
    // line. The source owns the encoder and the encoder owns the sink, so neither is deleted here.
    CryptoPP::StringSource source(bytes, true,
                                  new CryptoPP::Base64Encoder(new CryptoPP::StringSink(text),
                                                              /*insertLineBreaks=*/false));
    return text;
}

class CrossCheckTest : public ::testing::Test {
protected:
    // seed_ must stay declared before random_, because members are initialised in declaration
    // order and the generator reads the seed.
    CrossCheckTest() : seed_(std::random_device{}()), random_(seed_) {}
    // The seed goes into the test report and the failure trace, so a failing random input can be
    // generated again.
    void SetUp() override { RecordProperty("seed", std::to_string(seed_)); }
    std::string Trace() const { return "seed " + std::to_string(seed_); }

    unsigned seed_;
    std::mt19937 random_;
};

// RIPEMD-256 works on 64-byte blocks and needs at least 9 bytes of padding: 55 bytes still fit one
// block, 56 need a second. Lengths up to 300 cross that edge several times.
TEST_F(CrossCheckTest, Ripemd256AgreesForAllLengthsAroundTheBlockEdges) {
    SCOPED_TRACE(Trace());
    for (std::size_t length = 0; length <= 300; ++length) {
        const std::string message = RandomBytes(random_, length);
        ASSERT_EQ(OurRipemd256(message), ReferenceRipemd256(message)) << "length " << length;
    }
}

TEST_F(CrossCheckTest, BlowfishAgreesForRandomKeysOfEveryLength) {
    SCOPED_TRACE(Trace());
    // Starts at 4 because Crypto++ refuses shorter Blowfish keys.
    for (std::size_t key_length = 4; key_length <= TBlowfish::kMaxKeySize; ++key_length) {
        for (int round = 0; round < 4; ++round) {
            const std::string key = RandomBytes(random_, key_length);
            const std::string block = RandomBytes(random_, 8);
            const TBlowfish ours(std::span(Data(key), key.size()));
            TBlowfish::Block in{};
            std::copy(block.begin(), block.end(), in.begin());
            const TBlowfish::Block out = ours.Encipher(in);
            ASSERT_EQ(std::string(out.begin(), out.end()), ReferenceBlock(key, block))
                << "key length " << key_length;
            // The block above already matches the reference, so getting the input back checks
            // decryption too.
            ASSERT_EQ(ours.Decipher(out), in);
        }
    }
}

TEST_F(CrossCheckTest, StoredTextAgreesForRandomKeysAndEveryPasswordLength) {
    SCOPED_TRACE(Trace());
    // The empty key text is a valid case, since it is hashed to a full-length key like any other.
    std::vector<std::string> key_texts = {std::string(TPasswordCipher::kDefaultKey), ""};
    for (int i = 0; i < 6; ++i) {
        key_texts.push_back(
            RandomBytes(random_, std::uniform_int_distribution<std::size_t>(1, 100)(random_)));
    }
    for (const std::string& key_text : key_texts) {
        TPasswordCipher cipher;
        cipher.InitKey(key_text);
        // Lengths 0 to 64 pair each tail of 0 to 7 bytes with zero to seven whole blocks, and end
        // with eight blocks and no tail.
        for (std::size_t length = 0; length <= 64; ++length) {
            const std::string password = RandomBytes(random_, length);
            const std::string stored = cipher.EncipherString(password);
            ASSERT_EQ(stored, ReferenceStoredText(key_text, password))
                << "key of " << key_text.size() << " bytes, password of " << length;
            ASSERT_EQ(cipher.DecipherString(stored), password);
        }
    }
}

TEST_F(CrossCheckTest, Base64AgreesBothWays) {
    SCOPED_TRACE(Trace());
    for (std::size_t length = 0; length <= 64; ++length) {
        const std::string bytes = RandomBytes(random_, length);
        std::string reference;
        CryptoPP::StringSource source(
            bytes, true, new CryptoPP::Base64Encoder(new CryptoPP::StringSink(reference), false));
        ASSERT_EQ(Mime64Encode(bytes), reference);
        ASSERT_EQ(Mime64Decode(reference), bytes);
    }
}

}  // namespace
}  // namespace halvik
