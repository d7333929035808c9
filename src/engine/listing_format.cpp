#include "engine/listing_format.h"

#include <charconv>
#include <ctime>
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

// Appends value as printf would with "%<width>d" (fill ' ') or "%.<width>d" (fill '0'): a
// listing of a large folder formats thousands of numbers, and printf's parsing of its format
// for each was a good part of the listing's cost.
void AppendNumber(std::string& out, long long value, int width, char fill) {
    char digits[24];
    // Negating in unsigned arithmetic keeps the lowest long long value from overflowing.
    const unsigned long long magnitude = value < 0 ? 0ULL - static_cast<unsigned long long>(value)
                                                   : static_cast<unsigned long long>(value);
    const char* end = std::to_chars(digits, digits + sizeof digits, magnitude).ptr;
    const auto count = static_cast<int>(end - digits);
    const int sign = value < 0 ? 1 : 0;
    // With blanks the sign counts towards the width, with zeros it does not: -5 becomes "  -5" at
    // width 4 and "-05" at width 2. A number wider than the field is written whole.
    if (fill == ' ' && count + sign < width) {
        out.append(static_cast<std::size_t>(width - count - sign), ' ');
    }
    if (sign != 0) {
        out += '-';
    }
    if (fill == '0' && count < width) {
        out.append(static_cast<std::size_t>(width - count), '0');
    }
    out.append(digits, static_cast<std::size_t>(count));
}

}  // namespace

std::string FormatListingLine(const TSearchRec& entry, int currentYear) {
    // The result is empty, without even a line end, so a caller that appends it adds no blank
    // line.
    if ((entry.Attr & (faHidden | faVolumeID)) != 0) {
        return {};
    }
    std::string perms = "-rw-rw-rw-";
    if ((entry.Attr & faDirectory) != 0) {
        perms[0] = 'd';
    }
    if ((entry.Attr & faReadOnly) != 0) {
        // Positions 2, 5 and 8 are the write flags and 3, 6 and 9 the execute flags, so a
        // read-only "a.exe" shows as "-r-xr-xr-x".
        perms[2] = perms[5] = perms[8] = '-';
    }
    if (IsProgramExtension(entry.Name)) {
        perms[3] = perms[6] = perms[9] = 'x';
    }
    const TFileTime& t = entry.Time;
    // The range check keeps an invalid month from indexing outside the table.
    const char* month = (t.Month >= 1 && t.Month <= 12) ? kMonths[t.Month - 1] : "???";
    std::string line;
    // The fixed columns and the line end take 56 bytes while the size fits its 11 columns, so the
    // string need not grow.
    line.reserve(64 + entry.Name.size());
    line += perms;
    line += "   1 ftp      ftp  ";
    AppendNumber(line, entry.Size, 11, ' ');
    line += ' ';
    line += month;
    line += ' ';
    AppendNumber(line, t.Day, 2, '0');
    line += ' ';
    // Both forms fill five columns, "14:05" or " 2019", which keeps the names aligned.
    if (t.Year == currentYear) {
        AppendNumber(line, t.Hour, 2, '0');
        line += ':';
        AppendNumber(line, t.Minute, 2, '0');
    } else {
        AppendNumber(line, t.Year, 5, ' ');
    }
    line += ' ';
    line += entry.Name;
    line += "\r\n";
    return line;
}

namespace {

struct TFactName {
    TFact fact;
    std::string_view name;
};
// The order here is the order in which FactNames prints; FormatFacts follows the same order in its
// own code.
constexpr TFactName kFactNames[] = {
    {factType, "type"}, {factSize, "size"},     {factModify, "modify"},
    {factPerm, "perm"}, {factUnique, "unique"},
};

std::string Hex(std::uint64_t value) {
    char digits[20];
    const char* end = std::to_chars(digits, digits + sizeof digits, value, 16).ptr;
    return std::string(digits, static_cast<std::size_t>(end - digits));
}

}  // namespace

// With type and size selected, listAll gives "type*;size*;modify;perm;unique;", where the star
// marks a selected fact; without listAll the text is "type;size;".
std::string FactNames(unsigned selected, bool listAll) {
    std::string text;
    for (const TFactName& f : kFactNames) {
        const bool on = (selected & f.fact) != 0;
        if (on || listAll) {
            text += f.name;
            text += on && listAll ? "*;" : ";";
        }
    }
    return text;
}

