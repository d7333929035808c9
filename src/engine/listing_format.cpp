#include "engine/listing_format.h"

#include <cstdio>
#include <stdexcept>

#include "engine/ftp_text.h"

namespace halvik {

namespace {

constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

bool IsProgramExtension(std::string_view name) {
    const auto dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return false;
    }
    const std::string ext = UpperAscii(name.substr(dot));
    return ext == ".EXE" || ext == ".COM" || ext == ".BAT";
}

}  // namespace

std::string FormatListingLine(const TSearchRec& entry, int currentYear) {
    if ((entry.Attr & (faHidden | faVolumeID)) != 0) {
        return {};
    }
    std::string perms = "-rw-rw-rw-";
    if ((entry.Attr & faDirectory) != 0) {
        perms[0] = 'd';
    }
    if ((entry.Attr & faReadOnly) != 0) {
        perms[2] = perms[5] = perms[8] = '-';
    }
    if (IsProgramExtension(entry.Name)) {
        perms[3] = perms[6] = perms[9] = 'x';
    }
    const TFileTime& t = entry.Time;
    const char* month = (t.Month >= 1 && t.Month <= 12) ? kMonths[t.Month - 1] : "???";
    char fields[96];
    if (t.Year == currentYear) {
        std::snprintf(fields, sizeof fields, "%11lld %s %2.2d %2.2d:%2.2d ",
                      static_cast<long long>(entry.Size), month, t.Day, t.Hour, t.Minute);
    } else {
        std::snprintf(fields, sizeof fields, "%11lld %s %2.2d %5d ",
                      static_cast<long long>(entry.Size), month, t.Day, t.Year);
    }
    return perms + "   1 ftp      ftp  " + fields + entry.Name + "\r\n";
}

std::string ZeroPad(std::uint16_t value, int width) {
    std::string text = std::to_string(value);
    if (static_cast<int>(text.size()) < width) {
        text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
    }
    return text;
}

std::string FormatUtcStamp(TDateTime value) {
    const TDateTimeParts p = DecodeDateTime(value);
    auto pad = [](int v, int width) { return ZeroPad(static_cast<std::uint16_t>(v), width); };
    return pad(p.Year, 4) + pad(p.Month, 2) + pad(p.Day, 2) + pad(p.Hour, 2) + pad(p.Minute, 2) +
           pad(p.Second, 2) + "." + pad(p.Millisecond, 3);
}

TDateTime LocalToUtc(TDateTime value) { return value + TimeZoneBias() / 1440.0; }

std::string FileUtcStamp(const TFileSystem& fs, std::string_view path) {
    const auto age = fs.FileAge(path);
    if (!age) {
        throw std::invalid_argument("Invalid date");
    }
    return FormatUtcStamp(LocalToUtc(EncodeDateTime(*age)));
}

}  // namespace halvik
