// How tarn-cli reads its command line: values after '=', offsets as users
// copy them, --quiet, extract --force, and the standard streams as "-".
#include <gtest/gtest.h>

#include "tests/cli/run_program.h"
#include "tests/image/test_files.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace tarn::test {
namespace {

ProgramRun Cli(const std::vector<std::string>& args) { return RunProgram(TARN_CLI, args); }

struct CommandLine : testing::Test {
  CommandLine() {
    RomBuilder rom(0x40000);
    rom.Version(0x10, '3', '2', '6')
        .Record(0x100, Signature::Img, 0x40)
        .Record(0x200, Signature::Bmp, 0x20)
        .Record(0x300, Signature::Pal, 0)
        .Record(0x30100, Signature::Img, 0x10)
        .Raw(0x30000, "$KVT");
    WriteBytes(in, rom.bytes());
    RomBuilder logoFile(0x30), paletteFile(0x420), moduleFile(0x40);
    logoFile.Record(0, Signature::Bmp, 0x10);
    paletteFile.Record(0, Signature::Pal, 0);
    moduleFile.Record(0, Signature::Img, 0x20);
    WriteBytes(logo, logoFile.bytes());
    WriteBytes(palette, paletteFile.bytes());
    WriteBytes(module, moduleFile.bytes());
  }
  TempDir dir;
  std::string in = dir / "in.rom", logo = dir / "logo.rle", palette = dir / "pal.pal", module = dir / "m.rle";
};

// Every option that takes a value takes it after '=' as well, with the same
// result; a flag takes none.
TEST_F(CommandLine, ValuesAfterAnEqualsSignMeanWhatTheyMeanApart) {
  struct Case {
    std::vector<std::string> apart, joined;
  };
  const std::vector<Case> cases = {
      {{"--logo", logo, "--palette", palette, "--module", module, "--dram-divisor", "3"},
       {"--logo=" + logo, "--palette=" + palette, "--module=" + module, "--dram-divisor=3"}},
      {{"--remove", "0x100", "--replace", "0x300=" + palette, "--format", "new"},
       {"--remove=0x100", "--replace=0x300=" + palette, "--format=new"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> apart = {"rebuild", in, dir / "apart.rom", "--yes"};
    std::vector<std::string> joined = {"rebuild", in, dir / "joined.rom", "--yes"};
    apart.insert(apart.end(), c.apart.begin(), c.apart.end());
    joined.insert(joined.end(), c.joined.begin(), c.joined.end());
    const ProgramRun a = Cli(apart), j = Cli(joined);
    EXPECT_EQ(a.status, 0) << a.err;
    EXPECT_EQ(j.status, 0) << j.err;
    EXPECT_EQ(ReadBytes(dir / "joined.rom"), ReadBytes(dir / "apart.rom"))
        << testing::PrintToString(c.joined);
  }
  EXPECT_EQ(Cli({"info", in, "--format=old", "--json"}).out,
            Cli({"info", in, "--format", "old", "--json"}).out);
  EXPECT_EQ(Cli({"extract", in, "--format=old", dir / "x"}).status, 0) << "DIR after an option's '=' value";
}

// extract names its files 00000100-IMG.rle: the offset copied from a name
// is hex, and a leading zero alone must not make it decimal.
TEST_F(CommandLine, OffsetsWithALeadingZeroAreRefusedWithTheHexSpelling) {
  struct Case {
    std::string offset;
    int status;
    std::string err;  // its first line, when the run stops
  };
  const std::vector<Case> cases = {
      {"00000100", 2,
       "tarn-cli: --remove 00000100 is ambiguous with its leading zero: write 0x00000100 for hex"},
      {"0001CB10", 2,
       "tarn-cli: --remove 0001CB10 is ambiguous with its leading zero: write 0x0001CB10 for hex"},
      {"0x00000100", 0, ""},
      {"256", 0, ""},
      {"0", 1,
       "tarn-cli: " + in + " has no $IMG, $EMG, $BMP or $PAL record at 0x0; tarn-cli info " + in +
           " lists them"},
  };
  for (const Case& c : cases) {
    for (const std::string option : {"--remove", "--replace"}) {
      const std::string value = option == "--remove" ? c.offset : c.offset + "=" + module;
      const ProgramRun run = Cli({"rebuild", in, dir / "out.rom", "--yes", "--quiet", option, value});
      EXPECT_EQ(run.status, c.status) << option << " " << value << "\n" << run.err;
      std::string expected = c.err;
      if (option != "--remove" && c.status == 2) expected.replace(10, 8, "--replace");
      EXPECT_EQ(run.err.substr(0, run.err.find('\n')), expected) << option << " " << value;
    }
  }
}

// Notices are for a run that completes; one that fails still says
// everything, the notices that explain it included.
TEST_F(CommandLine, QuietSilencesNoticesAndNeverErrors) {
  RomBuilder tooLarge(0x40000);
  tooLarge.Record(0x100, Signature::Img, 0x2FF00).Record(0x30100, Signature::Pal, 0);
  WriteBytes(dir / "large.rom", tooLarge.bytes());
  struct Case {
    std::vector<std::string> args;
    int status;
    bool errEmptyWhenQuiet;
  };
  const std::vector<Case> cases = {
      // The kept-area $IMG is held twice: a notice.
      {{"rebuild", in, dir / "a.rom"}, 0, true},
      {{"rebuild", in, dir / "b.rom", "--dry-run"}, 0, true},
      // Too large: the error and the notice that says by how much.
      {{"rebuild", dir / "large.rom", dir / "d.rom"}, 1, false},
      {{"rebuild", dir / "large.rom", dir / "e.rom", "--dry-run"}, 1, false},
  };
  for (const Case& c : cases) {
    const ProgramRun loud = Cli(c.args);
    for (const char* quiet : {"--quiet", "-q"}) {
      std::vector<std::string> args = c.args;
      args.push_back(quiet);
      std::filesystem::remove(args[2]);
      const ProgramRun run = Cli(args);
      EXPECT_EQ(run.status, c.status) << testing::PrintToString(args);
      EXPECT_EQ(run.out, loud.out) << testing::PrintToString(args);
      EXPECT_NE(loud.err, "") << testing::PrintToString(c.args);
      EXPECT_EQ(run.err, c.errEmptyWhenQuiet ? "" : loud.err) << testing::PrintToString(args);
    }
  }
}

TEST_F(CommandLine, ExtractForceReplacesRecordFilesWholeAndRefusingStaysTheDefault) {
  const std::string parts = dir / "parts", img = dir / "parts/00000100-IMG.rle";
  ASSERT_EQ(Cli({"extract", in, parts}).status, 0);
  const Bytes block = ReadBytes(img);
  WriteBytes(img, {'o', 'l', 'd'});
  const ProgramRun refused = Cli({"extract", in, parts});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err, "tarn-cli: " + img + " exists; nothing was written.\n");
  EXPECT_EQ(ReadBytes(img), Bytes({'o', 'l', 'd'}));
#ifndef _WIN32
  ASSERT_EQ(::chmod(img.c_str(), 0640), 0);
#endif
  const ProgramRun forced = Cli({"extract", in, parts, "--force"});
  EXPECT_EQ(forced.status, 0) << forced.err;
  EXPECT_EQ(ReadBytes(img), block);
#ifndef _WIN32
  struct stat st {};
  ASSERT_EQ(::stat(img.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u) << "a replaced file keeps its permissions";
#endif
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(parts), std::filesystem::directory_iterator()),
            4)
      << "four records, no temporary file beside them";

  // What cannot be replaced stops the run before anything is written.
  std::filesystem::remove(img);
  std::filesystem::remove(dir / "parts/00000200-BMP.rle");
  std::filesystem::create_directory(img);
  const ProgramRun folder = Cli({"extract", in, parts, "--force"});
  EXPECT_EQ(folder.status, 1);
  EXPECT_EQ(folder.err.rfind("tarn-cli: " + img + " (", 0), 0u) << folder.err;
  EXPECT_FALSE(std::filesystem::exists(dir / "parts/00000200-BMP.rle"));
}

#ifndef _WIN32
// A user who may write the output but not its folder: the new image is made
// beside the output, so the folder is what refuses, and is named as one.
TEST_F(CommandLine, AFolderThatTakesNoNewFileIsNamedAsAFolder) {
  const std::string out = dir / "out.rom";
  WriteBytes(out, {'o', 'l', 'd'});
  ASSERT_EQ(::chmod(out.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(dir.path().c_str(), 0555), 0);
  struct stat parent {};
  ASSERT_EQ(::stat(dir.path().parent_path().c_str(), &parent), 0);
  if (!(parent.st_mode & S_IXOTH)) GTEST_SKIP() << "the temporary folder is closed to other users";
  // As root every folder takes new files: the run is made by nobody.
  const std::string asUser = ::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
  for (const char* dryRun : {"", " --dry-run"}) {
    const std::string command = "cd '" + dir.path().string() + "' && exec " + asUser + TARN_CLI +
                                " rebuild in.rom out.rom --yes" + dryRun;
    const ProgramRun run = RunProgram("/bin/sh", {"-c", command});
    EXPECT_EQ(run.status, 1) << command << "\n" << run.err;
    const std::string said = "Open out.rom Error!\ntarn-cli: cannot make a new file in the folder ./: ";
    EXPECT_EQ(run.err.substr(0, said.size()), said) << command;
  }
  ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
  EXPECT_EQ(ReadBytes(out), Bytes({'o', 'l', 'd'}));
}

// "-" for the standard streams: an image read from standard input is the
// image read from its file; one written to standard output is the file a
// rebuild writes, and nothing else is on standard output.
TEST_F(CommandLine, MinusReadsStandardInputAndWritesStandardOutput) {
  const std::string cli = TARN_CLI, out = dir / "out.rom";
  ASSERT_EQ(Cli({"rebuild", in, out, "--quiet"}).status, 0);
  auto sh = [](const std::string& command) { return RunProgram("/bin/sh", {"-c", command}); };
  auto withoutFirstLine = [](const std::string& text) { return text.substr(text.find('\n') + 1); };
  struct Case {
    std::string command;  // run by the shell
    std::string file;     // what it writes, to equal the file named by same
    std::string same;
  };
  const std::vector<Case> cases = {
      {cli + " rebuild - " + (dir / "a.rom") + " -q < " + in, dir / "a.rom", out},
      {cli + " rebuild " + in + " - -q > " + (dir / "b.rom"), dir / "b.rom", out},
      {"cat " + in + " | " + cli + " rebuild - - -q > " + (dir / "c.rom"), dir / "c.rom", out},
      {cli + " extract - " + (dir / "x") + " < " + in, dir / "x/00000100-IMG.rle",
       dir / "y/00000100-IMG.rle"},
  };
  ASSERT_EQ(Cli({"extract", in, dir / "y"}).status, 0);
  for (const Case& c : cases) {
    const ProgramRun run = sh(c.command);
    EXPECT_EQ(run.status, 0) << c.command << "\n" << run.err;
    EXPECT_EQ(ReadBytes(c.file), ReadBytes(c.same)) << c.command;
  }
  const ProgramRun piped = sh(cli + " rebuild " + in + " - -q > " + (dir / "d.rom"));
  EXPECT_EQ(piped.err, "Quobix ROM transfer complete !\n") << "the closing line on standard error";

  const ProgramRun info = sh(cli + " info - < " + in);
  EXPECT_EQ(info.status, 0) << info.err;
  EXPECT_EQ(info.out.rfind("Image     -\n", 0), 0u) << info.out;
  EXPECT_EQ(withoutFirstLine(info.out), withoutFirstLine(Cli({"info", in}).out));
  for (const std::string& diff : {cli + " diff - " + in + " < " + in, cli + " diff " + in + " - < " + in}) {
    const ProgramRun run = sh(diff);
    EXPECT_EQ(run.status, 0) << diff << "\n" << run.out << run.err;
  }

  // A file named "-" is written as any other, through a path that is not "-" alone.
  const ProgramRun named = sh("cd " + dir.path().string() + " && " + cli + " rebuild in.rom ./- -q");
  EXPECT_EQ(named.status, 0) << named.err;
  EXPECT_EQ(ReadBytes(dir / "-"), ReadBytes(out));
}

// A run that stops writes no byte of an image to standard output; standard
// input that is no image is reported as "-".
TEST_F(CommandLine, AFailedRunWritesNothingToStandardOutput) {
  RomBuilder tooLarge(0x40000);
  tooLarge.Record(0x100, Signature::Img, 0x2FF00).Record(0x30100, Signature::Pal, 0);
  WriteBytes(dir / "large.rom", tooLarge.bytes());
  const std::string cli = TARN_CLI;
  struct Case {
    std::string command;
    std::string err;  // the first line on standard error
  };
  const std::vector<Case> cases = {
      {cli + " rebuild " + (dir / "large.rom") + " -", "This new ROM file is larger then 256k!"},
      {cli + " rebuild " + in + " - --remove 0x110",
       "tarn-cli: " + in + " has no $IMG, $EMG, $BMP or $PAL record at 0x110; tarn-cli info " + in +
           " lists them"},
      {cli + " rebuild - - < /dev/null",
       "tarn-cli: - is 0x0 bytes long; a ROM image must hold at least 0x30000 bytes."},
      {cli + " info - < /dev/null",
       "tarn-cli: - is 0x0 bytes long; a ROM image holds at least 0x30000 bytes."},
      {cli + " diff - - < " + in, "tarn-cli: - is given twice: standard input can be read once."},
  };
  for (const Case& c : cases) {
    const ProgramRun run = RunProgram("/bin/sh", {"-c", c.command});
    EXPECT_NE(run.status, 0) << c.command;
    EXPECT_EQ(run.out.size(), 0u) << c.command;
    EXPECT_EQ(run.err.substr(0, run.err.find('\n')), c.err) << c.command;
  }
}
#endif

}  // namespace
}  // namespace tarn::test
