/*
 * Creates a uniquely named folder with mkdtemp, hands out paths below it and deletes the tree in
 * the destructor.
 */
#include "scratch.h"

#include <cstdlib>
#include <filesystem>

#include "finding.h"

namespace halvik::fuzz {

TScratch::TScratch(std::string_view tag) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = (tmp != nullptr && *tmp != '\0') ? tmp : "/tmp";
    pattern += "/halvik-";
    pattern += tag;
    pattern += "-XXXXXX";
    // mkdtemp replaces the six X characters in place, so pattern holds the real folder name
    // afterwards.
    if (::mkdtemp(pattern.data()) == nullptr) {
        HarnessFailure("cannot make a scratch folder " + pattern);
    }
    path_ = pattern;
}

TScratch::~TScratch() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string TScratch::File(std::string_view relative) const {
    return path_ + "/" + std::string(relative);
}

}  // namespace halvik::fuzz
