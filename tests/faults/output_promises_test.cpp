// What the output path may go through, and what it must never: two runs
// racing for an absent output, a run ended by a signal at any moment, files
// of other users and files that cannot be read, and standard output that
// nobody reads. Whatever happens, the output path holds the old bytes or the
// whole new image, and no temporary file is left in its folder.
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <random>
#include <thread>

#include "image/messages.h"
#include "tests/faults/fault_support.h"
#include "tools/rom_builder.h"

namespace tarn::faults {
namespace {

const Bytes kOldOutput(0x1234, 0xEE);

// Faster than ReadBytes for images of many megabytes.
Bytes Contents(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  if (ec) return {};
  Bytes bytes(size);
  std::ifstream(path, std::ios::binary).read(reinterpret_cast<char*>(bytes.data()), std::streamsize(size));
  return bytes;
}

struct stat StatOf(const std::string& path) {
  struct stat st {};
  ::lstat(path.c_str(), &st);
  return st;
}

// Two runs that both find no output and both say No to replacing one: only
// one image may land, and the other run must not replace it.
TEST(RacingRuns, ForAnAbsentOutputNeverReplaceEachOther) {
  TempDir dir;
  const std::string inA = dir / "a.rom", inB = dir / "b.rom", out = dir / "out.rom";
  const size_t length = kRebuiltAreaEnd + 16 * kBootAreaSize;
  Bytes a = TestImage(length), b = a;
  b[length - 1] ^= 0xFF;
  WriteBytes(inA, a);
  WriteBytes(inB, b);
  const std::string refA = dir / "ref-a.rom", refB = dir / "ref-b.rom";
  ASSERT_EQ(RunCli({"rebuild", inA, refA}).status, 0);
  ASSERT_EQ(RunCli({"rebuild", inB, refB}).status, 0);
  const Bytes wantA = Contents(refA), wantB = Contents(refB);
  const std::vector<std::string> names = {"a.rom", "b.rom", "out.rom", "ref-a.rom", "ref-b.rom"};

  for (int round = 0; round < 12; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    fs::remove(out);
    CliChild first({"rebuild", inA, out, "--no"}), second({"rebuild", inB, out, "--no"});
    const CliRun runA = first.Wait(), runB = second.Wait();

    // One completed; the other found the output there (before it began or
    // just before its image would have landed) and kept it.
    ASSERT_EQ(runA.status + runB.status, 3) << runA.err << runB.err;
    const std::string& said = runA.status == 3 ? runA.err : runB.err;
    auto endsWith = [&](const std::string& notice) {
      const std::string line = "tarn-cli: " + notice + "\n";
      return said.size() >= line.size() && said.compare(said.size() - line.size(), line.size(), line) == 0;
    };
    EXPECT_TRUE(endsWith(msg::OutputKept(out)) || endsWith(msg::OutputAppeared(out))) << said;
    EXPECT_EQ(Contents(out), runA.status == 0 ? wantA : wantB);
    EXPECT_EQ(dir.Names(), names);
  }
}

struct InterruptCase {
  const char* name;
  bool unnamedFiles;  // the file system offers O_TMPFILE
};
void PrintTo(const InterruptCase& c, std::ostream* os) { *os << c.name; }

class Interrupted : public testing::TestWithParam<InterruptCase> {};

// Signals at moments spread over a whole run, over an existing output and an
// absent one.
TEST_P(Interrupted, LeavesTheOldOutputOrTheWholeNewOneAndNoTemporaryFile) {
  const InterruptCase& c = GetParam();
  TempDir dir;
  const std::string in = dir / "in.rom", out = dir / "out.rom", ref = dir / "ref.rom";
  WriteBytes(in, TestImage(kRebuiltAreaEnd + 512 * kBootAreaSize));  // 32 MiB
  ChildFaults faults;
  if (!c.unnamedFiles) {
    faults.environment = {{"LD_PRELOAD", TARN_NO_TMPFILE_SHIM},
                          // The shim comes before the sanitizer runtime, which is fine for it.
                          {"ASAN_OPTIONS", "verify_asan_link_order=0:halt_on_error=1:abort_on_error=1"}};
  }
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(RunCli({"rebuild", in, ref}, faults).status, 0);
  const auto runTime =
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  const Bytes want = Contents(ref);
  fs::remove(ref);

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long> delay(0, long(runTime.count()) * 3 / 2);
  const int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};
  for (int round = 0; round < 16; ++round) {
    const int sig = signals[round % 4];
    const bool existed = round % 8 < 4;
    const long after = delay(random);
    SCOPED_TRACE("signal " + std::to_string(sig) + " after " + std::to_string(after) + " µs, output " +
                 (existed ? "existing" : "absent"));
    fs::remove(out);
    if (existed) WriteBytes(out, kOldOutput);

    CliChild child({"rebuild", in, out, "--yes"}, faults);
    std::this_thread::sleep_for(std::chrono::microseconds(after));
    ::kill(child.pid(), sig);
    const CliRun run = child.Wait();

    const Bytes now = Contents(out);
    if (run.status == 0) {
      EXPECT_EQ(now, want);
    } else {
      EXPECT_EQ(run.status, 128 + sig) << run.err;
      EXPECT_TRUE(now == want || (existed ? now == kOldOutput : !fs::exists(out)))
          << "output of " << now.size() << " bytes";
    }
    // Ignored from the start of main on; before it, the run had not begun.
    if (sig == SIGPIPE && run.status != 0) {
      EXPECT_TRUE(existed ? now == kOldOutput : !fs::exists(out)) << run.err;
    }
    const std::vector<std::string> left =
        fs::exists(out) ? std::vector<std::string>{"in.rom", "out.rom"} : std::vector<std::string>{"in.rom"};
    EXPECT_EQ(dir.Names(), left);
  }
}

INSTANTIATE_TEST_SUITE_P(Faults, Interrupted,
                         testing::Values(InterruptCase{"WithUnnamedFiles", true},
                                         InterruptCase{"WithATemporaryName", false}),
                         [](const auto& test) { return std::string(test.param.name); });

// A signal during an extract of many records, each under a hidden name (no
// unnamed files) while its batch waits for its flush: every hidden name goes
// with the run, and each record's file there is whole.
TEST(InterruptedExtract, LeavesWholeRecordsAndNoTemporary) {
  TempDir dir;
  const std::string in = dir / "in.rom", ref = dir / "ref", out = dir / "out";
  RomBuilder image(kRebuiltAreaEnd + 0x10000 + kBootAreaSize, 0x5A);
  for (uint32_t i = 0; i < 200; ++i) image.Record(kRebuiltAreaEnd + i * 0x140, Signature::Img, 0x100);
  WriteBytes(in, image.bytes());
  ChildFaults faults;
  faults.environment = {{"LD_PRELOAD", TARN_NO_TMPFILE_SHIM},
                        {"ASAN_OPTIONS", "verify_asan_link_order=0:halt_on_error=1:abort_on_error=1"}};
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(RunCli({"extract", in, ref}, faults).status, 0);
  const long runTime =
      long(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start)
               .count());

