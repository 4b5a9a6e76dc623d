#include "config/config.h"

#include <simdjson.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <istream>
#include <ostream>
#include <sstream>

#include "build_settings.h"
#include "common/files.h"
#include "common/strings.h"
#include "json/writer.h"
#include "platform/files.h"
#include "platform/process.h"
#include "x509/pem.h"

namespace tessaro {

namespace {

constexpr size_t kMaxLogo = 1048576;

#ifdef _WIN32
constexpr char kSep = '\\';
#else
constexpr char kSep = '/';
#endif

std::string env(const char* name) {
  return platform::getEnv(name).value_or("");
}

// The user's configuration folder as the system names it; "." when it has none.
std::string configDir() {
#ifdef _WIN32
  std::string dir = env("APPDATA");
#else
  std::string dir = env("XDG_CONFIG_HOME");
  if (dir.empty()) {
    std::string home = env("HOME");
    if (!home.empty()) dir = home + "/.config";
  }
#endif
  return dir.empty() ? "." : dir;
}

std::string joinPath(const std::string& a, const std::string& b) {
  if (!a.empty() && (a.back() == '/' || a.back() == kSep)) return a + b;
  return a + kSep + b;
}

bool readWhole(const std::string& path, std::string& out, std::string* err = nullptr) {
  std::ifstream f(platform::fsPath(path), std::ios::binary);
  if (!f) {
    if (err) *err = "open " + path + ": " + std::strerror(errno);
    return false;
  }
  std::ostringstream ss;
  ss << f.rdbuf();
  if (f.bad()) {
    if (err) *err = "read " + path + ": " + std::strerror(errno);
    return false;
  }
  if (platform::isDirectory(path)) {
    if (err) *err = "read " + path + ": " + std::strerror(EISDIR);
    return false;
  }
  out = ss.str();
  return true;
}

// Keys in the file replace the defaults one by one; a key of the wrong type
// is skipped, and text that is not JSON leaves every default in place.
void decodeOver(const std::string& text, ReportConfig& c) {
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(simdjson::padded_string(text)).get(root)) return;
  simdjson::dom::object obj;
  if (root.get_object().get(obj)) return;
  for (auto field : obj) {
    std::string_view s;
    if (field.value.get_string().get(s)) continue;
    std::string v(s);
    if (field.key == "company") c.Company = v;
    else if (field.key == "logo") c.Logo = v;
    else if (field.key == "contact") c.Contact = v;
    else if (field.key == "website") c.Website = v;
    else if (field.key == "footer") c.Footer = v;
    else if (field.key == "lang") c.Lang = v;
  }
}

// One question; false when standard input has ended.
bool ask(std::istream& in, std::ostream& out, const std::string& question, const std::string& current,
         std::string& answer) {
  out << question << " [" << current << "]: " << std::flush;
  std::string line;
  bool got = static_cast<bool>(std::getline(in, line));
  answer = strings::trim(line);
  return got;
}

// Applies the Enter / "-" / new-value rule to a field.
void applyAnswer(const std::string& answer, std::string& field) {
  if (answer.empty()) return;
  field = answer == "-" ? "" : answer;
}

std::string configJSON(const ReportConfig& c) {
  json::Value v = json::Value::object();
  v.set("company", json::Value::string(c.Company))
      .setOmitEmpty("logo", c.Logo)
      .setOmitEmpty("contact", c.Contact)
      .setOmitEmpty("website", c.Website)
      .setOmitEmpty("footer", c.Footer)
      .setOmitEmpty("lang", c.Lang);
  return v.dump();
}

Error makeDirs(const std::string& dir) {
  platform::FileKind kind = dir.empty() ? platform::FileKind::Directory : platform::fileKind(dir);
  if (kind != platform::FileKind::Missing) {
    if (kind != platform::FileKind::Directory) return "mkdir " + dir + ": " + std::strerror(ENOTDIR);
    return std::nullopt;
  }
  size_t cut = dir.find_last_of("/\\");
  if (cut != std::string::npos && cut > 0) {
    if (Error e = makeDirs(dir.substr(0, cut))) return e;
  }
  int rc = platform::makeDirectory(dir, 0755);
  if (rc != 0 && rc != EEXIST) return "mkdir " + dir + ": " + std::strerror(rc);
  return std::nullopt;
}

std::string parentOf(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? "." : path.substr(0, cut);
}

}  // namespace

