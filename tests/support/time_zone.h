#pragma once

#include <cstdlib>
#include <ctime>
#include <string>

#include <gtest/gtest.h>

namespace halvik::test {

// A test that sets the time zone; the zone it found is put back after it.
class TimeZoneTest : public ::testing::Test {
protected:
    static void SetZone(const char* zone) {
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    void TearDown() override {
        if (saved_.empty()) {
            ::unsetenv("TZ");
        } else {
            ::setenv("TZ", saved_.c_str(), 1);
        }
        ::tzset();
    }

private:
    std::string saved_ = std::getenv("TZ") ? std::getenv("TZ") : "";
};

}  // namespace halvik::test
