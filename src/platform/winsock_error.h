#pragma once

#include <cstdint>
#include <string>

namespace halvik {

// Replies and events carry Windows Sockets error numbers; the host reports errno values.
// Every translation goes through this table so the two never mix.
constexpr std::uint16_t WSAEACCES = 10013;
constexpr std::uint16_t WSAEINVAL = 10022;
constexpr std::uint16_t WSAEMFILE = 10024;
constexpr std::uint16_t WSAEWOULDBLOCK = 10035;
constexpr std::uint16_t WSAEINPROGRESS = 10036;
constexpr std::uint16_t WSAEALREADY = 10037;
constexpr std::uint16_t WSAENOTSOCK = 10038;
constexpr std::uint16_t WSAEMSGSIZE = 10040;
constexpr std::uint16_t WSAEPROTONOSUPPORT = 10043;
constexpr std::uint16_t WSAEOPNOTSUPP = 10045;
constexpr std::uint16_t WSAEAFNOSUPPORT = 10047;
constexpr std::uint16_t WSAEADDRINUSE = 10048;
constexpr std::uint16_t WSAEADDRNOTAVAIL = 10049;
constexpr std::uint16_t WSAENETDOWN = 10050;
constexpr std::uint16_t WSAENETUNREACH = 10051;
constexpr std::uint16_t WSAENETRESET = 10052;
constexpr std::uint16_t WSAECONNABORTED = 10053;
constexpr std::uint16_t WSAECONNRESET = 10054;
constexpr std::uint16_t WSAENOBUFS = 10055;
constexpr std::uint16_t WSAEISCONN = 10056;
constexpr std::uint16_t WSAENOTCONN = 10057;
constexpr std::uint16_t WSAESHUTDOWN = 10058;
constexpr std::uint16_t WSAETIMEDOUT = 10060;
constexpr std::uint16_t WSAECONNREFUSED = 10061;
constexpr std::uint16_t WSAEHOSTUNREACH = 10065;
constexpr std::uint16_t WSAHOST_NOT_FOUND = 11001;

// The Windows Sockets number closest to a host errno; 0 stays 0.
std::uint16_t WinsockErrorFromErrno(int err);

// Human-readable text for a Windows Sockets number, as shown in replies and log lines.
std::string WinsockErrorText(std::uint16_t error);

// The process or the system is out of descriptors or buffer memory: an accept that failed so
// leaves its connection waiting and the listener ready, so trying again at once fails again.
bool IsOutOfResources(std::uint16_t error);

}  // namespace halvik