ReportConfig::ReportConfig() : Website(settings::website) {}

std::string configPath() { return joinPath(joinPath(configDir(), "tessaro"), "report.json"); }

ReportConfig loadConfig() {
  ReportConfig c;
  std::string text;
  if (readWhole(configPath(), text) || readWhole(joinPath(joinPath(configDir(), "lorvane"), "report.json"), text))
    decodeOver(text, c);
  return c;
}

Result<std::string> logoURI(const std::string& path) {
  std::string data, err;
  if (!readWhole(path, data, &err)) return failure<std::string>(err);
  if (data.size() > kMaxLogo) return failure<std::string>("logo larger than 1 MB: use a smaller image");
  static const std::pair<const char*, const char*> kTypes[] = {
      {".png", "image/png"}, {".jpg", "image/jpeg"},     {".jpeg", "image/jpeg"},
      {".svg", "image/svg+xml"}, {".webp", "image/webp"},
  };
  size_t slash = path.find_last_of("/\\");
  size_t dot = path.rfind('.');
  std::string ext;
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash)) ext = path.substr(dot);
  for (char& ch : ext) ch = (char)std::tolower((unsigned char)ch);
  for (auto& [e, mime] : kTypes) {
    if (ext == e) {
      std::string uri = std::string("data:") + mime + ";base64,";
      uri += pem::base64Encode(ByteView((const uint8_t*)data.data(), data.size()));
      return Result<std::string>{std::move(uri), std::nullopt};
    }
  }
  return failure<std::string>("logo must be PNG, JPEG, SVG or WebP");
}

Error reportSetup(std::istream& in, std::ostream& out) {
  ReportConfig c = loadConfig();
  const std::string path = configPath();
  out << "Report header, saved in " << path << "\n"
      << "Enter keeps the value in brackets, \"-\" clears it.\n\n";

  // An ended input reads as Enter; only the language question, which must
  // end on en or it, turns it into an error instead of asking forever.
  std::string answer;
  ask(in, out, "Company or name", c.Company, answer);
  applyAnswer(answer, c.Company);

  std::string shown = c.Logo.empty() ? "none" : "set";
  ask(in, out, "Logo file: PNG, JPEG, SVG or WebP (\"-\" removes it)", shown, answer);
  std::string logo = shown;
  applyAnswer(answer, logo);
  if (logo.empty()) {
    c.Logo.clear();
  } else if (logo != shown) {
    auto uri = logoURI(logo);
    if (!uri.ok()) return uri.error;
    c.Logo = uri.value;
  }

  ask(in, out, "Contacts, e.g. phone and e-mail (\" | \" starts a new line)", c.Contact, answer);
  applyAnswer(answer, c.Contact);
  ask(in, out, "Website", c.Website, answer);
  applyAnswer(answer, c.Website);
  ask(in, out, "Footer text", c.Footer, answer);
  applyAnswer(answer, c.Footer);
  for (;;) {
    bool more = ask(in, out, "Report language, en or it", c.Lang, answer);
    applyAnswer(answer, c.Lang);
    if (c.Lang == "en" || c.Lang == "it") break;
    if (!more) {
      out << "\n";
      return "standard input ended before the report language was set to en or it: nothing saved";
    }
  }

  if (Error e = makeDirs(parentOf(path))) return e;
  if (Error e = writeWholeFile(path, configJSON(c), 0644)) return e;
  out << "\nsaved: " << path << "\n";
  return std::nullopt;
}

}  // namespace tessaro
