#include "platform/open_files.h"

#include <sys/resource.h>
#include <unistd.h>

#include <vector>

#include <gtest/gtest.h>

namespace halvik {
namespace {

TEST(DescriptorReserve, AFixedShareAndOnePerProcessorAtMostAQuarterOfTheLimit) {
    struct Case {
        std::uint64_t softLimit;
        unsigned processors;
        int reserve;
    };
    const std::vector<Case> cases = {
        {1024, 2, 66},     // a desktop's usual soft limit
        {20000, 64, 128},  // a large host: one per processor on top
        {256, 2, 64},      // a quarter of the limit
        {32, 2, 8},        // a small limit still leaves three quarters to serve
        {0, 8, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ReservedDescriptors(c.softLimit, c.processors), c.reserve)
            << c.softLimit << " " << c.processors;
    }
}

TEST(DescriptorReserve, FollowsTheSoftLimitAndEndsIt) {
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
    const TDescriptorReserve reserve = CurrentDescriptorReserve();
    if (limit.rlim_cur != RLIM_INFINITY) {
        EXPECT_EQ(reserve.First + reserve.Size, static_cast<int>(limit.rlim_cur));
    }
    EXPECT_GT(reserve.Size, 0);
    // The lowest free number is a small one in a test process, far below any reserve.
    EXPECT_TRUE(DescriptorFreeBelow(reserve.First, STDERR_FILENO));
    EXPECT_FALSE(DescriptorFreeBelow(0, STDERR_FILENO));
}

}  // namespace
}  // namespace halvik
