#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "build_settings.h"
#include "config/config.h"
#include "support/tool.h"
#include "x509/pem.h"

namespace {

using namespace tessaro;
using testtool::readFile;
using testtool::writeFile;

class Config : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("XDG_CONFIG_HOME", home.file("cfg").c_str(), 1);
    setenv("HOME", home.path().c_str(), 1);
  }
  std::string own() const { return home.file("cfg/tessaro/report.json"); }
  std::string sibling() const { return home.file("cfg/lorvane/report.json"); }
  void put(const std::string& path, const std::string& text) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    writeFile(path, text);
  }
  // Runs the dialogue on `answers`; returns the error text or "" and what it printed.
  std::string setup(const std::string& answers, std::string* printed = nullptr) {
    std::istringstream in(answers);
    std::ostringstream out;
    Error e = reportSetup(in, out);
    if (printed) *printed = out.str();
    return e ? *e : "";
  }
  testtool::TempDir home;
};

TEST_F(Config, PathFollowsTheConfigurationFolder) {
  EXPECT_EQ(configPath(), own());
  unsetenv("XDG_CONFIG_HOME");
  EXPECT_EQ(configPath(), home.path() + "/.config/tessaro/report.json");
  unsetenv("HOME");
  EXPECT_EQ(configPath(), "./tessaro/report.json");
}

TEST_F(Config, Defaults) {
  ReportConfig c = loadConfig();
  EXPECT_EQ(c.Company, "Tessaro");
  EXPECT_EQ(c.Website, settings::website);
  EXPECT_EQ(c.Lang, "en");
  EXPECT_EQ(c.Logo, "");
}

struct LoadCase {
  const char* name;
  const char* json;
  const char* company;
  const char* lang;
  const char* footer;
};

TEST_F(Config, DecodesKeyByKeyOverTheDefaults) {
  const LoadCase cases[] = {
      {"only lang", R"({"lang": "it"})", "Tessaro", "it", ""},
      {"not JSON", R"({"company": "X", "lang": "it")", "Tessaro", "en", ""},
      {"not an object", R"(["company", "X"])", "Tessaro", "en", ""},
      {"wrong types are skipped", R"({"company": 7, "lang": "it", "footer": ["a"], "logo": null})", "Tessaro", "it", ""},
      {"empty company stays empty", R"({"company": "", "footer": "F \u003c"})", "", "en", "F <"},
      {"unknown keys ignored", R"({"colour": "red", "company": "Rossi"})", "Rossi", "en", ""},
      {"trailing garbage", R"({"company": "Rossi"} x)", "Tessaro", "en", ""},
  };
  for (auto& c : cases) {
    put(own(), c.json);
    ReportConfig r = loadConfig();
    EXPECT_EQ(r.Company, c.company) << c.name;
    EXPECT_EQ(r.Lang, c.lang) << c.name;
    EXPECT_EQ(r.Footer, c.footer) << c.name;
    EXPECT_EQ(r.Website, settings::website) << c.name;
  }
}

TEST_F(Config, SiblingToolOnlyWhenTheOwnFileCannotBeRead) {
  put(sibling(), R"({"company": "Lorvane user", "footer": "from sibling"})");
  EXPECT_EQ(loadConfig().Company, "Lorvane user");
  put(own(), R"({"lang": "it"})");
  ReportConfig c = loadConfig();  // never merged
  EXPECT_EQ(c.Company, "Tessaro");
  EXPECT_EQ(c.Footer, "");
  // A broken own file is still the own file.
  put(own(), "not json");
  EXPECT_EQ(loadConfig().Company, "Tessaro");
}