  std::mt19937 random(std::random_device{}());
  std::uniform_int_distribution<long> delay(0, runTime);
  for (int round = 0; round < 8; ++round) {
    const long after = delay(random);
    SCOPED_TRACE("SIGTERM after " + std::to_string(after) + " µs");
    fs::remove_all(out);
    CliChild child({"extract", in, out}, faults);
    std::this_thread::sleep_for(std::chrono::microseconds(after));
    ::kill(child.pid(), SIGTERM);
    const CliRun run = child.Wait();
    if (run.status != 0) {
      EXPECT_EQ(run.status, 128 + SIGTERM) << run.err;
    }
    if (!fs::exists(out)) continue;
    for (const std::string& name : NamesIn(out)) {
      ASSERT_NE(name.front(), '.') << "a temporary was left: " << name;
      EXPECT_EQ(Contents(out + "/" + name), Contents(ref + "/" + name)) << name;
    }
    if (run.status == 0) {
      EXPECT_EQ(NamesIn(out), NamesIn(ref));
    }
  }
}

TEST(ClosedOutputs, AreAFailureThatLeavesNothingBehind) {
  TempDir dir;
  const std::string in = dir / "in.rom", out = dir / "out.rom";
  WriteBytes(in, TestImage(kRebuiltAreaEnd + kBootAreaSize));
  ChildFaults faults;
  faults.outputsClosed = true;

  // The completion line cannot be written: the image is in place, but the
  // run cannot say so.
  EXPECT_EQ(RunCli({"rebuild", in, out}, faults).status, 1);
  EXPECT_EQ(Contents(out).size(), kRebuiltAreaEnd + kBootAreaSize);
  // Nor can the error.
  EXPECT_EQ(RunCli({"rebuild", in, out, "--yes", "--logo", dir / "none.bin", "--palette", in}, faults).status,
            1);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.rom", "out.rom"}));
}

