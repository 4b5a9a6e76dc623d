#include "platform/socket_internal.h"  // winsock2.h before windows.h
#include <iphlpapi.h>
#include <windows.h>

#include <cstring>
#include <memory>

#include "common/strings.h"

namespace tessaro::platform {

namespace {

using detail::addrText;
using detail::msLeft;

bool startNetwork() {
  static bool ok = [] {
    WSADATA d;
    return WSAStartup(MAKEWORD(2, 2), &d) == 0;
  }();
  return ok;
}

std::wstring widen(const std::string& s) {
  if (s.empty()) return L"";
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring w(size_t(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), int(s.size()), w.data(), n);
  return w;
}

// A lookup on a thread of its own, so a stuck DNS server cannot hold the
// probe past its time limit; the thread and the caller share the request,
// and whoever finishes last frees it.
struct Lookup {
  std::wstring host, port;
  HANDLE done = nullptr;
  int rc = 0;
  ADDRINFOW* result = nullptr;
  LONG refs = 2;

  void release() {
    if (InterlockedDecrement(&refs) == 0) {
      if (result) FreeAddrInfoW(result);
      CloseHandle(done);
      delete this;
    }
  }
  static DWORD WINAPI run(void* arg) {
    auto* l = static_cast<Lookup*>(arg);
    ADDRINFOW hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = AF_UNSPEC;
    l->rc = GetAddrInfoW(l->host.c_str(), l->port.c_str(), &hints, &l->result);
    SetEvent(l->done);
    l->release();
    return 0;
  }
};

std::string lookupError(int rc) {
  if (rc == WSAHOST_NOT_FOUND || rc == WSANO_DATA) return "no such host";
  return socketErrorText(rc);
}

Result<Done> resolve(const std::string& host, const std::string& port, const Deadline& deadline, ADDRINFOW*& out) {
  if (!startNetwork()) return failure<Done>("dial tcp: lookup " + host + ": network not available");
  // An address needs no lookup: its numeric form never waits.
  if (isIPAddress(host)) {
    ADDRINFOW hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_family = AF_UNSPEC;
    hints.ai_flags = AI_NUMERICHOST;
    if (int rc = GetAddrInfoW(widen(host).c_str(), widen(port).c_str(), &hints, &out); rc != 0)
      return failure<Done>("dial tcp: lookup " + host + ": " + lookupError(rc));
    return {};
  }
  auto* l = new Lookup;
  l->host = widen(host);
  l->port = widen(port);
  l->done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  HANDLE t = l->done ? CreateThread(nullptr, 0, &Lookup::run, l, 0, nullptr) : nullptr;
  if (!t) {
    if (l->done) CloseHandle(l->done);
    delete l;
    return failure<Done>("dial tcp: lookup " + host + ": " + socketErrorText(int(GetLastError())));
  }
  CloseHandle(t);
  int ms = msLeft(deadline);
  DWORD w = WaitForSingleObject(l->done, ms < 0 ? INFINITE : DWORD(ms));
  if (w != WAIT_OBJECT_0) {
    l->release();  // the thread frees the request when it ends
    return failure<Done>("dial tcp: lookup " + host + ": i/o timeout", ErrorKind::TimedOut);
  }
  if (l->rc != 0) {
    int rc = l->rc;
    l->release();
    return failure<Done>("dial tcp: lookup " + host + ": " + lookupError(rc));
  }
  out = l->result;
  l->result = nullptr;
  l->release();
  return {};
}

Result<Done> connectOne(const ADDRINFOW* ai, const Deadline& deadline, Socket& out) {
  std::string where = "dial tcp " + addrText(ai->ai_addr);
  SOCKET raw = WSASocketW(ai->ai_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (raw == INVALID_SOCKET) return failure<Done>(where + ": socket: " + socketErrorText(WSAGetLastError()));
  Socket s{Socket::Handle(raw)};
  u_long nonblocking = 1;
  ioctlsocket(raw, FIONBIO, &nonblocking);
  if (connect(raw, ai->ai_addr, int(ai->ai_addrlen)) != 0) {
    int err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK) return failure<Done>(where + ": connect: " + socketErrorText(err));
    WSAPOLLFD p{raw, POLLOUT, 0};
    int n = WSAPoll(&p, 1, msLeft(deadline));
    if (n == 0) return failure<Done>(where + ": i/o timeout", ErrorKind::TimedOut);
    int soErr = 0;
    int len = sizeof soErr;
    if (n < 0) return failure<Done>(where + ": connect: " + socketErrorText(WSAGetLastError()));
    if (getsockopt(raw, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&soErr), &len) != 0 || soErr != 0)
      return failure<Done>(where + ": connect: " + socketErrorText(soErr ? soErr : WSAGetLastError()));
  }
  out = std::move(s);
  return {};
}

}  // namespace

void Socket::close() {
  if (h_ != kNone) closesocket(SOCKET(h_));
  h_ = kNone;
}

