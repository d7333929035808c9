#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace halvik {

// Raised by the password cipher: bad stored text, or use before the key is set.
class ECipherError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Base64 with the MIME alphabet and "=" padding, on one line: 4 characters per 3 bytes.
std::string Mime64Encode(std::string_view bytes);

// Accepts the alphabet, "=" and a fixed set of characters that are skipped (blanks, line ends
// and the punctuation $ ( ) [ ] { } , ; : - _ * \ " '); any other character raises ECipherError
// "Input is not an valid MIME64 Format.". Skipped characters are removed before anything else,
// so they never add bytes. Missing "=" padding is supplied. Each "=" of a group of four takes one
// byte off that group's three (never more than the group gave).
std::string Mime64Decode(std::string_view text);

}  // namespace halvik