// Case, order and repeats make no difference and unknown names are skipped: "Size;foo;TYPE"
// selects size and type. Text without a known name selects nothing.
unsigned ParseFactNames(std::string_view text) {
    unsigned selected = 0;
    while (!text.empty()) {
        const auto semi = text.find(';');
        const std::string name = UpperAscii(text.substr(0, semi));
        for (const TFactName& f : kFactNames) {
            if (name == UpperAscii(f.name)) {
                selected |= f.fact;
            }
        }
        // The last name may lack its semicolon; the empty view then ends the loop.
        text = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
    }
    return selected;
}

std::string FormatModifyFact(std::int64_t utcSeconds) {
    const auto seconds = static_cast<std::time_t>(utcSeconds);
    std::tm utc{};
    // gmtime_r fails when the year does not fit its field; the start of the epoch then stands in,
    // so the fact still has 14 digits.
    if (gmtime_r(&seconds, &utc) == nullptr) {
        return "19700101000000";
    }
    std::string text;
    AppendNumber(text, utc.tm_year + 1900, 4, '0');
    // tm_mon counts from 0, hence the 1 added: 90061 seconds gives "19700102010101".
    for (const int part : {utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec}) {
        AppendNumber(text, part, 2, '0');
    }
    return text;
}

// The letters are the permission codes of RFC 3659, derived from the entry's attributes alone; no
// rights of the client enter into it.
std::string PlainPermFact(const TSearchRec& entry) {
    const bool readOnly = (entry.Attr & faReadOnly) != 0;
    if ((entry.Attr & faDirectory) != 0) {
        return readOnly ? "el" : "cdeflmp";
    }
    return readOnly ? "r" : "adfrw";
}

std::string FormatFacts(const TSearchRec& entry, std::string_view perm, unsigned selected) {
    const bool dir = (entry.Attr & faDirectory) != 0;
    std::string text;
    if ((selected & factType) != 0) {
        text += "type=";
        // The names "." and ".." are tested before the folder flag, since those entries have types
        // of their own.
        text += entry.Name == "." ? "cdir" : entry.Name == ".." ? "pdir" : dir ? "dir" : "file";
        text += ';';
    }
    if ((selected & factSize) != 0 && !dir) {
        text += "size=" + std::to_string(entry.Size) + ";";
    }
    if ((selected & factModify) != 0) {
        text += "modify=" + FormatModifyFact(entry.ModifiedUtc) + ";";
    }
    if ((selected & factPerm) != 0) {
        text += "perm=";
        text += perm;
        text += ';';
    }
    if ((selected & factUnique) != 0) {
        // 'g' is not a hex digit, so the two numbers cannot run together: 0x12 and 0x3 give
        // "12g3", 0x1 and 0x23 give "1g23".
        text += "unique=" + Hex(entry.Device) + "g" + Hex(entry.Inode) + ";";
    }
    return text;
}

std::string FormatFactsLine(const TSearchRec& entry, std::string_view perm, unsigned selected) {
    if ((entry.Attr & (faHidden | faVolumeID)) != 0) {
        return {};
    }
    // The space is written even when no fact is selected, so the line then starts with it.
    return FormatFacts(entry, perm, selected) + " " + entry.Name + "\r\n";
}

// Pads but never cuts: 7 at width 3 gives "007", 12345 at width 4 stays "12345".
std::string ZeroPad(std::uint16_t value, int width) {
    std::string text = std::to_string(value);
    if (static_cast<int>(text.size()) < width) {
        text.insert(0, static_cast<std::size_t>(width) - text.size(), '0');
    }
    return text;
}

// 5 March 2024, 07:08:09 and 4 milliseconds gives "20240305070809.004".
std::string FormatUtcStamp(TDateTime value) {
    const TDateTimeParts p = DecodeDateTime(value);
    auto pad = [](int v, int width) { return ZeroPad(static_cast<std::uint16_t>(v), width); };
    return pad(p.Year, 4) + pad(p.Month, 2) + pad(p.Day, 2) + pad(p.Hour, 2) + pad(p.Minute, 2) +
           pad(p.Second, 2) + "." + pad(p.Millisecond, 3);
}

TDateTime LocalToUtc(TDateTime value) {
    // The value counts days and the bias minutes, 1440 to a day. The bias is added, so it is UTC
    // minus local time: -120 for a zone two hours ahead.
    return value + TimeZoneBias() / 1440.0;
}

std::string FormatMdtmStamp(const TSearchRec& entry) {
    return FormatModifyFact(entry.ModifiedUtc) + ".000";
}

std::string FileUtcStamp(const TFileSystem& fs, std::string_view path) {
    const std::optional<TSearchRec> entry = fs.Entry(path);
    if (!entry || (entry->Attr & faDirectory) != 0) {
        throw std::invalid_argument("Invalid date");
    }
    return FormatMdtmStamp(*entry);
}

}  // namespace halvik
