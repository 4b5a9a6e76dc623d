// Every socket call of the program: the TCP dialer of the probe, reads and
// writes with a deadline, and the one-datagram exchange of the DNS client.
// Error texts have the "dial tcp ...", "read udp ...: i/o timeout" shape the
// reports show, on every system; a passed deadline is also the kind TimedOut.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"

namespace tessaro::platform {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

// Now plus `timeout`; no deadline for zero or less.
Deadline deadlineAfter(Duration timeout);

// An open socket, closed when it goes out of scope. Connected sockets made
// here do not block: reads and writes wait through waitFor.
class Socket {
 public:
  using Handle = intptr_t;  // a file descriptor or a SOCKET
  static constexpr Handle kNone = -1;

  Socket() = default;
  explicit Socket(Handle h) : h_(h) {}
  ~Socket() { close(); }
  Socket(Socket&& o) noexcept : h_(o.release()) {}
  Socket& operator=(Socket&& o) noexcept;
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  bool valid() const { return h_ != kNone; }
  Handle handle() const { return h_; }
  Handle release();
  void close();

 private:
  Handle h_ = kNone;
};

// Resolves host (an IP literal or a name) and connects to the first address
// that answers, the whole within the deadline.
Result<Socket> dialTCP(const std::string& host, const std::string& port, const Deadline& deadline);

// A listening TCP socket on a loopback or local address; port 0 picks a free
// one (read it back with localPort). For the test servers and peers.
Result<Socket> listenTCP(const std::string& ip, uint16_t port);
uint16_t localPort(const Socket& s);
// The next connection, waiting at most until the deadline.
Result<Socket> acceptTCP(const Socket& listener, const Deadline& deadline);

// The peer as "1.2.3.4:443" or "[::1]:443"; empty when the socket has none.
std::string peerAddress(const Socket& s);

// "host:port", with brackets around an IPv6 host.
std::string joinHostPort(const std::string& host, const std::string& port);

// True when `host` is an IPv4 address or an IPv6 address without a zone.
bool isIPAddress(const std::string& host);
// The address's bytes (4 for IPv4, 16 for IPv6), as a certificate's iPAddress
// names hold them; empty when `host` is not an address.
std::vector<uint8_t> ipAddressBytes(const std::string& host);

enum class Wait { Read, Write };

// Waits until the socket can be read or written: "i/o timeout" (TimedOut)
// once the deadline has passed, the system's error text when the wait fails.
Result<Done> waitFor(const Socket& s, Wait what, const Deadline& deadline);

// Writes all of `data`, or reads what arrives first (zero bytes: the peer
// closed), waiting at most until the deadline.
Result<Done> sendAll(const Socket& s, const void* data, size_t size, const Deadline& deadline);
Result<size_t> receiveSome(const Socket& s, void* buf, size_t size, const Deadline& deadline);

// Ends the sending side: the peer reads the end of the stream.
void shutdownWrite(const Socket& s);

// The error code of the calling thread's last failed socket call (errno, or
// WSAGetLastError), clearing it first, and its text in lower case.
int lastSocketError();
void clearSocketError();
std::string socketErrorText(int code);

// A write to a socket the peer has closed must not end the program: while
// this lives, such writes fail with an error instead (nothing on Windows,
// where they never raise a signal).
class NoBrokenPipeSignal {
 public:
  NoBrokenPipeSignal();
  ~NoBrokenPipeSignal();
  NoBrokenPipeSignal(const NoBrokenPipeSignal&) = delete;
  NoBrokenPipeSignal& operator=(const NoBrokenPipeSignal&) = delete;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Sends one datagram to ip:port (IPv4) and returns the first datagram that
// comes back within `timeout`, read whole whatever size it has.
Result<std::vector<uint8_t>> exchangeUDP(const std::string& ip, uint16_t port, const std::vector<uint8_t>& query,
                                         Duration timeout);

// One message each way over TCP with the two-byte length before each
// (DNS over TCP, RFC 7766): the reply, all of it, within the deadline.
Result<std::vector<uint8_t>> exchangeTCP(const std::string& ip, uint16_t port, const std::vector<uint8_t>& query,
                                         const Deadline& deadline);

// The system's resolver settings as resolv.conf text ("nameserver a.b.c.d"
// lines): the file itself on Linux, the adapters' DNS servers on Windows.
std::string systemResolverConfig();

}  // namespace tessaro::platform