// As root, a run may take any user's file; the tests become nobody to meet
// permissions, in a folder everyone may write.
class OtherUsers : public testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root, to act as two users";
    fs::permissions(dir.path(), fs::perms::all);
    for (fs::path p = dir.path().parent_path(); p != p.root_path(); p = p.parent_path())
      if ((fs::status(p).permissions() & fs::perms::others_exec) == fs::perms::none)
        GTEST_SKIP() << "the temporary folder is closed to other users: " << dir.path();
    WriteBytes(in, TestImage(kRebuiltAreaEnd + kBootAreaSize));
  }
  void MakeOutput(uid_t owner, mode_t mode) {
    WriteBytes(out, kOldOutput);
    ASSERT_EQ(::chown(out.c_str(), owner, owner), 0);
    ASSERT_EQ(::chmod(out.c_str(), mode), 0);
  }
  CliRun RunAsNobody(const std::vector<std::string>& args) {
    ChildFaults faults;
    faults.dropPrivileges = true;
    return RunCli(args, faults);
  }
  TempDir dir;
  const std::string in = dir / "in.rom", out = dir / "out.rom";
};

struct UnreadableCase {
  const char* name;
  mode_t mode;
  const char* answer;
  int status;
  bool replaced;
};
void PrintTo(const UnreadableCase& c, std::ostream* os) { *os << c.name; }

class UnreadableOutput : public OtherUsers, public testing::WithParamInterface<UnreadableCase> {};

// A file that its owner may not read is there all the same: it is asked
// about, and replaced only after Yes and only if it may be written.
TEST_P(UnreadableOutput, IsAskedAboutLikeAnyOther) {
  const UnreadableCase& c = GetParam();
  MakeOutput(kNobody, c.mode);
  const CliRun run = RunAsNobody({"rebuild", in, out, c.answer});
  if (run.status == kSetupFailed) GTEST_SKIP() << "cannot drop privileges here";

  EXPECT_EQ(run.status, c.status) << run.err;
  if (c.replaced) {
    EXPECT_EQ(Contents(out).size(), kRebuiltAreaEnd + kBootAreaSize);
    EXPECT_EQ(StatOf(out).st_mode & 07777, c.mode);
  } else {
    EXPECT_EQ(Contents(out), kOldOutput);
  }
  if (c.status == 1) {
    EXPECT_EQ(run.err, "Open " + out + " Error!\ntarn-cli: " + out + ": " + std::strerror(EACCES) + "\n");
  }
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.rom", "out.rom"}));
}

INSTANTIATE_TEST_SUITE_P(Faults, UnreadableOutput,
                         testing::Values(UnreadableCase{"WriteOnlyKeptWithNo", 0200, "--no", 3, false},
                                         UnreadableCase{"WriteOnlyReplacedWithYes", 0200, "--yes", 0, true},
                                         UnreadableCase{"NoPermissionKeptWithNo", 0000, "--no", 3, false},
                                         UnreadableCase{"NoPermissionCannotBeWritten", 0000, "--yes", 1,
                                                        false}),
                         [](const auto& test) { return std::string(test.param.name); });

