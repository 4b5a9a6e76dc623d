// Shared by the two socket implementations: the system's socket headers and
// the helpers that read the same on both.
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

#include <string>

#include "platform/net.h"

namespace tessaro::platform::detail {

// The largest UDP payload: a reply is never cut by our own buffer.
inline constexpr size_t kMaxDatagram = 65535;

// Milliseconds left until the deadline for poll(); -1 without a deadline.
int msLeft(const Deadline& deadline);

// "1.2.3.4:443" or "[::1]:443".
std::string addrText(const sockaddr* sa);

// An IPv4 or IPv6 literal and a port as a socket address; false when the
// text is neither.
bool socketAddress(const std::string& ip, uint16_t port, sockaddr_storage& ss, int& len);

}  // namespace tessaro::platform::detail
