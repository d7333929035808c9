/*
 * Checks two translations with plain expected values: host errno values to Windows Sockets
 * numbers, which are then turned into text or sorted into shortages and other failures, and
 * service names or decimal text to port numbers. The tests share no state, so they can run in any
 * order.
 */
#include "platform/winsock_error.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "platform/async_socket.h"

namespace halvik {
namespace {

TEST(WinsockErrorTest, HostErrnoMapsToWindowsSocketsNumbers) {
    const struct {
        int err;
        std::uint16_t wsa;
    } table[] = {
        {0, 0},
        {ECONNRESET, 10054},
        {EPIPE, 10054},
        {ENOTCONN, 10057},
        {ECONNREFUSED, 10061},
        {ETIMEDOUT, 10060},
        {ECONNABORTED, 10053},
        {ENETUNREACH, 10051},
        {EHOSTUNREACH, 10065},
        {EADDRINUSE, 10048},
        {EADDRNOTAVAIL, 10049},
        {EACCES, 10013},
        {EMFILE, 10024},
        {EWOULDBLOCK, 10035},
        {EAGAIN, 10035},
        {ENOSPC, 10050},  // unknown to sockets: reported as a failure, never as success
    };
    // Several errno values may give one number, as ECONNRESET and EPIPE both give 10054, so the
    // number alone can't name the row; the streamed errno does.
    for (const auto& row : table) {
        EXPECT_EQ(WinsockErrorFromErrno(row.err), row.wsa) << "errno " << row.err;
    }
    EXPECT_EQ(WinsockErrorText(10048), "Address already in use");
}

TEST(WinsockErrorTest, ShortagesOfDescriptorsAndMemory) {
    for (const int err : {EMFILE, ENFILE, ENOBUFS, ENOMEM}) {
        EXPECT_TRUE(IsOutOfResources(WinsockErrorFromErrno(err))) << "errno " << err;
    }
    for (const int err : {0, ECONNABORTED, ECONNRESET, EINVAL, EAGAIN}) {
        EXPECT_FALSE(IsOutOfResources(WinsockErrorFromErrno(err))) << "errno " << err;
    }
}

TEST(ServicePortTest, NamesAndNumbers) {
    EXPECT_EQ(ResolveServicePort("21"), 21);
    EXPECT_EQ(ResolveServicePort("0"), 0);
    EXPECT_EQ(ResolveServicePort("65535"), 65535);
    EXPECT_EQ(ResolveServicePort("ftp"), 21);
    EXPECT_EQ(ResolveServicePort("ftp-data"), 20);
    // 65535 is the largest 16-bit port. 65536 must be refused rather than wrap round to 0, which
    // is itself accepted as a port.
    EXPECT_THROW(ResolveServicePort("65536"), std::invalid_argument);
    EXPECT_THROW(ResolveServicePort(""), std::invalid_argument);
    EXPECT_THROW(ResolveServicePort("no-such-service"), std::invalid_argument);
    EXPECT_THROW(ResolveServicePort("21x"), std::invalid_argument);
}

}  // namespace
}  // namespace halvik
