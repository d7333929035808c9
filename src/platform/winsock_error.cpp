/*
 * Translates host errno values into Windows Sockets numbers and those numbers into text, both by a
 * linear search of one constant table, so a new row serves both directions. An errno goes through
 * WinsockErrorFromErrno first; the other two functions expect a Windows Sockets number, not a raw
 * errno. No state is kept between calls.
 */
#include "platform/winsock_error.h"

#include <cerrno>
#include <iterator>

namespace halvik {

namespace {

// err is the key of the first lookup, wsa the key of the text lookup. Rows that share a wsa need
// the same text, since the text lookup stops at the first of them.
struct ErrnoMapping {
    int err;
    std::uint16_t wsa;
    const char* text;
};

// Host errno -> Windows Sockets number. Several errno values share one number where the host
// distinguishes what Windows Sockets does not (EPIPE is a reset peer, EAGAIN is EWOULDBLOCK).
constexpr ErrnoMapping kErrnoTable[] = {
    {EACCES, WSAEACCES, "Permission denied"},
    {EPERM, WSAEACCES, "Permission denied"},
    {EINVAL, WSAEINVAL, "Invalid argument"},
    {EMFILE, WSAEMFILE, "Too many open files"},
    {ENFILE, WSAEMFILE, "Too many open files"},
    {EWOULDBLOCK, WSAEWOULDBLOCK, "Resource temporarily unavailable"},
    {EINPROGRESS, WSAEINPROGRESS, "Operation now in progress"},
    {EALREADY, WSAEALREADY, "Operation already in progress"},
    {ENOTSOCK, WSAENOTSOCK, "Socket operation on non-socket"},
    {EBADF, WSAENOTSOCK, "Socket operation on non-socket"},
    {EMSGSIZE, WSAEMSGSIZE, "Message too long"},
    {EPROTONOSUPPORT, WSAEPROTONOSUPPORT, "Protocol not supported"},
    {EOPNOTSUPP, WSAEOPNOTSUPP, "Operation not supported"},
    {EAFNOSUPPORT, WSAEAFNOSUPPORT, "Address family not supported by protocol family"},
    {EADDRINUSE, WSAEADDRINUSE, "Address already in use"},
    {EADDRNOTAVAIL, WSAEADDRNOTAVAIL, "Cannot assign requested address"},
    {ENETDOWN, WSAENETDOWN, "Network is down"},
    {ENETUNREACH, WSAENETUNREACH, "Network is unreachable"},
    {ENETRESET, WSAENETRESET, "Network dropped connection on reset"},
    {ECONNABORTED, WSAECONNABORTED, "Software caused connection abort"},
    {ECONNRESET, WSAECONNRESET, "Connection reset by peer"},
    {EPIPE, WSAECONNRESET, "Connection reset by peer"},
    {ENOBUFS, WSAENOBUFS, "No buffer space available"},
    {ENOMEM, WSAENOBUFS, "No buffer space available"},
    {EISCONN, WSAEISCONN, "Socket is already connected"},
    {ENOTCONN, WSAENOTCONN, "Socket is not connected"},
    {ESHUTDOWN, WSAESHUTDOWN, "Cannot send after socket shutdown"},
    {ETIMEDOUT, WSAETIMEDOUT, "Connection timed out"},
    {ECONNREFUSED, WSAECONNREFUSED, "Connection refused"},
    {EHOSTUNREACH, WSAEHOSTUNREACH, "No route to host"},
    {EHOSTDOWN, WSAEHOSTUNREACH, "No route to host"},
};

}  // namespace

std::uint16_t WinsockErrorFromErrno(int err) {
    if (err == 0) {
        return 0;
    }
    for (const auto& m : kErrnoTable) {
        // ENFILE, for example, passes the EMFILE row and matches its own, giving 10024.
        if (m.err == err) {
            return m.wsa;
        }
    }
    // Anything the table does not know is reported as a network failure rather than success.
    return WSAENETDOWN;
}

std::string WinsockErrorText(std::uint16_t error) {
    // No errno row yields this number, so the table search below would end in the unknown text.
    if (error == WSAHOST_NOT_FOUND) {
        return "Host not found";
    }
    for (const auto& m : kErrnoTable) {
        if (m.wsa == error) {
            return m.text;
        }
    }
    // Zero ends here too, as no row maps to it.
    return "Unknown error";
}

// EMFILE and ENFILE both arrive as WSAEMFILE, ENOBUFS and ENOMEM as WSAENOBUFS, so two comparisons
// cover four host errors.
bool IsOutOfResources(std::uint16_t error) {
    return error == WSAEMFILE || error == WSAENOBUFS;
}

}  // namespace halvik
