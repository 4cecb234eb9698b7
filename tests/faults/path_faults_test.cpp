// A path that names something other than a readable file of its own: a
// folder, a FIFO (which must not hang the run), or a file without read
// permission. As root, permissions keep nobody out, so the run drops to the
// user nobody first.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "tests/faults/fault_support.h"

namespace tarn::faults {
namespace {

// The order of these values is the order of paths[] and contents[] in the test (Input 0, Logo 1,
// Palette 2, Module 3), since paths[int(c.role)] picks the path to spoil, so a new role must be
// added in the same place in all three.
enum class Role { Input, Logo, Palette, Module };
enum class Oddity { Folder, Fifo, Unreadable };

struct OddPathCase {
  const char* name;
  Role role;
  Oddity oddity;
};
void PrintTo(const OddPathCase& c, std::ostream* os) { *os << c.name; }

class OddPath : public testing::TestWithParam<OddPathCase> {};

// Builds a file of one header of FormatOf(true) and dataLength data bytes, with one record at
// offset 0; for example, Bmp with 0x100 gives headerSize + 0x100 bytes.
Bytes OneRecordFile(Signature sig, uint32_t dataLength) {
  RomBuilder file(FormatOf(true).headerSize + dataLength);
  file.Record(0, sig, dataLength);
  return file.bytes();
}

// Every folder above this one lets other users pass, so nobody meets only
// the one permission the test takes away.
bool OthersCanReach(const fs::path& folder) {
  // The break at the root is needed because the root's parent is itself, so an absolute path would
  // never reach the empty path; a relative one ends when its parent becomes empty.
  for (fs::path p = folder.parent_path(); !p.empty(); p = p.parent_path()) {
    if ((fs::status(p).permissions() & fs::perms::others_exec) == fs::perms::none) return false;
    if (p == p.root_path()) break;
  }
  return true;
}

TEST_P(OddPath, FailsToOpenAndChangesNothing) {
  const OddPathCase& c = GetParam();
  TempDir dir;
  // Only the unreadable case drops to nobody, so only it needs every folder above to let other
  // users pass.
  if (c.oddity == Oddity::Unreadable && !OthersCanReach(dir.path()))
    GTEST_SKIP() << "the temporary folder is closed to other users: " << dir.path();
  // nobody must be able to write the output beside the input.
  fs::permissions(dir.path(), fs::perms::all);
  const std::string paths[] = {dir / "in.rom", dir / "logo.bin", dir / "palette.bin", dir / "module.bin"};
  const Bytes contents[] = {TestImage(kRebuiltAreaEnd + kBootAreaSize), OneRecordFile(Signature::Bmp, 0x100),
                            OneRecordFile(Signature::Pal, FormatOf(true).paletteBlockSize),
                            OneRecordFile(Signature::Img, 0x200)};
  // All four files are written whole first, so that exactly one path is spoiled and the other
  // three stay valid inputs.
  for (int i = 0; i < 4; ++i) WriteBytes(paths[i], contents[i]);
  const std::string& odd = paths[int(c.role)];
  ChildFaults faults;
  switch (c.oddity) {
    case Oddity::Folder:
      // The file just written is removed first, because create_directory and mkfifo do not replace
      // an existing file.
      fs::remove(odd);
      fs::create_directory(odd);
      break;
    case Oddity::Fifo:
      fs::remove(odd);
      ASSERT_EQ(::mkfifo(odd.c_str(), 0644), 0);
      break;
    case Oddity::Unreadable:
      // Root ignores these permissions, so the run must drop to nobody for the read to be refused.
      fs::permissions(odd, fs::perms::none);
      faults.dropPrivileges = true;
      break;
  }
  const std::string out = dir / "out.rom";
  // Taken after the spoiling, so that the later comparison shows the run added nothing, such as
  // out.rom or a temporary file.
  const std::vector<std::string> before = NamesIn(dir.path());

  const CliRun run = RunCli(
      {"rebuild", paths[0], out, "--logo", paths[1], "--palette", paths[2], "--module", paths[3]}, faults);
  // kSetupFailed means the child could not drop privileges, which says nothing about the run, so
  // the case is skipped rather than failed.
  if (run.status == kSetupFailed) GTEST_SKIP() << "cannot drop privileges here";

  EXPECT_EQ(run.status, 1) << run.err;
  // A FIFO gets a fixed phrase rather than an errno text, unlike the folder (EISDIR) and the
  // unreadable file (EACCES).
  const std::string why = c.oddity == Oddity::Folder ? std::strerror(EISDIR)
                          : c.oddity == Oddity::Fifo ? "not a regular file"
                                                     : std::strerror(EACCES);
  EXPECT_EQ(run.err, "Open " + odd + " Error!\ntarn-cli: " + odd + ": " + why + "\n");
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(NamesIn(dir.path()), before);
  for (int i = 0; i < 4; ++i) {
    // The spoiled path was changed by the test itself, so only the other three are checked for
    // their original bytes.
    if (paths[i] == odd) continue;
    EXPECT_EQ(ReadBytes(paths[i]), contents[i]) << paths[i];
  }
}

// Twelve cases: each of the four roles paired with each of the three oddities.
INSTANTIATE_TEST_SUITE_P(Faults, OddPath,
                         testing::Values(OddPathCase{"InputIsAFolder", Role::Input, Oddity::Folder},
                                         OddPathCase{"InputIsAFifo", Role::Input, Oddity::Fifo},
                                         OddPathCase{"InputIsUnreadable", Role::Input, Oddity::Unreadable},
                                         OddPathCase{"LogoIsAFolder", Role::Logo, Oddity::Folder},
                                         OddPathCase{"LogoIsAFifo", Role::Logo, Oddity::Fifo},
                                         OddPathCase{"LogoIsUnreadable", Role::Logo, Oddity::Unreadable},
                                         OddPathCase{"PaletteIsAFolder", Role::Palette, Oddity::Folder},
                                         OddPathCase{"PaletteIsAFifo", Role::Palette, Oddity::Fifo},
                                         OddPathCase{"PaletteIsUnreadable", Role::Palette,
                                                     Oddity::Unreadable},
                                         OddPathCase{"ModuleIsAFolder", Role::Module, Oddity::Folder},
                                         OddPathCase{"ModuleIsAFifo", Role::Module, Oddity::Fifo},
                                         OddPathCase{"ModuleIsUnreadable", Role::Module, Oddity::Unreadable}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace tarn::faults