// The new image is made in the output's folder: a folder closed to the run
// is named as the cause, whether the output is new or a file the run could
// write, and the dry run ends as the real run does.
TEST_F(OtherUsers, AFolderClosedToTheRunSaysWhy) {
  fs::create_directory(dir / "ro");
  const std::string ro = dir / "ro/out.rom", existing = dir / "ro/existing.rom";
  WriteBytes(existing, kOldOutput);
  fs::permissions(existing,
                  fs::perms::all & ~(fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec));
  fs::permissions(dir / "ro", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  for (const std::string& output : {ro, existing})
    for (bool dryRun : {true, false}) {
      SCOPED_TRACE(output + (dryRun ? " dry run" : ""));
      std::vector<std::string> args = {"rebuild", in, output, "--yes"};
      if (dryRun) args.push_back("--dry-run");
      const CliRun run = RunAsNobody(args);
      if (run.status == kSetupFailed) GTEST_SKIP() << "cannot drop privileges here";
      EXPECT_EQ(run.status, 1);
      EXPECT_EQ(run.err, "Open " + output + " Error!\ntarn-cli: cannot make a new file in the folder " +
                             (dir / "ro") + "/: " + std::strerror(EACCES) + "\n");
    }
  EXPECT_EQ(Contents(existing), kOldOutput);
  EXPECT_EQ(NamesIn(dir / "ro"), std::vector<std::string>{"existing.rom"});
}

// A POSIX access ACL as the kernel stores it: owner rw, user 4242 r, group
// none, mask r, others none.
Bytes AccessAcl() {
  Bytes acl = {2, 0, 0, 0};
  auto entry = [&](uint16_t tag, uint16_t perm, uint32_t id) {
    for (int i = 0; i < 2; ++i) acl.push_back(uint8_t(tag >> (8 * i)));
    for (int i = 0; i < 2; ++i) acl.push_back(uint8_t(perm >> (8 * i)));
    for (int i = 0; i < 4; ++i) acl.push_back(uint8_t(id >> (8 * i)));
  };
  entry(0x01, 6, ~0u);
  entry(0x02, 4, 4242);
  entry(0x04, 0, ~0u);
  entry(0x10, 4, ~0u);
  entry(0x20, 0, ~0u);
  return acl;
}

Bytes Attribute(const std::string& path, const char* name) {
  Bytes value(256);
  const ssize_t n = ::getxattr(path.c_str(), name, value.data(), value.size());
  value.resize(n < 0 ? 0 : size_t(n));
  return value;
}

TEST_F(OtherUsers, RootReplacingAUsersFileKeepsWhatTheUserGaveIt) {
  MakeOutput(kNobody, 04640);  // set-user-ID: the user's rights, never root's
  const Bytes label = {'k', 'e', 'e', 'p'};
  const bool userAttributes = ::setxattr(out.c_str(), "user.tarn", label.data(), label.size(), 0) == 0;
  const Bytes acl = AccessAcl();
  const bool acls = ::setxattr(out.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;

  const CliRun run = RunCli({"rebuild", in, out, "--yes"});

  EXPECT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(Contents(out).size(), kRebuiltAreaEnd + kBootAreaSize);
  const struct stat st = StatOf(out);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_gid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 04640u);
  if (userAttributes) {
    EXPECT_EQ(Attribute(out, "user.tarn"), label);
  }
  if (acls) {
    EXPECT_EQ(Attribute(out, "system.posix_acl_access"), acl);
  }
  if (!userAttributes || !acls) std::cout << "(this file system refuses user attributes or ACLs)\n";
}

// A set-user-ID file that the run may write but not give back to its owner:
// the new image is the run's, so it must not run with the owner's rights.
TEST_F(OtherUsers, SetIdBitsGoWithAnOwnerThatCannotBeKept) {
  MakeOutput(0, 06777);
  const CliRun run = RunAsNobody({"rebuild", in, out, "--yes"});
  if (run.status == kSetupFailed) GTEST_SKIP() << "cannot drop privileges here";

  EXPECT_EQ(run.status, 0) << run.err;
  const struct stat st = StatOf(out);
  EXPECT_EQ(st.st_uid, kNobody);
  EXPECT_EQ(st.st_mode & 07777, 0777u);
  EXPECT_EQ(Contents(out).size(), kRebuiltAreaEnd + kBootAreaSize);
}

// A file capability that only a privileged process may set: the new image
// cannot have it, so the run stops before anything changes.
TEST_F(OtherUsers, AnAttributeThatCannotBeKeptStopsTheRun) {
  MakeOutput(0, 0666);
  // vfs_cap_data, revision 2: CAP_NET_RAW permitted.
  const uint8_t capability[20] = {0, 0, 0, 2, 0, 0x20, 0, 0};
  if (::setxattr(out.c_str(), "security.capability", capability, sizeof capability, 0) != 0)
    GTEST_SKIP() << "this file system refuses file capabilities";
  const CliRun run = RunAsNobody({"rebuild", in, out, "--yes"});
  if (run.status == kSetupFailed) GTEST_SKIP() << "cannot drop privileges here";

  EXPECT_EQ(run.status, 1) << run.err;
  const std::string why = std::strerror(EPERM);
  // After the notice that the image's kept-area module is also collected.
  const std::string stop = "tarn-cli: Cannot keep the attributes of " + out + ": " + why +
                           ".\ntarn-cli: " + out + ": " + why + "\n";
  ASSERT_GE(run.err.size(), stop.size()) << run.err;
  EXPECT_EQ(run.err.substr(run.err.size() - stop.size()), stop);
  EXPECT_EQ(Contents(out), kOldOutput);
  EXPECT_EQ(StatOf(out).st_uid, 0u);
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.rom", "out.rom"}));
}

TEST(NewOutput, GetsThePermissionsOfANewFile) {
  TempDir dir;
  const std::string in = dir / "in.rom", out = dir / "out.rom";
  WriteBytes(in, TestImage(kRebuiltAreaEnd + kBootAreaSize));
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ASSERT_EQ(RunCli({"rebuild", in, out}).status, 0);
  EXPECT_EQ(StatOf(out).st_mode & 07777, 0666 & ~mask);
}

}  // namespace
}  // namespace tarn::faults
