// The INI store over any file text. The input is the file's text or, when it starts with \x01,
// a request and then the text: up to the first \x02 a letter and fields split by \x01,
//   W<section>\x01<key>\x01<value>   write a value
//   D<section>\x01<key>              delete a key
//   E<section>                       erase a section
// The keys read are the texts before "=" on the lines of the input, in every listed section.
//
// The store's contract, besides the sanitizers: every listed section exists; a key exists
// exactly when reading it does not give the default; a value read holds no line break, does not
// start with a blank and has at most kMaxValueLength bytes. After a request that was not
// refused, a fresh read finds a written value without its surrounding blanks (cut as any read
// is), an erased section gone, and every other key read before as it was.
#include <cstddef>
#include <cstdint>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "finding.h"
#include "platform/ini_file.h"
#include "scratch.h"

namespace {

using namespace halvik;
using namespace halvik::fuzz;

// Sections and keys read: every read scans its section, so all pairs of many would cost most of
// the time and find nothing more.
constexpr std::size_t kMaxNames = 8;
// No value holds a line break, so this default tells a missing key from any value.
constexpr std::string_view kMissing = "\n";

struct TRequest {
    char letter = '\0';
    std::string section;
    std::string key;
    std::string value;
};

struct TRead {
    std::string section;
    std::string key;
    std::string value;
};

bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(text.front())) {
        text.remove_prefix(1);
    }
    while (!text.empty() && IsBlank(text.back())) {
        text.remove_suffix(1);
    }
    return text;
}

char Lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// Names as the store matches them: without surrounding blanks, ASCII case ignored.
bool SameName(std::string_view a, std::string_view b) {
    a = Trimmed(a);
    b = Trimmed(b);
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (Lower(a[i]) != Lower(b[i])) {
            return false;
        }
    }
    return true;
}

// Splits off the request; what is left is the file's text.
std::optional<TRequest> TakeRequest(std::string_view& input) {
    if (input.empty() || input.front() != '\x01') {
        return std::nullopt;
    }
    const std::size_t end = input.find('\x02');
    std::string_view head = input.substr(1, end == std::string_view::npos ? input.npos : end - 1);
    input = end == std::string_view::npos ? std::string_view() : input.substr(end + 1);
    if (head.empty()) {
        return std::nullopt;
    }
    TRequest request;
    request.letter = head.front();
    head.remove_prefix(1);
    std::string* fields[] = {&request.section, &request.key, &request.value};
    for (std::string* field : fields) {
        const std::size_t cut = head.find('\x01');
        *field = std::string(head.substr(0, cut));
        head = cut == std::string_view::npos ? std::string_view() : head.substr(cut + 1);
    }
    return request;
}

std::vector<std::string> CandidateKeys(std::string_view text,
                                       const std::optional<TRequest>& request) {
    std::vector<std::string> keys;
    if (request && !request->key.empty()) {
        keys.push_back(request->key);
    }
    std::size_t from = 0;
    while (from < text.size() && keys.size() < kMaxNames) {
        std::size_t end = text.find('\n', from);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(from, end - from);
        if (const std::size_t equals = line.find('='); equals != std::string_view::npos) {
            keys.emplace_back(line.substr(0, equals));
        }
        from = end + 1;
    }
    return keys;
}

[[noreturn]] void Broken(std::string_view property, std::string_view detail,
                         std::string_view input) {
    Finding(property, std::string(detail) + "\ninput: " + Escaped(input));
}

// Reads every candidate key of every listed section (and of the request's), checking what any
// read must give.
std::vector<TRead> ReadAll(const TIniFile& ini, const std::vector<std::string>& keys,
                           const std::optional<TRequest>& request, std::string_view input) {
    std::vector<std::string> sections = ini.ReadSections();
    for (const std::string& section : sections) {
        if (!ini.SectionExists(section)) {
            Broken("a listed section does not exist", "section " + Escaped(section), input);
        }
    }
    if (sections.size() > kMaxNames) {
        sections.resize(kMaxNames);
    }
    if (request) {
        sections.push_back(request->section);
    }
    std::vector<TRead> reads;
    for (const std::string& section : sections) {
        for (const std::string& key : keys) {
            std::string value = ini.ReadString(section, key, kMissing);
            const bool exists = ini.ValueExists(section, key);
            const std::string where = "section " + Escaped(section) + ", key " + Escaped(key);
            if (exists != (value != kMissing)) {
                Broken("ValueExists disagrees with ReadString", where, input);
            }
            if (exists && (value.find('\n') != std::string::npos ||
                           value.size() > TIniFile::kMaxValueLength ||
                           (!value.empty() && IsBlank(value.front())))) {
                Broken("a value read has a line break, a leading blank or is too long",
                       where + ", value " + Escaped(value), input);
            }
            (void)ini.ReadInteger(section, key, 0);
            (void)ini.ReadBool(section, key, false);
            reads.push_back({section, key, std::move(value)});
        }
    }
    return reads;
}

// Whether the request may change what reading (section, key) gives.
bool Touches(const TRequest& request, const TRead& read) {
    return SameName(request.section, read.section) &&
           (request.letter == 'E' || SameName(request.key, read.key));
}

// Runs the request; false when the store refused it.
bool Apply(TIniFile& ini, const TRequest& request) {
    try {
        switch (request.letter) {
            case 'W':
                ini.WriteString(request.section, request.key, request.value);
                break;
            case 'D':
                ini.DeleteKey(request.section, request.key);
                break;
            case 'E':
                ini.EraseSection(request.section);
                break;
            default:
                return false;
        }
    } catch (const EIniFileError&) {
        return false;
    }
    return true;
}

const TScratch& Scratch() {
    static const TScratch scratch("ini");
    return scratch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::string_view text = input;
    const std::optional<TRequest> request = TakeRequest(text);
    const std::string path = Scratch().File("store.ini");
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
    }
    const std::vector<std::string> keys = CandidateKeys(text, request);
    TIniFile ini(path);
    const std::vector<TRead> before = ReadAll(ini, keys, request, input);
    if (!request || !Apply(ini, *request)) {
        return 0;
    }
    const TIniFile fresh(path);
    ReadAll(fresh, keys, std::nullopt, input);
    for (const TRead& old : before) {
        if (Touches(*request, old)) {
            continue;
        }
        const std::string now = fresh.ReadString(old.section, old.key, kMissing);
        if (now != old.value) {
            Broken("a request changed another key",
                   "section " + Escaped(old.section) + ", key " + Escaped(old.key) + ": " +
                       Escaped(old.value) + " became " + Escaped(now),
                   input);
        }
    }
    if (request->letter == 'W') {
        const std::string expected(Trimmed(request->value).substr(0, TIniFile::kMaxValueLength));
        const std::string got = fresh.ReadString(request->section, request->key, kMissing);
        if (got != expected) {
            Broken("a written value does not read back",
                   "wrote " + Escaped(request->value) + ", read " + Escaped(got), input);
        }
    }
    if (request->letter == 'E' && fresh.SectionExists(request->section)) {
        Broken("an erased section still exists", "section " + Escaped(request->section), input);
    }
    return 0;
}
