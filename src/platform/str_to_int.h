#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace halvik {

// Raised by the strict conversion; what() is "'<text>' is not a valid integer value".
class EConvertError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The integer syntax every INI integer read and every numeric field accepts: an optional "+" or
// "-", then either decimal digits or "$" and hexadecimal digits, nothing else (no blanks, no
// "0x"). A decimal value must fit a signed 32-bit integer; a "$" value may use all 32 bits and
// wraps into the signed range ($FFFFFFFF is -1). Empty text does not convert.
std::optional<int> TryStrToInt(std::string_view text);

// The strict conversion used where a bad number must stop an operation (the client limit when
// the settings are applied, the numeric fields when an account is saved): as TryStrToInt, but
// raises EConvertError instead of returning nothing.
int StrToInt(std::string_view text);

}  // namespace halvik