TEST_F(Config, LogoURI) {
  std::string png = home.write("logo.PNG", std::string("\x89PNG\r\n\x1a\n", 8));
  auto r = logoURI(png);
  ASSERT_TRUE(r.ok()) << *r.error;
  EXPECT_EQ(r.value, "data:image/png;base64,iVBORw0KGgo=");
  EXPECT_EQ(logoURI(home.write("a.jpeg", "x")).value, "data:image/jpeg;base64,eA==");
  EXPECT_EQ(logoURI(home.write("a.svg", "<svg/>")).value.rfind("data:image/svg+xml;base64,", 0), 0u);
  EXPECT_EQ(logoURI(home.write("a.webp", "x")).value.rfind("data:image/webp;base64,", 0), 0u);

  std::string exact = home.write("big.jpg", std::string(1048576, 'a'));
  EXPECT_TRUE(logoURI(exact).ok());
  std::string over = home.write("over.jpg", std::string(1048577, 'a'));
  EXPECT_EQ(*logoURI(over).error, "logo larger than 1 MB: use a smaller image");

  for (const char* name : {"logo", "logo.gif", "dir.png/logo", "logo.png.txt"}) {
    std::string p = home.write(name, "x");
    EXPECT_EQ(*logoURI(p).error, "logo must be PNG, JPEG, SVG or WebP") << name;
  }
  EXPECT_EQ(*logoURI(home.file("missing.png")).error, "open " + home.file("missing.png") + ": No such file or directory");
}