Result<Socket> dialTCP(const std::string& host, const std::string& port, const Deadline& deadline) {
  ADDRINFOW* list = nullptr;
  if (auto e = resolve(host, port, deadline, list); !e.ok()) return failure<Socket>(e, *e.error);
  std::unique_ptr<ADDRINFOW, void (*)(ADDRINFOW*)> owner(list, [](ADDRINFOW* p) { FreeAddrInfoW(p); });
  Result<Socket> r;
  Result<Done> firstErr;
  for (ADDRINFOW* ai = list; ai && !r.value.valid(); ai = ai->ai_next) {
    if (ai->ai_family != AF_INET && ai->ai_family != AF_INET6) continue;
    if (auto e = connectOne(ai, deadline, r.value); !e.ok() && firstErr.ok()) firstErr = e;
    if (deadline && Clock::now() >= *deadline) break;
  }
  if (!r.value.valid()) return firstErr.ok() ? failure<Socket>("dial tcp " + joinHostPort(host, port) + ": no address")
                         : failure<Socket>(firstErr, *firstErr.error);
  return r;
}

Result<Socket> listenTCP(const std::string& ip, uint16_t port) {
  sockaddr_storage ss;
  int len;
  if (!detail::socketAddress(ip, port, ss, len)) return failure<Socket>("listen tcp " + ip + ": invalid address");
  std::string where = "listen tcp " + joinHostPort(ip, std::to_string(port));
  if (!startNetwork()) return failure<Socket>(where + ": network not available");
  SOCKET raw = WSASocketW(ss.ss_family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (raw == INVALID_SOCKET) return failure<Socket>(where + ": socket: " + socketErrorText(WSAGetLastError()));
  Socket s{Socket::Handle(raw)};
  // Windows' SO_REUSEADDR would let a second server take the port: keep it exclusive.
  BOOL one = TRUE;
  setsockopt(raw, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&one), sizeof one);
  if (bind(raw, reinterpret_cast<sockaddr*>(&ss), len) != 0)
    return failure<Socket>(where + ": bind: " + socketErrorText(WSAGetLastError()));
  if (listen(raw, 64) != 0) return failure<Socket>(where + ": listen: " + socketErrorText(WSAGetLastError()));
  Result<Socket> r;
  r.value = std::move(s);
  return r;
}

uint16_t localPort(const Socket& s) {
  sockaddr_storage ss{};
  int len = sizeof ss;
  if (getsockname(SOCKET(s.handle()), reinterpret_cast<sockaddr*>(&ss), &len) != 0) return 0;
  if (ss.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&ss)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&ss)->sin_port);
}

Result<Socket> acceptTCP(const Socket& listener, const Deadline& deadline) {
  if (auto e = waitFor(listener, Wait::Read, deadline); !e.ok()) return failure<Socket>(e, "accept: " + *e.error);
  SOCKET fd = accept(SOCKET(listener.handle()), nullptr, nullptr);
  if (fd == INVALID_SOCKET) return failure<Socket>("accept: " + socketErrorText(WSAGetLastError()));
  u_long nonblocking = 1;
  ioctlsocket(fd, FIONBIO, &nonblocking);
  Result<Socket> r;
  r.value = Socket(Socket::Handle(fd));
  return r;
}

std::string peerAddress(const Socket& s) {
  sockaddr_storage peer{};
  int plen = sizeof peer;
  if (getpeername(SOCKET(s.handle()), reinterpret_cast<sockaddr*>(&peer), &plen) != 0) return "";
  return addrText(reinterpret_cast<sockaddr*>(&peer));
}

