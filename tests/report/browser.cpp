#include "report/browser.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <simdjson.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace browser {

std::string chromium() {
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
    if (access(p, X_OK) == 0) return p;
  return "";
}

Run open(const std::string& url, const std::vector<std::string>& extra, const std::string& scratch) {
  static int profiles = 0;
  std::string profile = scratch + "/profile-" + std::to_string(++profiles);
  std::vector<std::string> args = {chromium(),
                                   "--headless",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--disable-background-networking",
                                   "--disable-component-update",
                                   "--disable-sync",
                                   "--disable-quic",
                                   // The pages are local files: the browser itself must not look up
                                   // or reach any host (its own checks and services included).
                                   "--host-resolver-rules=MAP * ~NOTFOUND",
                                   "--disable-features=AsyncDns,DnsOverHttps,NetworkTimeServiceQuerying,"
                                   "OptimizationHints,MediaRouter,Translate,AutofillServerCommunication",
                                   "--disable-domain-reliability",
                                   "--disable-client-side-phishing-detection",
                                   "--disable-breakpad",
                                   "--no-pings",
                                   "--dns-prefetch-disable",
                                   "--user-data-dir=" + profile};
  if (geteuid() == 0) args.push_back("--no-sandbox");  // the sandbox refuses to start as root
  for (auto& e : extra) args.push_back(e);
  args.push_back(url);

  int outPipe[2], errPipe[2];
  Run r;
  if (pipe(outPipe) || pipe(errPipe)) return r;
  pid_t pid = fork();
  if (pid == 0) {
    dup2(outPipe[1], 1);
    dup2(errPipe[1], 2);
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) close(fd);
    int devnull = ::open("/dev/null", O_RDONLY);
    dup2(devnull, 0);
    setpgid(0, 0);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(outPipe[1]);
  close(errPipe[1]);
  // A safety net against a hung browser, not a measurement.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(90);
  pollfd fds[2] = {{outPipe[0], POLLIN, 0}, {errPipe[0], POLLIN, 0}};
  int open = 2;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      kill(-pid, SIGKILL);
      break;
    }
    if (poll(fds, 2, (int)left.count()) <= 0) continue;
    for (int i = 0; i < 2; i++) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP))) continue;
      char buf[65536];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {
        close(fds[i].fd);
        fds[i].fd = -1;
        open--;
      } else {
        (i == 0 ? r.out : r.err).append(buf, (size_t)n);
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

namespace {

std::string decode(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    static const std::pair<const char*, const char*> ents[] = {
        {"&quot;", "\""}, {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&nbsp;", "\xC2\xA0"}, {"&#39;", "'"}};
    bool done = false;
    for (auto& [e, v] : ents) {
      if (s.compare(i, strlen(e), e) == 0) {
        out += v;
        i += strlen(e) - 1;
        done = true;
        break;
      }
    }
    if (!done) out += '&';
  }
  return out;
}

}  // namespace

std::vector<Element> elements(const std::string& dom) {
  std::vector<Element> out;
  size_t i = 0;
  while ((i = dom.find('<', i)) != std::string::npos) {
    i++;
    if (i >= dom.size() || !std::isalpha((unsigned char)dom[i])) continue;  // end tags, doctype, comments
    Element e;
    while (i < dom.size() && (std::isalnum((unsigned char)dom[i]) || dom[i] == '-')) e.name += (char)std::tolower(dom[i++]);
    for (;;) {
      while (i < dom.size() && std::isspace((unsigned char)dom[i])) i++;
      if (i >= dom.size() || dom[i] == '>' || dom[i] == '/') break;
      std::string attr;
      while (i < dom.size() && !std::isspace((unsigned char)dom[i]) && dom[i] != '=' && dom[i] != '>') attr += dom[i++];
      std::string value;
      if (i < dom.size() && dom[i] == '=') {
        i += 2;  // ="
        size_t end = dom.find('"', i);
        value = dom.substr(i, end - i);
        i = end + 1;
      }
      for (char& c : attr) c = (char)std::tolower((unsigned char)c);
      e.attrs[attr] = decode(value);
    }
    size_t close = dom.find('>', i);
    size_t next = dom.find('<', close);
    e.text = decode(dom.substr(close + 1, next == std::string::npos ? std::string::npos : next - close - 1));
    out.push_back(std::move(e));
    i = close;
  }
  return out;
}

std::string textOf(const std::string& dom) {
  std::string out;
  size_t i = 0;
  while (i < dom.size()) {
    size_t lt = dom.find('<', i);
    out += dom.substr(i, lt == std::string::npos ? std::string::npos : lt - i);
    if (lt == std::string::npos) break;
    size_t gt = dom.find('>', lt);
    if (gt == std::string::npos) break;
    i = gt + 1;
  }
  return decode(out);
}

std::vector<std::string> pageRequests(const std::string& netLogPath) {
  std::vector<std::string> urls;
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.load(netLogPath).get(root)) {
    urls.push_back("(net log unreadable)");
    return urls;
  }
  int64_t startJob = -1;
  simdjson::dom::object types;
  if (!root["constants"]["logEventTypes"].get_object().get(types))
    for (auto t : types)
      if (t.key == "URL_REQUEST_START_JOB") startJob = t.value.get_int64().value_unsafe();
  simdjson::dom::array events;
  if (startJob < 0 || root["events"].get_array().get(events)) {
    urls.push_back("(net log without events)");
    return urls;
  }
  for (auto e : events) {
    int64_t type = -1;
    if (e["type"].get_int64().get(type) || type != startJob) continue;
    std::string_view initiator, url;
    if (e["params"]["initiator"].get_string().get(initiator)) initiator = "";
    if (e["params"]["url"].get_string().get(url)) continue;  // the end of a job carries no address
    if (initiator != "not an origin") urls.emplace_back(url);
  }
  return urls;
}

uint32_t Image::pixel(uint32_t x, uint32_t y) const {
  size_t o = ((size_t)y * width + x) * 4;
  return (uint32_t)rgba[o] << 16 | (uint32_t)rgba[o + 1] << 8 | rgba[o + 2];
}

Image readPNG(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::string data((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  Image img;
  if (data.size() < 8 || data.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0) return img;
  auto be32 = [&](size_t o) {
    return (uint32_t)(uint8_t)data[o] << 24 | (uint32_t)(uint8_t)data[o + 1] << 16 | (uint32_t)(uint8_t)data[o + 2] << 8 |
           (uint8_t)data[o + 3];
  };
  std::string idat;
  uint32_t w = 0, h = 0;
  int colorType = -1;
  for (size_t o = 8; o + 8 <= data.size();) {
    uint32_t len = be32(o);
    std::string type = data.substr(o + 4, 4);
    if (type == "IHDR") {
      w = be32(o + 8);
      h = be32(o + 12);
      if ((uint8_t)data[o + 16] != 8 || (uint8_t)data[o + 20] != 0) return img;
      colorType = (uint8_t)data[o + 17];
    } else if (type == "IDAT") {
      idat += data.substr(o + 8, len);
    }
    o += 12 + len;
  }
  int bpp = colorType == 6 ? 4 : colorType == 2 ? 3 : 0;
  if (!bpp || !w || !h) return img;
  size_t stride = (size_t)w * bpp;
  std::vector<uint8_t> raw((stride + 1) * h);
  uLongf rawLen = raw.size();
  if (uncompress(raw.data(), &rawLen, (const Bytef*)idat.data(), idat.size()) != Z_OK || rawLen != raw.size()) return img;
  std::vector<uint8_t> pix(stride * h);
  for (uint32_t y = 0; y < h; y++) {
    uint8_t filter = raw[y * (stride + 1)];
    const uint8_t* in = &raw[y * (stride + 1) + 1];
    uint8_t* row = &pix[y * stride];
    const uint8_t* up = y ? &pix[(y - 1) * stride] : nullptr;
    for (size_t x = 0; x < stride; x++) {
      int a = x >= (size_t)bpp ? row[x - bpp] : 0, b = up ? up[x] : 0, c = (up && x >= (size_t)bpp) ? up[x - bpp] : 0;
      int v = in[x];
      switch (filter) {
        case 1: v += a; break;
        case 2: v += b; break;
        case 3: v += (a + b) / 2; break;
        case 4: {
          int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
          v += (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
          break;
        }
      }
      row[x] = (uint8_t)v;
    }
  }
  img.width = w;
  img.height = h;
  img.rgba.resize((size_t)w * h * 4);
  for (size_t p = 0; p < (size_t)w * h; p++) {
    for (int k = 0; k < 3; k++) img.rgba[p * 4 + k] = pix[p * bpp + k];
    img.rgba[p * 4 + 3] = bpp == 4 ? pix[p * bpp + 3] : 255;
  }
  return img;
}

std::string outDir() {
  std::string dir = std::filesystem::path(TESSARO_BINARY).parent_path().string() + "/tests/out";
  std::filesystem::create_directories(dir);
  return dir;
}

}  // namespace browser
