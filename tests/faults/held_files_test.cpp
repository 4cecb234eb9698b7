// Files held by another process, the way Tarn holds its own (an exclusive
// opening): a run that needs one gets "Open <path> Error!" for the path it was
// given, also when that path is a symbolic or a hard link to the held file,
// and changes nothing.
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <memory>
#include <thread>

#include "classlib/file.h"
#include "image/messages.h"
#include "tests/faults/fault_support.h"

namespace tarn::faults {
namespace {

enum class Role { Input, Output, Logo, Palette, Module };
enum class Via { SamePath, SymbolicLink, HardLink };

struct HeldCase {
  const char* name;
  Role role;
  Via via;
};
void PrintTo(const HeldCase& c, std::ostream* os) { *os << c.name; }

Bytes OneRecordFile(Signature sig, uint32_t dataLength) {
  RomBuilder file(FormatOf(true).headerSize + dataLength);
  file.Record(0, sig, dataLength);
  return file.bytes();
}

// The files of a full run: input, output (existing), logo, palette, module.
struct RunFiles {
  explicit RunFiles(const TempDir& dir)
      : paths{dir / "in.rom", dir / "out.rom", dir / "logo.bin", dir / "palette.bin", dir / "module.bin"},
        contents{TestImage(kRebuiltAreaEnd + kBootAreaSize), Bytes(0x100, 0xEE),
                 OneRecordFile(Signature::Bmp, 0x100),
                 OneRecordFile(Signature::Pal, FormatOf(true).paletteBlockSize),
                 OneRecordFile(Signature::Img, 0x200)} {
    for (int i = 0; i < 5; ++i) WriteBytes(paths[i], contents[i]);
  }
  std::vector<std::string> Args(Role role, const std::string& given) const {
    std::string p[5] = {paths[0], paths[1], paths[2], paths[3], paths[4]};
    p[int(role)] = given;
    return {"rebuild", p[0], p[1], "--logo", p[2], "--palette", p[3], "--module", p[4], "--yes"};
  }
  void ExpectUnchanged() const {
    for (int i = 0; i < 5; ++i) EXPECT_EQ(ReadBytes(paths[i]), contents[i]) << paths[i];
  }
  std::string paths[5];
  Bytes contents[5];
};

class HeldFile : public testing::TestWithParam<HeldCase> {};

TEST_P(HeldFile, CannotBeOpenedThroughAnyName) {
  const HeldCase& c = GetParam();
  TempDir dir;
  const RunFiles files(dir);
  const std::string& held = files.paths[int(c.role)];
  std::string given = held;
  if (c.via == Via::SymbolicLink) fs::create_symlink(held, given = dir / "symlink");
  if (c.via == Via::HardLink) fs::create_hard_link(held, given = dir / "hardlink");
  const std::vector<std::string> before = NamesIn(dir.path());

  CFile holder;
  ASSERT_TRUE(holder.Open(held.c_str(), CFile::modeRead));
  const CliRun run = RunCli(files.Args(c.role, given));
  holder.Close();

  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "Open " + given + " Error!\ntarn-cli: " + given + ": " + kFileInUse + "\n");
  EXPECT_EQ(run.out, "");
  files.ExpectUnchanged();
  EXPECT_EQ(NamesIn(dir.path()), before);
  // Once it is let go, the same run goes through.
  EXPECT_EQ(RunCli(files.Args(c.role, given)).status, 0);
}

std::vector<HeldCase> AllHeldCases() {
  static const char* const roles[] = {"Input", "Output", "Logo", "Palette", "Module"};
  static const char* const vias[] = {"", "ThroughASymlink", "ThroughAHardLink"};
  static std::vector<std::string> names;
  std::vector<HeldCase> cases;
  names.reserve(15);
  for (int r = 0; r < 5; ++r)
    for (int v = 0; v < 3; ++v) {
      names.push_back(std::string(roles[r]) + "Held" + vias[v]);
      cases.push_back({names.back().c_str(), Role(r), Via(v)});
    }
  return cases;
}

INSTANTIATE_TEST_SUITE_P(Faults, HeldFile, testing::ValuesIn(AllHeldCases()),
                         [](const auto& test) { return std::string(test.param.name); });

// One file in two roles of one run is refused, whatever names it, in the
// real run and the dry run alike, naming the role that was opened second.
struct TwoRolesCase {
  const char* name;
  Role later, earlier;  // the later role is given the earlier one's file
  Via via;
};
void PrintTo(const TwoRolesCase& c, std::ostream* os) { *os << c.name; }

class OneFileInTwoRoles : public testing::TestWithParam<TwoRolesCase> {};

TEST_P(OneFileInTwoRoles, IsRefusedAsInUse) {
  const TwoRolesCase& c = GetParam();
  TempDir dir;
  const RunFiles files(dir);
  const std::string& file = files.paths[int(c.earlier)];
  std::string given = file;
  if (c.via == Via::SymbolicLink) fs::create_symlink(file, given = dir / "symlink");
  if (c.via == Via::HardLink) fs::create_hard_link(file, given = dir / "hardlink");
  const std::vector<std::string> before = NamesIn(dir.path());
  for (bool dryRun : {true, false}) {
    SCOPED_TRACE(dryRun ? "dry run" : "real run");
    std::vector<std::string> args = files.Args(c.later, given);
    if (dryRun) args.push_back("--dry-run");
    const CliRun run = RunCli(args);
    EXPECT_EQ(run.status, 1) << run.err;
    const bool outputIsInput = c.later == Role::Output && c.earlier == Role::Input;
    const std::string why = outputIsInput ? msg::OutputIsInput(file) : kFileInUse;
    EXPECT_EQ(run.err, "Open " + given + " Error!\ntarn-cli: " + given + ": " + why + "\n");
    EXPECT_EQ(run.out, "");
  }
  files.ExpectUnchanged();
  EXPECT_EQ(NamesIn(dir.path()), before);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, OneFileInTwoRoles,
    testing::Values(TwoRolesCase{"OutputIsInput", Role::Output, Role::Input, Via::SamePath},
                    TwoRolesCase{"ModuleIsInput", Role::Module, Role::Input, Via::SamePath},
                    TwoRolesCase{"ModuleIsOutput", Role::Module, Role::Output, Via::SamePath},
                    TwoRolesCase{"LogoIsInput", Role::Logo, Role::Input, Via::SamePath},
                    TwoRolesCase{"LogoIsModule", Role::Logo, Role::Module, Via::SamePath},
                    TwoRolesCase{"PaletteIsLogo", Role::Palette, Role::Logo, Via::SamePath},
                    TwoRolesCase{"PaletteIsInputThroughAHardLink", Role::Palette, Role::Input, Via::HardLink},
                    TwoRolesCase{"OutputIsInputThroughASymlink", Role::Output, Role::Input,
                                 Via::SymbolicLink},
                    TwoRolesCase{"OutputIsInputThroughAHardLink", Role::Output, Role::Input, Via::HardLink},
                    TwoRolesCase{"LogoIsModuleThroughASymlink", Role::Logo, Role::Module, Via::SymbolicLink}),
    [](const auto& test) { return std::string(test.param.name); });

// Runs only read their inputs: runs that share an image, a logo and a
// palette go on side by side, also beside another program that reads them
// the same way, and each writes the image a run alone writes.
TEST(SharedInputs, ParallelRebuildsAllComplete) {
  TempDir dir;
  const RunFiles files(dir);
  const std::string reference = dir / "reference.rom";
  auto args = [&](const std::string& output) {
    return std::vector<std::string>{"rebuild",      files.paths[0], output,         "--logo",
                                    files.paths[2], "--palette",    files.paths[3], "--yes"};
  };
  ASSERT_EQ(RunCli(args(reference)).status, 0);
  const Bytes want = ReadBytes(reference);

  CFile reader;
  ASSERT_TRUE(reader.Open(files.paths[0].c_str(), CFile::modeRead | CFile::shareDenyWrite));
  std::vector<std::unique_ptr<CliChild>> runs;
  for (int i = 1; i <= 8; ++i)
    runs.push_back(std::make_unique<CliChild>(args(dir / ("v" + std::to_string(i) + ".rom"))));
  for (int i = 1; i <= 8; ++i) {
    const CliRun run = runs[size_t(i - 1)]->Wait();
    EXPECT_EQ(run.status, 0) << "run " << i << ": " << run.err;
    EXPECT_EQ(ReadBytes(dir / ("v" + std::to_string(i) + ".rom")), want) << "run " << i;
  }
  CliChild first({"info", files.paths[0]}), second({"info", files.paths[0]});
  const CliRun infoA = first.Wait(), infoB = second.Wait();
  EXPECT_EQ(infoA.status, 0) << infoA.err;
  EXPECT_EQ(infoB.status, 0) << infoB.err;
  EXPECT_EQ(infoA.out, infoB.out);
  // A reader that shares still keeps every writer out: the output may not be the image.
  const CliRun overwrite = RunCli({"rebuild", reference, files.paths[0], "--yes"});
  EXPECT_EQ(overwrite.status, 1);
  EXPECT_EQ(overwrite.err,
            "Open " + files.paths[0] + " Error!\ntarn-cli: " + files.paths[0] + ": " + kFileInUse + "\n");
  reader.Close();
  files.ExpectUnchanged();
}

// Another program entirely: flock(1) from util-linux holding the input.
TEST(HeldFile, ByAnotherProgramsExclusiveLock) {
  if (::access("/usr/bin/flock", X_OK) != 0) GTEST_SKIP() << "flock(1) is not installed";
  TempDir dir;
  const RunFiles files(dir);
  const pid_t holder = ::fork();
  if (holder == 0) {
    // --no-fork: the lock and the sleep are one process, ended as one.
    // It holds the lock until the test ends it, however slow the machine.
    ::execl("/usr/bin/flock", "flock", "--exclusive", "--no-fork", files.paths[0].c_str(), "sleep", "3600",
            nullptr);
    ::_exit(126);
  }
  ASSERT_GT(holder, 0);
  // Wait until the lock is taken: a probe of our own then fails. The bound
  // only keeps a broken flock(1) from hanging the test.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  bool taken = false, holderEnded = false;
  while (!taken && !holderEnded && std::chrono::steady_clock::now() < deadline) {
    holderEnded = ::waitpid(holder, nullptr, WNOHANG) == holder;
    CFile probe;
    taken = !probe.Open(files.paths[0].c_str(), CFile::modeRead);
    if (!taken) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const CliRun run = taken ? RunCli(files.Args(Role::Input, files.paths[0])) : CliRun{-1, "", ""};
  if (!holderEnded) {
    ::kill(holder, SIGTERM);
    ::waitpid(holder, nullptr, 0);
  }

  ASSERT_TRUE(taken) << "flock(1) did not take the lock";
  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err,
            "Open " + files.paths[0] + " Error!\ntarn-cli: " + files.paths[0] + ": " + kFileInUse + "\n");
  files.ExpectUnchanged();
}

}  // namespace
}  // namespace tarn::faults
