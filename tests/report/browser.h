// Headless Chromium for the report tests: load a page from a file:// path,
// dump the rendered DOM, take screenshots, keep the network log; plus a scan
// of the serialized DOM into elements and a small PNG reader for pixels.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace browser {

// Path of the browser, or empty when it is not installed.
std::string chromium();

struct Run {
  int status = -1;
  std::string out, err;
};

// Runs the browser on `url` with a fresh profile and the extra arguments.
Run open(const std::string& url, const std::vector<std::string>& extra, const std::string& scratch);

struct Element {
  std::string name;
  std::map<std::string, std::string> attrs;  // values with &quot; &amp; &lt; &gt; decoded
  std::string text;                          // text up to the next tag, decoded
};

// Elements of a DOM as Chromium serializes it (every attribute value quoted,
// every "<" in text written as &lt;), in document order.
std::vector<Element> elements(const std::string& dom);

// The text of a serialized DOM: markup removed, entities decoded.
std::string textOf(const std::string& dom);

// URLs of requests the page itself started, from a --log-net-log file
// (Chromium's own background requests carry no origin and are left out).
std::vector<std::string> pageRequests(const std::string& netLogPath);

struct Image {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
  uint32_t pixel(uint32_t x, uint32_t y) const;  // 0xRRGGBB
};
// 8-bit RGB or RGBA, not interlaced: what Chromium writes. Empty on failure.
Image readPNG(const std::string& path);

// The folder for files a test leaves to be looked at (build dir tests/out).
std::string outDir();

}  // namespace browser
