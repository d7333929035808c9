/*
 * Checks an upload mode's number and makes two kinds of name tail: one computed from account and
 * file name, so it can be found again, and one drawn afresh at each call.
 */
#include "engine/upload_placement.h"

#include <QCryptographicHash>
#include <QRandomGenerator>

#include <cstdio>

#include "platform/ascii.h"

namespace halvik {

namespace {

// Half of SHA-256's 64 digits; another count changes every tag, so partials already kept would no
// longer be found.
constexpr int kPartialHexDigits = 32;

}  // namespace

std::optional<TUploadMode> UploadModeOf(int value) {
    switch (value) {
        case static_cast<int>(TUploadMode::InPlace):
            return TUploadMode::InPlace;
        case static_cast<int>(TUploadMode::Atomic):
            return TUploadMode::Atomic;
        case static_cast<int>(TUploadMode::Resumable):
            return TUploadMode::Resumable;
        default:
            return std::nullopt;
    }
}

std::string PartialTag(std::string_view account, std::string_view name) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    // Only ASCII letters fold: names differing in the case of an accented letter get different
    // tags.
    const std::string who = UpperAscii(account);
    const std::string what = UpperAscii(name);
    hash.addData(QByteArrayView(who.data(), static_cast<qsizetype>(who.size())));
    hash.addData(QByteArrayView("\0", 1));  // no account and name run into one another
    hash.addData(QByteArrayView(what.data(), static_cast<qsizetype>(what.size())));
    return "p" + hash.result().toHex().left(kPartialHexDigits).toStdString();
}

std::string TemporaryTag() {
    // Holds "u", 16 zero-padded digits and the terminating null: 18 of 20 bytes.
    char hex[20];
    std::snprintf(hex, sizeof hex, "u%016llx",
                  static_cast<unsigned long long>(QRandomGenerator::system()->generate64()));
    return hex;
}

}  // namespace halvik