bool isIPAddress(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

std::vector<uint8_t> ipAddressBytes(const std::string& host) {
  unsigned char buf[16];
  if (inet_pton(AF_INET, host.c_str(), buf) == 1) return std::vector<uint8_t>(buf, buf + 4);
  if (inet_pton(AF_INET6, host.c_str(), buf) == 1) return std::vector<uint8_t>(buf, buf + 16);
  return {};
}

Result<Done> waitFor(const Socket& s, Wait what, const Deadline& deadline) {
  WSAPOLLFD p{SOCKET(s.handle()), short(what == Wait::Read ? POLLIN : POLLOUT), 0};
  int n = WSAPoll(&p, 1, msLeft(deadline));
  if (n == 0) return failure<Done>("i/o timeout", ErrorKind::TimedOut);
  if (n < 0) return failure<Done>(socketErrorText(WSAGetLastError()));
  return {};
}

Result<Done> sendAll(const Socket& s, const void* data, size_t size, const Deadline& deadline) {
  auto* p = static_cast<const char*>(data);
  while (size > 0) {
    int chunk = size > (1u << 30) ? (1 << 30) : int(size);
    int n = send(SOCKET(s.handle()), p, chunk, 0);
    if (n == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
      if (auto e = waitFor(s, Wait::Write, deadline); !e.ok()) return e;
      continue;
    }
    if (n == SOCKET_ERROR) return failure<Done>(socketErrorText(WSAGetLastError()));
    p += n;
    size -= size_t(n);
  }
  return {};
}

Result<size_t> receiveSome(const Socket& s, void* buf, size_t size, const Deadline& deadline) {
  int chunk = size > (1u << 30) ? (1 << 30) : int(size);
  for (;;) {
    int n = recv(SOCKET(s.handle()), static_cast<char*>(buf), chunk, 0);
    if (n >= 0) return {size_t(n), std::nullopt};
    int err = WSAGetLastError();
    if (err != WSAEWOULDBLOCK) return failure<size_t>(socketErrorText(err));
    if (auto e = waitFor(s, Wait::Read, deadline); !e.ok()) return failure<size_t>(e, *e.error);
  }
}

void shutdownWrite(const Socket& s) { shutdown(SOCKET(s.handle()), SD_SEND); }

int lastSocketError() { return WSAGetLastError(); }

void clearSocketError() { WSASetLastError(0); }

std::string socketErrorText(int code) {
  wchar_t* msg = nullptr;
  DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, DWORD(code), MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US),
                           reinterpret_cast<wchar_t*>(&msg), 0, nullptr);
  std::string s;
  if (n && msg) {
    int len = WideCharToMultiByte(CP_UTF8, 0, msg, int(n), nullptr, 0, nullptr, nullptr);
    s.resize(size_t(len > 0 ? len : 0));
    if (len > 0) WideCharToMultiByte(CP_UTF8, 0, msg, int(n), s.data(), len, nullptr, nullptr);
  }
  if (msg) LocalFree(msg);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.' || s.back() == ' ')) s.pop_back();
  if (s.empty()) return "error " + std::to_string(code);
  return strings::lowerInitial(std::move(s));
}

struct NoBrokenPipeSignal::State {};
NoBrokenPipeSignal::NoBrokenPipeSignal() = default;
NoBrokenPipeSignal::~NoBrokenPipeSignal() = default;

Result<std::vector<uint8_t>> exchangeUDP(const std::string& ip, uint16_t port, const std::vector<uint8_t>& query,
                                         Duration timeout) {
  using Bytes = std::vector<uint8_t>;
  std::string remote = ip + ":" + std::to_string(port);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(port);
  if (inet_pton(AF_INET, ip.c_str(), &sa.sin_addr) != 1) return failure<Bytes>("dial udp " + remote + ": invalid address");
  if (!startNetwork()) return failure<Bytes>("dial udp " + remote + ": network not available");
  SOCKET raw = WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  if (raw == INVALID_SOCKET) return failure<Bytes>("dial udp " + remote + ": socket: " + socketErrorText(WSAGetLastError()));
  Socket s{Socket::Handle(raw)};
  if (connect(raw, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
    return failure<Bytes>("dial udp " + remote + ": connect: " + socketErrorText(WSAGetLastError()));
  remote = addrText(reinterpret_cast<sockaddr*>(&sa));
  sockaddr_in local;
  int llen = sizeof local;
  std::string conn = remote;
  if (getsockname(raw, reinterpret_cast<sockaddr*>(&local), &llen) == 0)
    conn = addrText(reinterpret_cast<sockaddr*>(&local)) + "->" + remote;

  auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(timeout);
  (void)send(raw, reinterpret_cast<const char*>(query.data()), int(query.size()), 0);

  Bytes buf(detail::kMaxDatagram);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return failure<Bytes>("read udp " + conn + ": i/o timeout", ErrorKind::TimedOut);
    WSAPOLLFD p{raw, POLLIN, 0};
    int n = WSAPoll(&p, 1, int(std::min<int64_t>(left.count(), 1 << 30)));
    if (n < 0) return failure<Bytes>("read udp " + conn + ": " + socketErrorText(WSAGetLastError()));
    if (n == 0) continue;
    int got = recv(raw, reinterpret_cast<char*>(buf.data()), int(buf.size()), 0);
    if (got < 0) {
      int err = WSAGetLastError();
      // Windows reports a port-unreachable answer as a reset; Linux as a refusal.
      std::string why = err == WSAECONNRESET ? "connection refused" : socketErrorText(err);
      return failure<Bytes>("read udp " + conn + ": read: " + why);
    }
    buf.resize(size_t(got));
    return {std::move(buf), std::nullopt};
  }
}

std::string systemResolverConfig() {
  ULONG size = 0;
  if (GetNetworkParams(nullptr, &size) != ERROR_BUFFER_OVERFLOW || size == 0) return "";
  std::vector<unsigned char> buf(size);
  auto* info = reinterpret_cast<FIXED_INFO*>(buf.data());
  if (GetNetworkParams(info, &size) != NO_ERROR) return "";
  std::string text;
  for (IP_ADDR_STRING* a = &info->DnsServerList; a; a = a->Next)
    if (a->IpAddress.String[0]) text += std::string("nameserver ") + a->IpAddress.String + "\n";
  return text;
}

}  // namespace tessaro::platform
