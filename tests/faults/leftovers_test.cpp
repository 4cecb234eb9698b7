// What a run killed outright leaves behind (SIGKILL runs no handler): the
// temporary file it was about to put in place. The next run that writes the
// same file removes it, once the file's lock shows that its run is gone, and
// never one whose run still holds it, nor any other file.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/faults/fault_support.h"

namespace tarn::faults {
namespace {

// A temporary file as a run makes it; held (locked) as a running one holds it.
class Temporary {
 public:
  Temporary(const std::string& path, bool held, mode_t mode = 0600) {
    WriteBytes(path, Bytes(4096, 0x5A));
    ::chmod(path.c_str(), mode);
    if (held) {
      m_fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      EXPECT_EQ(::flock(m_fd, LOCK_EX | LOCK_NB), 0);
    }
  }
  ~Temporary() {
    if (m_fd >= 0) ::close(m_fd);
  }
  Temporary(const Temporary&) = delete;
  Temporary& operator=(const Temporary&) = delete;

 private:
  int m_fd = -1;
};

const std::vector<std::string> kNotTheRunsToRemove = {
    ".out.rom.tarn-12-0x",   // not a number
    ".out.rom.tarn--0",      // no owner
    ".other.rom.tarn-14-0",  // another output's
    "out.rom.tarn-15-0",     // not hidden: a name the user gave
};

struct LeftoverCase {
  const char* name;
  std::vector<const char*> args;  // after "rebuild in.rom out.rom"
  bool existing;                  // out.rom is there before the run
};
void PrintTo(const LeftoverCase& c, std::ostream* os) { *os << c.name; }

class Leftovers : public testing::TestWithParam<LeftoverCase> {};

TEST_P(Leftovers, OfRunsThatAreGoneAreRemovedByTheNextRunOnTheSameOutput) {
  const LeftoverCase& c = GetParam();
  TempDir dir;
  const std::string in = dir / "in.rom", out = dir / "out.rom";
  WriteBytes(in, TestImage(kRebuiltAreaEnd + kBootAreaSize));
  if (c.existing) WriteBytes(out, Bytes(100, 1));
  Temporary dead(dir / ".out.rom.tarn-10-0", false);
  Temporary readOnly(dir / ".out.rom.tarn-10-1", false, 0444);  // permissions already the output's
  Temporary running(dir / ".out.rom.tarn-11-0", true);
  std::vector<std::unique_ptr<Temporary>> others;
  for (const std::string& name : kNotTheRunsToRemove)
    others.push_back(std::make_unique<Temporary>(dir / name, false));

  std::vector<std::string> args = {"rebuild", in, out};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const CliRun run = RunCli(args);

  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> want = {".out.rom.tarn-11-0", "in.rom", "out.rom"};
  want.insert(want.end(), kNotTheRunsToRemove.begin(), kNotTheRunsToRemove.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(dir.Names(), want);
}

INSTANTIATE_TEST_SUITE_P(Faults, Leftovers,
                         testing::Values(LeftoverCase{"NewOutput", {}, false},
                                         LeftoverCase{"ReplacedOutput", {"--yes"}, true}),
                         [](const auto& test) { return std::string(test.param.name); });

// A run that stops before it writes (declined, dry run) removes nothing.
TEST(Leftovers, StayWhenTheRunWritesNothing) {
  TempDir dir;
  const std::string in = dir / "in.rom", out = dir / "out.rom";
  WriteBytes(in, TestImage(kRebuiltAreaEnd + kBootAreaSize));
  WriteBytes(out, Bytes(100, 1));
  Temporary dead(dir / ".out.rom.tarn-10-0", false);
  EXPECT_EQ(RunCli({"rebuild", in, out, "--no"}).status, 3);
  EXPECT_EQ(RunCli({"rebuild", in, out, "--dry-run", "--yes"}).status, 0);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{".out.rom.tarn-10-0", "in.rom", "out.rom"}));
}

TEST(Leftovers, OfExtractAreRemovedByTheNextExtractOfTheSameFile) {
  TempDir dir;
  const std::string in = dir / "in.rom", first = dir / "first";
  const fs::path parts = dir.path() / "parts";
  WriteBytes(in, TestImage(kRebuiltAreaEnd + kBootAreaSize));
  ASSERT_EQ(RunCli({"extract", in, first}).status, 0);
  const std::vector<std::string> names = NamesIn(first);
  ASSERT_FALSE(names.empty());
  fs::create_directory(parts);
  Temporary dead(parts / ("." + names.front() + ".tarn-10-0"), false);
  Temporary running(parts / ("." + names.back() + ".tarn-11-0"), true);

  const CliRun run = RunCli({"extract", in, parts.string()});

  EXPECT_EQ(run.status, 0) << run.err;
  std::vector<std::string> want = names;
  want.push_back("." + names.back() + ".tarn-11-0");
  std::sort(want.begin(), want.end());
  EXPECT_EQ(NamesIn(parts.string()), want);
}

}  // namespace
}  // namespace tarn::faults
