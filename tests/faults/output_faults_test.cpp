// The output write failing part of the way through: a file-size limit on the
// process, and a file system that fills up. Either way the output path keeps
// what it had, nothing is left beside it, and one message says why.
#include <sys/mount.h>
#include <sys/statvfs.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "image/messages.h"
#include "tests/faults/fault_support.h"

namespace tarn::faults {
namespace {

// A kept area of several pieces and a last one that is not whole, so that a
// limit can strike a piece written directly and one written through the cache.
constexpr size_t kImageLength = kRebuiltAreaEnd + 3 * CFile::kCopyPiece + 0x830;
const Bytes kOldOutput(0x1234, 0xEE);

struct SizeLimitCase {
  const char* name;
  rlim_t limit;
  bool outputExists;
};
void PrintTo(const SizeLimitCase& c, std::ostream* os) { *os << c.name; }

class OutputSizeLimit : public testing::TestWithParam<SizeLimitCase> {};

TEST_P(OutputSizeLimit, LeavesTheOutputPathAsItWas) {
  const SizeLimitCase& c = GetParam();
  TempDir dir;
  const std::string in = dir / "in.rom", out = dir / "out.rom";
  WriteBytes(in, TestImage(kImageLength));
  if (c.outputExists) WriteBytes(out, kOldOutput);
  const PathState before = StateOf(out);

  ChildFaults faults;
  faults.fileSizeLimit = c.limit;
  const CliRun run = RunCli({"rebuild", in, out, "--yes"}, faults);

  EXPECT_EQ(run.status, 1) << run.err;
  const std::string why = std::strerror(EFBIG);
  EXPECT_EQ(run.err,
            "tarn-cli: Cannot write " + out + ": " + why + ".\ntarn-cli: " + out + ": " + why + "\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(StateOf(out), before);
  EXPECT_EQ(ReadBytes(in), TestImage(kImageLength));
  const std::vector<std::string> left =
      c.outputExists ? std::vector<std::string>{"in.rom", "out.rom"} : std::vector<std::string>{"in.rom"};
  EXPECT_EQ(dir.Names(), left);
}

INSTANTIATE_TEST_SUITE_P(Faults, OutputSizeLimit,
                         testing::Values(SizeLimitCase{"InTheRebuiltArea", kRebuiltAreaEnd / 2, false},
                                         SizeLimitCase{"InTheKeptArea", kRebuiltAreaEnd + 0x8000, false},
                                         SizeLimitCase{"AtTheLastByte", kImageLength - 1, false},
                                         SizeLimitCase{"OverAnExistingOutput", kRebuiltAreaEnd + 0x8000,
                                                       true}),
                         [](const auto& test) { return std::string(test.param.name); });

// The new image is written under a temporary name beside the output first;
// an output name as long as a name may be must not make that one too long.
TEST(OutputName, OfTheLongestLengthIsWritten) {
  TempDir dir;
  const std::string in = dir / "in.rom", out = dir / (std::string(251, 'o') + ".rom");
  WriteBytes(in, TestImage(kImageLength));

  const CliRun run = RunCli({"rebuild", in, out});

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(ReadBytes(out).size(), kImageLength);
  EXPECT_EQ(dir.Names().size(), 2u);
}

// A small memory file system of its own, mounted for the test (needs root).
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::string& where, size_t bytes) : m_where(where) {
    fs::create_directories(where);
    const std::string options = "size=" + std::to_string(bytes);
    m_mounted = ::mount("tarn-faults", where.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~SmallFileSystem() {
    if (m_mounted) ::umount2(m_where.c_str(), MNT_DETACH);
  }
  bool mounted() const { return m_mounted; }

 private:
  std::string m_where;
  bool m_mounted = false;
};

// A file system with less room than the new image: the dry run and the real
// run stop before anything is written, saying the bytes needed and free. (A
// file system that fills up during the write is every_call.sh's ENOSPC.)
TEST(OutputFileSystemTooSmall, StopsBeforeWritingInBothRuns) {
  TempDir dir;
  // Room for the rebuilt area and a little of the kept area.
  SmallFileSystem small(dir / "small", kRebuiltAreaEnd + 0x10000);
  if (!small.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (not root?)";
  const std::string in = dir / "in.rom", out = dir / "small/out.rom";
  WriteBytes(in, TestImage(kImageLength));

  for (bool outputExists : {false, true}) {
    for (bool dryRun : {false, true}) {
      SCOPED_TRACE(std::string(outputExists ? "existing output" : "no output") + (dryRun ? ", dry run" : ""));
      fs::remove(out);
      if (outputExists) WriteBytes(out, kOldOutput);
      const PathState before = StateOf(out);
      struct statvfs st {};
      ASSERT_EQ(::statvfs((dir / "small").c_str(), &st), 0);
      const uint64_t free = uint64_t(st.f_bavail) * st.f_frsize;

      std::vector<std::string> args = {"rebuild", in, out, "--yes"};
      if (dryRun) args.push_back("--dry-run");
      const CliRun run = RunCli(args);

      EXPECT_EQ(run.status, 1) << run.err;
      EXPECT_EQ(run.err, "tarn-cli: " + msg::NotEnoughSpace(out, dir / "small", kImageLength, free) + "\n");
      EXPECT_LT(free, kImageLength);
      EXPECT_EQ(StateOf(out), before);
      EXPECT_EQ(NamesIn(dir / "small"),
                outputExists ? std::vector<std::string>{"out.rom"} : std::vector<std::string>{});
      EXPECT_EQ(ReadBytes(in), TestImage(kImageLength));
    }
  }
}

}  // namespace
}  // namespace tarn::faults
