// Output that cannot be written: standard output on a full disk or a closed
// pipe, and files on a full file system, run as a real process.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <filesystem>

#include "support/certgen.h"
#include "support/tool.h"

using namespace testcert;
using testtool::run;
using testtool::TempDir;

namespace {

struct Fixture {
  TempDir home;
  Issuer root = makeCA("Lost Output Root");
  Issuer inter = makeCA("Lost Output Intermediate", &root);
  Cert leaf = makeLeaf("lost.test", inter, {"lost.test"});
  std::string chain = home.write("chain.pem", pemAll({leaf, inter.cert}));
  std::string roots = home.write("roots.pem", pem(root.cert));
  std::string list = home.write("list.txt", chain + "\n" + chain + "\n" + chain + "\n");
};

// A tmpfs of 64 KiB, unmounted when the object goes away; skipped without root.
class SmallDisk {
 public:
  explicit SmallDisk(const std::string& dir) : dir_(dir) {
    std::filesystem::create_directories(dir);
    mounted_ = mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=64k") == 0;
  }
  ~SmallDisk() {
    if (mounted_) umount(dir_.c_str());
  }
  bool mounted() const { return mounted_; }
  // Fills what is left, so the next write fails.
  void fill() const {
    std::string block(4096, 'x');
    FILE* f = std::fopen((dir_ + "/filler").c_str(), "wb");
    while (f && std::fwrite(block.data(), 1, block.size(), f) == block.size() && std::fflush(f) == 0) {
    }
    if (f) std::fclose(f);
  }
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    return out;
  }

 private:
  std::string dir_;
  bool mounted_ = false;
};

}  // namespace

TEST(LostOutput, StandardOutputThatCannotBeWrittenIsAnError) {
  Fixture f;
  testtool::Env full;
  full.stdoutPath = "/dev/full";
  for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
           {"-offline", "-json", f.chain}, {"-offline", f.chain}, {"-offline", "-targets", f.list}}) {
    auto o = run(args, f.home, full);
    EXPECT_EQ(o.status, 1) << args[1];
    EXPECT_EQ(o.err, "tessaro: standard output: no space left on device\n") << args[1];
  }
}

// A reader that quit early (| head) ends the run quietly, with the status a
// shell shows for a program ended by the closed pipe, whether or not the
// parent left SIGPIPE ignored.
TEST(LostOutput, ReaderThatQuitEndsTheRunQuietly) {
  Fixture f;
  for (bool ignored : {false, true}) {
    testtool::Env gone;
    gone.readerGone = true;
    gone.ignoreBrokenPipe = ignored;
    for (std::vector<std::string> args : std::vector<std::vector<std::string>>{
             {"-offline", "-json", f.chain}, {"-offline", f.chain}, {"-offline", "-targets", f.list}}) {
      auto o = run(args, f.home, gone);
      EXPECT_EQ(o.status, 141) << args[1] << (ignored ? " with SIGPIPE ignored" : "");
      EXPECT_EQ(o.err, "") << args[1];
    }
  }
}

// A full disk leaves the file that was there, or none, never a part of one.
TEST(LostOutput, FullDiskLeavesNoPartialFile) {
  Fixture f;
  std::string dir = f.home.file("disk");
  SmallDisk disk(dir);
  if (!disk.mounted()) GTEST_SKIP() << "mounting a tmpfs needs root";

  // A batch fills the disk with its reports: each is whole or missing.
  std::string list;
  for (int i = 0; i < 8; i++) list += f.home.write("site" + std::to_string(i) + ".pem", pemAll({f.leaf, f.inter.cert})) + "\n";
  auto batch = run({"-offline", "-report", dir, "-targets", f.home.write("sites.txt", list)}, f.home);
  EXPECT_EQ(batch.status, 1) << batch.err;
  size_t whole = 0;
  for (const std::string& name : disk.names()) {
    std::string text = testtool::readFile(dir + "/" + name);
    EXPECT_NE(text.find("</html>"), std::string::npos) << name << " is cut at " << text.size() << " bytes";
    whole++;
  }
  EXPECT_GT(whole, 0u);
  EXPECT_LT(whole, 8u) << "the disk was meant to fill";

  // On a full disk, a report, a fixed chain and a saved chain keep the old file.
  for (auto& e : std::filesystem::directory_iterator(dir)) std::filesystem::remove(e.path());
  struct Case {
    std::string flag, file;
  } cases[] = {{"-report", "old.html"}, {"-fix", "old-fix.pem"}, {"-save-chain", "old-sent.pem"}};
  for (auto& c : cases) testtool::writeFile(dir + "/" + c.file, "the old file\n");
  disk.fill();
  for (auto& c : cases) {
    auto o = run({"-offline", "-roots", f.roots, c.flag, dir + "/" + c.file, f.chain}, f.home);
    EXPECT_EQ(o.status, 1) << c.flag;
    EXPECT_NE(o.err.find("No space left on device"), std::string::npos) << c.flag << ": " << o.err;
    EXPECT_EQ(testtool::readFile(dir + "/" + c.file), "the old file\n") << c.flag;
  }
  std::vector<std::string> left = disk.names();
  EXPECT_EQ(left.size(), 4u) << "no temporary file is left behind";
}