TEST_F(Config, EnterEverywhereWritesTheDefaults) {
  std::string printed;
  ASSERT_EQ(setup("\n\n\n\n\n\n", &printed), "");
  EXPECT_EQ(readFile(own()), std::string("{\n  \"company\": \"Tessaro\",\n  \"website\": \"") + settings::website +
                                 "\",\n  \"lang\": \"en\"\n}");
  EXPECT_EQ(printed, "Report header, saved in " + own() +
                         "\nEnter keeps the value in brackets, \"-\" clears it.\n\n"
                         "Company or name [Tessaro]: "
                         "Logo file: PNG, JPEG, SVG or WebP (\"-\" removes it) [none]: "
                         "Contacts, e.g. phone and e-mail (\" | \" starts a new line) []: "
                         "Website [" + settings::website + "]: "
                         "Footer text []: "
                         "Report language, en or it [en]: "
                         "\nsaved: " + own() + "\n");
  struct stat st;
  ASSERT_EQ(stat(own().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(stat(home.file("cfg/tessaro").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
}

TEST_F(Config, AnswersDashesAndTheLogoWords) {
  std::string logo = home.write("logo.png", "PNGDATA");
  ASSERT_EQ(setup("  Studio <Rossi> & Co  \n" + logo + "\ntel 1 | mail 2\n-\nRiservato\nit\n"), "");
  ReportConfig c = loadConfig();
  EXPECT_EQ(c.Company, "Studio <Rossi> & Co");
  EXPECT_EQ(c.Logo, "data:image/png;base64,UE5HREFUQQ==");
  EXPECT_EQ(c.Contact, "tel 1 | mail 2");
  // An empty website is not written, so the default comes back on reading.
  EXPECT_EQ(c.Website, settings::website);
  EXPECT_EQ(c.Footer, "Riservato");
  EXPECT_EQ(c.Lang, "it");
  std::string text = readFile(own());
  EXPECT_NE(text.find("Studio \\u003cRossi\\u003e \\u0026 Co"), std::string::npos);
  EXPECT_EQ(text.find("website"), std::string::npos);  // empty fields other than company are left out
  EXPECT_NE(text.back(), '\n');

  // "set" keeps the stored logo, and so does Enter; "-" clears the company.
  std::string printed;
  ASSERT_EQ(setup("-\nset\n\n\n\n\n", &printed), "");
  EXPECT_NE(printed.find("(\"-\" removes it) [set]: "), std::string::npos);
  c = loadConfig();
  EXPECT_EQ(c.Company, "");
  EXPECT_EQ(c.Logo, "data:image/png;base64,UE5HREFUQQ==");
  EXPECT_NE(readFile(own()).find("\"company\": \"\""), std::string::npos);

  ASSERT_EQ(setup("\n-\n\n\n\n\n"), "");
  EXPECT_EQ(loadConfig().Logo, "");
  ASSERT_EQ(setup("\nnone\n\n\n\n\n"), "");  // "none" with no logo stored: still none
  EXPECT_EQ(loadConfig().Logo, "");
}

TEST_F(Config, LanguageIsAskedAgainUntilEnOrIt) {
  std::string printed;
  ASSERT_EQ(setup("\n\n\n\n\nfr\n\nen\n", &printed), "");
  EXPECT_NE(printed.find("Report language, en or it [en]: Report language, en or it [fr]: "
                         "Report language, en or it [fr]: \nsaved"),
            std::string::npos)
      << printed;
  EXPECT_EQ(loadConfig().Lang, "en");
}

TEST_F(Config, InputEndingOnABadLanguageSavesNothing) {
  put(own(), R"({"company": "Old", "lang": "fr"})");
  EXPECT_EQ(setup("New\n"), "standard input ended before the report language was set to en or it: nothing saved");
  EXPECT_EQ(readFile(own()), R"({"company": "Old", "lang": "fr"})");
}

TEST_F(Config, FailedLogoStopsTheDialogueAndKeepsTheFile) {
  put(own(), R"({"company": "Old"})");
  std::string big = home.write("big.png", std::string(1048577, 'a'));
  EXPECT_EQ(setup("New\n" + big + "\n\n\n\n\n"), "logo larger than 1 MB: use a smaller image");
  EXPECT_EQ(setup("New\n\"" + big + "\"\n\n\n\n\n"),
            "open \"" + big + "\": No such file or directory");  // quotes are part of the answer
  EXPECT_EQ(readFile(own()), R"({"company": "Old"})");
}

TEST_F(Config, FolderThatCannotBeCreated) {
  writeFile(home.file("cfg"), "a file where the folder should be");
  std::string e = setup("\n\n\n\n\n\n");
  EXPECT_EQ(e, "mkdir " + home.file("cfg") + ": Not a directory");
}

TEST_F(Config, ProgramEndToEnd) {
  testtool::Env env;
  env.stdinText = "Rossi\n\n\n\n\nit\n";
  auto r = testtool::run({"-report-setup"}, home, env);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("saved: " + home.path() + "/.config/tessaro/report.json"), std::string::npos);

  std::string big = home.write("big.svg", std::string(1048577, '<'));
  env.stdinText = "\n" + big + "\n";
  r = testtool::run({"-report-setup"}, home, env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "tessaro: logo larger than 1 MB: use a smaller image\n");
  EXPECT_NE(readFile(home.path() + "/.config/tessaro/report.json").find("\"Rossi\""), std::string::npos);
}

}  // namespace

TEST(ReportPath, AutomaticNamesAreNeverReused) {
  testtool::TempDir dir;
  setenv("TZ", "UTC", 1);
  tzset();
  const int64_t at = 1772719629;  // 2026-03-05 14:07:09 UTC
  const std::string first = dir.file("tessaro-site.test-20260305-140709.html");
  EXPECT_EQ(reportPath(dir.path(), "site.test", at), first);
  writeFile(first, "one");
  EXPECT_EQ(reportPath(dir.path() + "/", "site.test", at), dir.file("tessaro-site.test-20260305-140709-2.html"));
  writeFile(dir.file("tessaro-site.test-20260305-140709-2.html"), "two");
  EXPECT_EQ(reportPath(dir.path(), "site.test", at), dir.file("tessaro-site.test-20260305-140709-3.html"));
  // A name the user gave is theirs to replace.
  EXPECT_EQ(reportPath(first, "site.test", at), first);
  EXPECT_EQ(reportPath(dir.file("out"), "site.test", at), dir.file("out") + ".html");
  unsetenv("TZ");
  tzset();
}
