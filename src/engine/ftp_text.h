#pragma once

#include <cstddef>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/ascii.h"

namespace halvik {

// The text of every event parameter, handler argument and reply: at most 255 bytes, a longer
// text is cut to its first 255 bytes whenever it is stored.
class TFtpString {
public:
    static constexpr std::size_t kMaxLength = 255;

    TFtpString() = default;
    TFtpString(std::string_view text) : text_(text.substr(0, kMaxLength)) {}     // NOLINT
    TFtpString(const char* text) : TFtpString(std::string_view(text)) {}         // NOLINT
    TFtpString(const std::string& text) : TFtpString(std::string_view(text)) {}  // NOLINT
    // A text made for the purpose (a reply just formatted, a parsed parameter) is taken over.
    TFtpString(std::string&& text) : text_(std::move(text)) { Cut(); }  // NOLINT

    TFtpString& operator=(std::string_view text) {
        text_.assign(text.substr(0, kMaxLength));
        return *this;
    }
    TFtpString& operator=(const char* text) { return *this = std::string_view(text); }
    TFtpString& operator=(const std::string& text) { return *this = std::string_view(text); }
    TFtpString& operator=(std::string&& text) {
        text_ = std::move(text);
        Cut();
        return *this;
    }

    const std::string& str() const { return text_; }
    operator std::string_view() const { return text_; }  // NOLINT
    bool empty() const { return text_.empty(); }
    std::size_t size() const { return text_.size(); }

    friend bool operator==(const TFtpString& a, std::string_view b) { return a.text_ == b; }

private:
    void Cut() {
        if (text_.size() > kMaxLength) {
            text_.resize(kMaxLength);
        }
    }

    std::string text_;
};

// The engine's own failures; what() is the text the client sees after "501 ".
class FtpServerException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A transfer command found no data connection to use, nor a way to open one (RFC 959's 425).
class ENoDataConnection : public FtpServerException {
public:
    using FtpServerException::FtpServerException;
};

// An owner's refusal of a listing, thrown from OnBuildDirectory: what() is the whole reply the
// command answers with, before any data connection is opened.
class FtpRefusedListing : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Text without the leading and trailing characters whose code is 32 or less.
std::string TrimFtp(std::string_view text);

// A path between double quotes, each double quote of its own doubled: the form in which a 257
// reply names a path (RFC 959, appendix II), which clients take from between the quotes.
std::string QuotedPath(std::string_view path);

// Replaces each "%s" or "%d" of format, in order, by the next argument.
std::string FormatReply(std::string_view format, std::initializer_list<std::string_view> args);

}  // namespace halvik
