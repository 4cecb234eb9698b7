/*
 * Runs the built tarn-cli as a child process and checks its exit status, standard output, standard
 * error, JSON reports and the files each run leaves behind. The TarnCli fixture writes into a
 * fresh TempDir a 0x40000-byte image with $VER, $IMG, $BMP and $PAL records and a raw $KVT at
 * 0x30000, plus a logo file and a palette file, and each TarnCli test starts from those. Many
 * tests run a command once as text and once with --json, read the report through ReportOf and
 * Where, and then use ReadBytes or dir.Names to confirm that a run meant to write nothing changed
 * nothing. The statuses expected are 0 for success, 1 for a failed run, 2 for usage errors and 3
 * when an existing output is kept.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <set>
#include <sstream>

#include "image/messages.h"
#include "tests/cli/json_report.h"
#include "tests/cli/run_program.h"
#include "tests/image/test_files.h"

namespace tarn::test {
namespace {

// Every test goes through this wrapper, so each run is a separate process whose status, out and
// err are compared. The unattended case below expects this wrapper to leave standard input without
// a terminal.
ProgramRun Cli(const std::vector<std::string>& args) { return RunProgram(TARN_CLI, args); }

// Builds new inputs for each test, so one test's edits to in, out or dir never reach another.
struct TarnCli : testing::Test {
  TarnCli() {
    // Version 326 at 0x10 is at least 325, which the info test below reads as the new format. That
    // test also expects the $IMG made with 0x40 to read back as 0x60 long: 0x40 plus the new
    // format's 32-byte header. The raw $KVT at 0x30000 gives --dram-divisor a boot record to write
    // into.
    RomBuilder rom(0x40000);
    rom.Version(0x10, '3', '2', '6')
        .Record(0x100, Signature::Img, 0x40)
        .Record(0x200, Signature::Bmp, 0x20)
        .Record(0x300, Signature::Pal, 0)
        .Raw(0x30000, "$KVT");
    // Kept so that tests can compare output sizes against it and check that the input file was
    // never changed.
    image = rom.bytes();
    WriteBytes(in, image);
    // The logo file is 0x30 bytes, a $BMP record of 0x10 plus its 0x20 header, which exactly fills
    // its block; a longer one later loses its tail. The palette file is 0x420 bytes, one whole
    // new-format palette.
    RomBuilder logoFile(0x30), paletteFile(0x420);
    logoFile.Record(0, Signature::Bmp, 0x10);
    paletteFile.Record(0, Signature::Pal, 0);
    WriteBytes(logo, logoFile.bytes());
    WriteBytes(palette, paletteFile.bytes());
  }
  TempDir dir;
  // Only in, logo and palette exist at first; out is created only by a run or by a test writing
  // it.
  std::string in = dir / "in.rom", out = dir / "out.rom", logo = dir / "logo.rle", palette = dir / "pal.pal";
  Bytes image;
};

// The plain success path: the completion text goes alone to standard output, and nothing goes to
// standard error.
TEST_F(TarnCli, RebuildPrintsCompletionAndWritesTheImage) {
  const ProgramRun run =
      Cli({"rebuild", in, out, "--logo", logo, "--palette", palette, "--dram-divisor", "3"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "Quobix ROM transfer complete !\n");
  EXPECT_EQ(run.err, "");
  const Bytes got = ReadBytes(out);
  ASSERT_EQ(got.size(), image.size());
  // 0x2FBE0 is 0x30000 minus 0x420, where the top block, the palette, starts; its first byte is
  // the '$' of a signature.
  EXPECT_EQ(got[0x2FBE0], '$') << "the palette from its file, at the top";
  EXPECT_EQ(got[0x30000 + kKvtDivisorOffset], 3) << "the divisor code in the boot record";
  // A rebuild only reads its input, so the input must still hold the fixture's bytes.
  EXPECT_EQ(ReadBytes(in), image);
}

// An output that already exists is replaced only after a yes: --no or no answer keeps it with
// status 3, and --yes replaces it.
TEST_F(TarnCli, ExistingOutputIsReplacedOnlyWhenTheAnswerIsYes) {
  WriteBytes(out, {'o', 'l', 'd'});
  const std::string kept = "tarn-cli: " + msg::OutputKept(out) + "\n";
  // Declining prints nothing on standard output; only the kept message goes to standard error.
  const ProgramRun declined = Cli({"rebuild", in, out, "--no"});
  EXPECT_EQ(declined.status, 3);
  EXPECT_EQ(declined.out, "");
  EXPECT_EQ(declined.err, kept);
  // With neither --yes nor --no, the program asks, answers No itself because input is not a
  // terminal, and then prints the same kept line.
  const ProgramRun unattended = Cli({"rebuild", in, out});
  EXPECT_EQ(unattended.status, 3) << "no terminal, no flag: the file is kept";
  EXPECT_EQ(unattended.err, std::string(msg::kReplaceOutput) +
                                "\ntarn-cli: No: standard input is not a terminal (use --yes to replace).\n" +
                                kept);
  // Neither of the two declined runs touched the three old bytes.
  EXPECT_EQ(ReadBytes(out), Bytes({'o', 'l', 'd'}));

  EXPECT_EQ(Cli({"rebuild", in, out, "--yes"}).status, 0);
  EXPECT_EQ(ReadBytes(out).size(), image.size());
}

// A logo without a palette is rejected with the Windows program's own text, misspelling included,
// and status 1.
TEST_F(TarnCli, TransferErrorsGoToStandardErrorWithStatusOne) {
  const ProgramRun noPalette = Cli({"rebuild", in, out, "--logo", logo});
  EXPECT_EQ(noPalette.status, 1);
  EXPECT_EQ(noPalette.err, "Please select a palettte file!\n");
  EXPECT_EQ(noPalette.out, "");
  const ProgramRun noLogo = Cli({"rebuild", in, out, "--palette", palette});
  EXPECT_EQ(noLogo.err, "Please select a logo file!\n");
  // A missing input gives the open error line, then a "tarn-cli:" line that names the path and
  // gives the system's reason.
  const ProgramRun missing = Cli({"rebuild", dir / "none.rom", out});
  // The system's reason follows on a line of its own, in the system's words.
  const std::string opening =
      "Open " + (dir / "none.rom") + " Error!\ntarn-cli: " + (dir / "none.rom") + ": ";
  // The reason's wording comes from the system, so only its opening is compared exactly.
  EXPECT_EQ(missing.err.substr(0, opening.size()), opening);
  // More than opening.size() + 1 means the reason holds at least one character besides its closing
  // newline.
  EXPECT_GT(missing.err.size(), opening.size() + 1);
  // A failed open stops the run before any output is made.
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(TarnCli, UsageErrorsExitWithTwo) {
  // Each case must fail with status 2. They cover a missing or unknown command, missing or extra
  // operands, an unknown option, a bad or repeated value, conflicting answers, --json to "-",
  // remove and replace on one record, offsets that are malformed or overflow 64 bits, a flag given
  // a value, and edits that only the image can show to be invalid.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"transfer"},
      {"rebuild", in},
      {"rebuild", in, out, "extra"},
      {"rebuild", in, out, "--logo"},
      {"rebuild", in, out, "--frobnicate"},
      {"rebuild", in, out, "--dram-divisor", "8"},
      {"rebuild", in, out, "--dram-divisor", "x"},
      {"rebuild", in, out, "--yes", "--no"},
      {"rebuild", in, out, "--logo", logo, "--logo", palette},
      {"rebuild", in, out, "--dram-divisor", "1", "--dram-divisor", "2"},
      {"rebuild", in, out, "--yes", "--yes"},
      {"rebuild", in, "-", "--json"},
      {"rebuild", in, out, "--remove", "0x100", "--replace", "256=" + logo},
      {"rebuild", in, out, "--remove", "0x100", "--remove", "0x100"},
      {"rebuild", in, out, "--remove", "1cb10"},
      {"rebuild", in, out, "--remove", "0x"},
      {"rebuild", in, out, "--remove", "0x10000000000000000"},
      {"rebuild", in, out, "--replace", "0x100"},
      {"rebuild", in, out, "--replace", "0x100="},
      {"rebuild", in, out, "--remove"},
      {"rebuild", in, out, "--yes=1"},
      {"rebuild", in, out, "--module="},
      {"rebuild", in, out, "--frob=1"},
      // Only the image tells that these name its logo and palette.
      {"rebuild", in, out, "--remove", "0x200", "--logo", logo, "--palette", palette},
      {"rebuild", in, out, "--replace", "0x300=" + palette, "--logo", logo, "--palette", palette,
       "--dry-run"},
      {"info"},
      {"info", in, in},
      {"info", in, "--xml"},
      {"info", in, "--json", "--json"},
      {"extract", in},
      {"extract", in, dir / "x", "extra"},
      {"--version", "extra"},
  };
  // Each usage error must produce exactly two lines on standard error: the reason, then a pointer
  // to the help.
  for (const auto& args : cases) {
    const ProgramRun run = Cli(args);
    EXPECT_EQ(run.status, 2) << testing::PrintToString(args);
    // Its reason on one line, then where the help is; not the whole help.
    const std::string tryLine = args.empty() || args[0] == "transfer"
                                    ? "Try 'tarn-cli --help'.\n"
                                    : "Try 'tarn-cli help " + args[0] + "'.\n";
    // If err held no newline, npos + 1 would wrap to 0, and the whole of err would then be
    // compared with tryLine, so the test still fails.
    const size_t firstLineEnd = run.err.find('\n');
    EXPECT_EQ(run.err.substr(firstLineEnd + 1), tryLine) << testing::PrintToString(args);
  }
  // None of the failing cases may have written the output.
  EXPECT_FALSE(std::filesystem::exists(out));
  // rfind(prefix, 0) == 0 checks that the help text starts with the command's usage line.
  for (const char* command : {"rebuild", "info", "extract"}) {
    const ProgramRun help = Cli({command, "--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind(std::string("usage: tarn-cli ") + command, 0), 0u) << help.out;
  }
}

// The workflow of updating a module: extract it, replace it with itself (no
// byte changes), then with something else, seen in the dry run first.
TEST_F(TarnCli, EditsShowInTheDryRunAndAnExtractedRecordReplacesItselfUnchanged) {
  // The extracted files are named by the record's offset in eight hex digits and by its signature,
  // as part shows.
  ASSERT_EQ(Cli({"extract", in, dir / "parts"}).status, 0);
  const std::string part = dir / "parts/00000100-IMG.rle";
  // A rebuild without edits gives the baseline that a replace with the unchanged record must
  // reproduce byte for byte.
  ASSERT_EQ(Cli({"rebuild", in, dir / "plain.rom"}).status, 0);
  // Replacing the record at 0x100 with its own extracted bytes must change nothing in the output.
  const ProgramRun same = Cli({"rebuild", in, out, "--replace", "0x100=" + part});
  EXPECT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(ReadBytes(out), ReadBytes(dir / "plain.rom"));

  const std::string module = dir / "mod.rle";  // one file serves in one role only
  WriteBytes(module, ReadBytes(part));
  // 512 is the decimal spelling of 0x200, the $BMP record's offset, so offsets are accepted in
  // either base.
  const std::vector<std::string> edits = {"--remove",      "512",      "--replace",
                                          "0x100=" + part, "--module", module};
  std::vector<std::string> args = {"rebuild", in, dir / "new.rom", "--dry-run"};
  args.insert(args.end(), edits.begin(), edits.end());
  const ProgramRun text = Cli(args);
  EXPECT_EQ(text.status, 0) << text.err;
  // With the $BMP removed, blocks stack down from the palette at 0x2FBE0. The replacing $IMG takes
  // 0x2FBE0 − 0x60 = 0x2FB80, and the added module takes 0x2FB80 − 0x60 = 0x2FB20.
  for (const std::string& line : {
           "  0x2FB20     0x2FB7F     0x60       $IMG from " + module + "\n",
           "  0x2FB80     0x2FBDF     0x60       $IMG from " + part + ", in place of the record at 0x100\n",
           std::string("Removed   $BMP at 0x200 (0x40 bytes): not collected\n"),
       })
    EXPECT_NE(text.out.find(line), std::string::npos) << line << "in:\n" << text.out;
  // The same plan again as JSON; args still holds --dry-run, so this run writes nothing either.
  args.push_back("--json");
  const ProgramRun jsonRun = Cli(args);
  EXPECT_EQ(jsonRun.status, 0) << jsonRun.err;
  const json plan = ReportOf(jsonRun).at("rebuild");
  // Exactly one block must come from part, and it must name the record it replaces and sit at
  // 0x2FB80, matching the text above.
  const json replacing = Where(plan.at("blocks"), "from", {{"file", part}});
  ASSERT_EQ(replacing.size(), 1u) << plan;
  EXPECT_EQ(replacing[0].at("replaces"), 0x100);
  EXPECT_EQ(replacing[0].at("offset"), 0x2FB80);
  // The palette was not edited, so its block still comes from the image at 0x300.
  EXPECT_EQ(Where(plan.at("blocks"), "from", {{"image_offset", 0x300}}).size(), 1u) << plan;
  // 64 is 0x40: the $BMP built with 0x20 plus its 0x20 header.
  EXPECT_EQ(plan.at("removed"), json::parse(R"([{"signature": "$BMP", "offset": 512, "size": 64}])"));
  EXPECT_FALSE(std::filesystem::exists(dir / "new.rom"));

  // 0x101 is not the start of any record, so the run fails with status 1, and the message points
  // to the info command.
  const ProgramRun bad = Cli({"rebuild", in, dir / "new.rom", "--remove", "0x101"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err.substr(0, bad.err.find('\n')),
            "tarn-cli: " + in + " has no $IMG, $EMG, $BMP or $PAL record at 0x101; tarn-cli info " + in +
                " lists them");
  EXPECT_FALSE(std::filesystem::exists(dir / "new.rom"));
}

// TARN_VERSION is pasted into the string literal, so the test fails whenever the program's version
// differs from the build's.
TEST(TarnCliVersion, IsTheProjectVersionOnOneLine) {
  const ProgramRun run = Cli({"--version"});
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.out, "tarn-cli " TARN_VERSION "\n");
  EXPECT_EQ(run.err, "");
}

// Block placement, worked: the palette takes 0x2FBE0 to 0x2FFFF, the logo 0x40 below it from
// 0x2FBA0, and the $IMG 0x60 below that from 0x2FB40. The filler covers 0 to 0x2FB3F, and the free
// space of 0x2FB20 is 0x2FB40 less the filler's 0x20.
TEST_F(TarnCli, InfoShowsRecordsAndTheLayoutAndChangesNothing) {
  const ProgramRun text = Cli({"info", in});
  EXPECT_EQ(text.status, 0) << text.err;
  for (const char* line : {
           "Length    0x40000 (262144 bytes)\n",
           "Format    new: 32-byte headers, 0x420-byte palettes; $VER at 0x10 states 326 (326 >= 325)\n",
           "  $IMG       0x100       0x60         rebuilt  \n",
           "  0x2FB40     0x2FB9F     0x60       $IMG from 0x100\n",
           "  0x0         0x2FB3F     0x2FB40    $PAD filler, T = 0x2FB40\n",
           "Free      0x2FB20 bytes below the lowest block\n",
       })
    EXPECT_NE(text.out.find(line), std::string::npos) << line << "in:\n" << text.out;

  const ProgramRun jsonRun = Cli({"info", in, "--json"});
  EXPECT_EQ(jsonRun.status, 0);
  const json report = ReportOf(jsonRun);
  EXPECT_EQ(report.at("format"), "new");
  EXPECT_EQ(report.at("length"), image.size());
  // Both digests are computed here from the bytes the test built, not taken from the program.
  EXPECT_EQ(report.at("sha256"), DigestOf(image)) << "the image's own digest";
  const json img = Where(report.at("records"), "signature", "$IMG").at(0);
  EXPECT_EQ(img.at("offset"), 0x100);
  EXPECT_EQ(img.at("size"), 0x60);
  EXPECT_EQ(img.at("sha256"), DigestOf(image, 0x100, 0x60));
  // In decimal, 195392 is 0x2FB40, 96 is 0x60 and 256 is 0x100: the same block as the text line
  // above.
  EXPECT_EQ(report.at("rebuild").at("blocks").at(0), json::parse(R"({"signature": "$IMG",
      "offset": 195392, "size": 96, "from": {"image_offset": 256}})"));
  EXPECT_EQ(report.at("rebuild").at("lowest_block"), 0x2FB40);
  EXPECT_EQ(report.at("notices"), json::array());
  EXPECT_EQ(ReadBytes(in), image);
  // info must leave the input unchanged and create no file in the folder.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.rom", "logo.rle", "pal.pal"}));
}

// Checks the general help and how it lines up with the help of each command.
TEST_F(TarnCli, HelpListsEveryCommand) {
  const ProgramRun help = Cli({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* line :
       {"usage: tarn-cli rebuild INPUT OUTPUT", "       tarn-cli info IMAGE [--format old|new] [--json]\n",
        "       tarn-cli extract IMAGE DIR [--format old|new] [--force] [--quiet] [--json]\n",
        "       tarn-cli --version\n", "       tarn-cli help [COMMAND]\n", "       tarn-cli --help\n"})
    EXPECT_NE(help.out.find(line), std::string::npos) << line;
  // "help" with no topic prints exactly what --help prints.
  EXPECT_EQ(Cli({"help"}).out, help.out);
  for (const char* command : {"rebuild", "info", "extract"}) {
    const ProgramRun one = Cli({"help", command});
    EXPECT_EQ(one.status, 0);
    // "help COMMAND" and "COMMAND --help" must print the same text, and that text lists exit
    // statuses.
    EXPECT_EQ(one.out, Cli({command, "--help"}).out) << command;
    EXPECT_NE(one.out.find("\nexit status: 0 "), std::string::npos) << one.out;
  }
  EXPECT_NE(
      Cli({"help", "rebuild"}).out.find("with $IMG stops the run (status 1) before anything is written"),
      std::string::npos);
  // An unknown help topic is a usage error.
  EXPECT_EQ(Cli({"help", "frobnicate"}).status, 2);
  const ProgramRun version = Cli({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("tarn-cli ", 0), 0u) << version.out;
}

// Each command must treat the word after "--" as an operand even though it begins with '-'.
TEST_F(TarnCli, DoubleDashEndsTheOptionsOfEveryCommand) {
  // "-x.rom" after "--" is a name: it does not exist, so opening it fails.
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // diff is expected to end with status 2 while its error still begins with the failure to open
  // the file.
  const std::vector<Case> cases = {{{"info", "--", "-x.rom"}, 1},
                                   {{"extract", "--", "-x.rom", dir / "x"}, 1},
                                   {{"rebuild", "--", "-x.rom", out}, 1},
                                   {{"diff", "--", "-x.rom", in}, 2}};
  for (const Case& c : cases) {
    const ProgramRun run = Cli(c.args);
    EXPECT_EQ(run.status, c.status) << testing::PrintToString(c.args) << run.err;
    EXPECT_EQ(run.err.rfind("Open -x.rom Error!\n", 0), 0u) << run.err;
  }
}

// The dry run must print the layout and the output's fate, ask nothing and write nothing.
TEST_F(TarnCli, DryRunShowsTheLayoutAndTouchesNothing) {
  WriteBytes(out, {'o', 'l', 'd'});
  const ProgramRun text =
      Cli({"rebuild", in, out, "--logo", logo, "--palette", palette, "--dry-run", "--yes"});
  EXPECT_EQ(text.status, 0) << text.err;
  // --yes answers the replace question in advance, so standard error stays empty.
  EXPECT_EQ(text.err, "") << "no question";
  for (const std::string& line :
       {std::string("  0x2FBE0     0x2FFFF     0x420      $PAL from "),
        std::string("dry run: nothing written"), "Output    " + out + " exists; a real run replaces it\n"})
    EXPECT_NE(text.out.find(line), std::string::npos) << line << " in:\n" << text.out;
  const ProgramRun jsonRun = Cli({"rebuild", in, out, "--dry-run", "--json", "--yes"});
  EXPECT_EQ(jsonRun.status, 0) << jsonRun.err;
  // Without --logo and --palette, the image's own logo and palette are used, and the plan fits.
  EXPECT_EQ(ReportOf(jsonRun).at("rebuild").at("fits"), true) << jsonRun.out;
  EXPECT_FALSE(ReportOf(jsonRun).contains("written")) << "a dry run writes nothing";

  // Stopped before it had a plan: no plan is shown, the error says why.
  const ProgramRun stops = Cli({"rebuild", in, out, "--logo", logo, "--dry-run", "--json", "--yes"});
  EXPECT_EQ(stops.status, 1);
  EXPECT_EQ(stops.err, "Please select a palettte file!\n");
  const json stopped = ReportOf(stops);
  EXPECT_TRUE(stopped.at("rebuild").is_null()) << stops.out;
  EXPECT_TRUE(stopped.at("output_kept").is_null());
  // The message is the program text without its newline, and this error has no system reason, so
  // reason is null.
  EXPECT_EQ(stopped.at("error"), json({{"message", "Please select a palettte file!"}, {"reason", nullptr}}));
  EXPECT_EQ(ReadBytes(out), Bytes({'o', 'l', 'd'}));
  EXPECT_EQ(ReadBytes(in), image);
  // The folder holds the same four names, so the dry run made no file, not even a temporary one.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.rom", "logo.rle", "out.rom", "pal.pal"}));
}

// A real run's report: the plan it wrote, and the output as it now is on
// disk; or written false and why, the output left as it was.
TEST_F(TarnCli, RebuildJsonSaysWhatWasWritten) {
  // With --json, standard output carries only the report, so the completion text moves to standard
  // error.
  const ProgramRun written = Cli({"rebuild", in, out, "--json"});
  EXPECT_EQ(written.status, 0) << written.err;
  EXPECT_EQ(written.err, "Quobix ROM transfer complete !\n") << "standard output holds the report alone";
  const json report = ReportOf(written);
  const Bytes made = ReadBytes(out);
  EXPECT_EQ(report.at("written"), true);
  // The output member describes the file as it is on disk after the run: its path, its length and
  // the digest of the bytes read back.
  EXPECT_EQ(report.at("output"), json({{"path", out}, {"length", made.size()}, {"sha256", DigestOf(made)}}));
  EXPECT_EQ(report.at("rebuild").at("fits"), true);
  EXPECT_TRUE(report.at("error").is_null());

  // out now exists, so --no keeps it; the plan is still made, but nothing is written and the
  // status is 3.
  const ProgramRun declined =
      Cli({"rebuild", in, out, "--json", "--no", "--logo", logo, "--palette", palette});
  EXPECT_EQ(declined.status, 3);
  const json kept = ReportOf(declined);
  EXPECT_EQ(kept.at("written"), false);
  EXPECT_TRUE(kept.at("output").is_null());
  EXPECT_EQ(kept.at("output_kept"), msg::OutputKept(out));
  // A kept output is reported as the error too, with the same text as output_kept.
  EXPECT_EQ(kept.at("error").at("message"), msg::OutputKept(out));
  EXPECT_EQ(ReadBytes(out), made);

  // A logo file that does not exist stops the run with its open error before new.rom is created.
  const ProgramRun failed =
      Cli({"rebuild", in, dir / "new.rom", "--json", "--logo", dir / "none.rle", "--palette", palette});
  EXPECT_EQ(failed.status, 1);
  const json stopped = ReportOf(failed);
  EXPECT_EQ(stopped.at("written"), false);
  EXPECT_TRUE(stopped.at("rebuild").is_null());
  EXPECT_EQ(stopped.at("error").at("message"), msg::OpenError(dir / "none.rle"));
  EXPECT_FALSE(std::filesystem::exists(dir / "new.rom"));
}

// What a rebuild passes over gets a line of its own on standard error, after
// the texts the Windows program shows; the exit status stays the same.
TEST_F(TarnCli, WhatTheRebuildPassesOverIsSaid) {
  // Each case builds its own image with build, adds extra to the arguments, and expects status,
  // the exact standard-error text and one JSON notice.
  struct Case {
    const char* name;
    std::function<void(RomBuilder&)> build;
    std::vector<std::string> extra;
    int status;
    std::function<std::string()> err;
    json notice;  // in JSON: its kind and facts; its message is err's last line
  };
  // 0x40 bytes against a 0x30-byte $BMP block leaves the last 0x10 bytes out, as that case's
  // message states.
  RomBuilder longLogo(0x40);
  longLogo.Record(0, Signature::Bmp, 0x10);
  WriteBytes(dir / "long.rle", longLogo.bytes());
  const std::string longLogoPath = dir / "long.rle";
  // A 0x20-byte file with an $EMG record of size 0: only the header, a valid module for replacing
  // the kept-area $EMG.
  RomBuilder emg(0x20);
  emg.Record(0, Signature::Emg, 0);
  WriteBytes(dir / "emg.rle", emg.bytes());
  const std::string emgPath = dir / "emg.rle";
  const Case cases[] = {
      {"no records",
       [](RomBuilder&) {},
       {},
       0,
       [&] {
         return "tarn-cli: " + in +
                " holds no $IMG, $EMG, $BMP or $PAL record: nothing of it is collected.\n";
       },
       {{"kind", "no_records"}}},
      {"a kept-area record",
       [](RomBuilder& r) { r.Record(0x30100, Signature::Emg, 0); },
       {},
       0,
       [&] {
         // The kept area above 0x30000 is copied unchanged, and the record is also gathered into
         // the rebuilt area, giving 2 copies.
         return "tarn-cli: $EMG record at 0x30100 in " + in +
                " lies in the kept area and is also collected: the output holds 2 copies of it.\n";
       },
       {{"kind", "kept_record_collected"}, {"signature", "$EMG"}, {"offset", 0x30100}, {"copies", 2}}},
      {"a replaced kept-area record",
       [](RomBuilder& r) { r.Record(0x30100, Signature::Emg, 0); },
       {"--replace", "0x30100=" + emgPath},
       0,
       [&] {
         return "tarn-cli: $EMG record at 0x30100 in " + in + ", which " + emgPath +
                " replaces, lies in the kept area: it stays there, as the kept area is copied unchanged; "
                "only "
                "its copy in the rebuilt area is replaced.\n";
       },
       {{"kind", "replaced_record_stays"}, {"signature", "$EMG"}, {"offset", 0x30100}, {"file", emgPath}}},
      {"a removed kept-area record",
       [](RomBuilder& r) { r.Record(0x30100, Signature::Emg, 0); },
       {"--remove", "0x30100"},
       0,
       [&] {
         return "tarn-cli: $EMG record at 0x30100 in " + in +
                ", which --remove names, lies in the kept area: it stays there, as the kept area is copied "
                "unchanged; only its copy in the rebuilt area is left out.\n";
       },
       {{"kind", "removed_record_stays"}, {"signature", "$EMG"}, {"offset", 0x30100}}},
      {"the deciding $VER in the rebuilt area",
       [](RomBuilder& r) { r.Version(0x10, '3', '2', '4').Record(0x100, Signature::Img, 0); },
       {},
       0,
       [&] {
         // The image reads as old because 324 is below 325, but its $VER at 0x10 is cleared along
         // with the rebuilt area, so the output reads as new.
         return "tarn-cli: $VER record at 0x10 in " + in +
                " lies in the rebuilt area, which is cleared: the output reads as new format, not old; read "
                "it "
                "with --format old.\n";
       },
       {{"kind", "lost_version"}, {"offset", 0x10}, {"output_format", "new"}}},
      {"a logo longer than its block",
       [](RomBuilder& r) { r.Record(0x100, Signature::Img, 0); },
       {"--logo", longLogoPath, "--palette", palette},
       0,
       [&] {
         return "tarn-cli: " + longLogoPath +
                " is longer than its $BMP block (0x30 bytes in the new format): its last 0x10 bytes are left "
                "out.\n";
       },
       {{"kind", "bytes_left_out"},
        {"signature", "$BMP"},
        {"file", longLogoPath},
        {"size", 0x30},
        {"left_out", 0x10}}},
      {"blocks that do not fit",
       [](RomBuilder& r) { r.Record(0x100, Signature::Img, 0x2FF00).Record(0x30100, Signature::Pal, 0); },
       {},
       1,
       [&] {
         // Worked: the $IMG needs 0x2FF00 + 0x20 = 0x2FF20 and the palette 0x420, 0x30340 in all;
         // the 0x20 filler makes 0x30360, more than the 0x30000 available. The notice figures are
         // these same numbers.
         return std::string(msg::kTooLarge) +
                "\ntarn-cli: The blocks need 0x30340 bytes on 16-byte boundaries, and the $PAD filler 0x20 "
                "more; "
                "the rebuilt area below 0x30000 holds 0x30000.\n";
       },
       {{"kind", "does_not_fit"},
        {"needed_bytes", 0x30360},
        {"filler_bytes", 0x20},
        {"available_bytes", 0x30000}}},
  };
  // Each case writes over in and starts without out, so no case inherits an existing output, which
  // would add a question and status 3.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RomBuilder rom(0x40000);
    c.build(rom);
    WriteBytes(in, rom.bytes());
    std::filesystem::remove(out);
    // The dry run and the real run must give the same status and the same standard error.
    for (bool dryRun : {true, false}) {
      std::vector<std::string> args = {"rebuild", in, out};
      args.insert(args.end(), c.extra.begin(), c.extra.end());
      if (dryRun) args.push_back("--dry-run");
      const ProgramRun run = Cli(args);
      EXPECT_EQ(run.status, c.status) << run.err;
      EXPECT_EQ(run.err, c.err()) << (dryRun ? "dry run" : "");
      // The real run may have written out; without this removal, the JSON run would meet an
      // existing output and be kept with status 3.
      std::filesystem::remove(out);
      // The same notice in the JSON of either run, with the facts it names.
      args.push_back("--json");
      const ProgramRun jsonRun = Cli(args);
      EXPECT_EQ(jsonRun.status, c.status) << jsonRun.err;
      // The notice's message is the last "tarn-cli: " line without prefix or newline. For
      // "A\ntarn-cli: B\n", rfind lands on the second line, and the length drops the final '\n',
      // leaving "B". A one-line err is found at 0.
      const std::string err = c.err(), prefix = "tarn-cli: ";
      const size_t lastLine = err.rfind(prefix);
      json notice = c.notice;
      notice["message"] = err.substr(lastLine + prefix.size(), err.size() - lastLine - prefix.size() - 1);
      EXPECT_EQ(ReportOf(jsonRun).at("notices"), json::array({notice})) << (dryRun ? "dry run" : "");
      std::filesystem::remove(out);
    }
  }
}

// Each rebuild of a rebuild adds a copy of a kept-area record to the rebuilt
// area; the notice counts the copies the output holds, as its bytes show.
TEST_F(TarnCli, CopiesOfAKeptRecordAreCounted) {
  // A 0x30-byte $EMG at 0x30100 lies in the kept area, so every rebuild also gathers it into the
  // rebuilt area.
  RomBuilder rom(0x40000);
  rom.Record(0x30100, Signature::Emg, 0x30);
  WriteBytes(in, rom.bytes());
  const Bytes& bytes = rom.bytes();
  // The record's exact bytes, header included (kNewFormat.headerSize), are used to count copies in
  // each output.
  const Bytes block(bytes.begin() + 0x30100, bytes.begin() + 0x30100 + 0x30 + kNewFormat.headerSize);
  std::string from = in;
  // Each generation rebuilds the previous output, so generation g holds the kept original plus g
  // gathered copies: g + 1.
  for (int generation = 1; generation <= 3; ++generation) {
    SCOPED_TRACE(generation);
    const std::string to = dir / ("gen" + std::to_string(generation) + ".rom");
    const std::string notice = "tarn-cli: $EMG record at 0x30100 in " + from +
                               " lies in the kept area and is also collected: the output holds " +
                               std::to_string(generation + 1) + " copies of it.\n";
    EXPECT_EQ(Cli({"rebuild", from, to, "--dry-run"}).err, notice);
    const ProgramRun run = Cli({"rebuild", from, to});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, notice);
    const Bytes output = ReadBytes(to);
    int copies = 0;
    // The search resumes one byte after each match, so every occurrence of the block in the output
    // is counted.
    for (auto at = output.begin();
         (at = std::search(at, output.end(), block.begin(), block.end())) != output.end(); ++at)
      ++copies;
    EXPECT_EQ(copies, generation + 1);
    from = to;
  }
}

// A rebuild that does not fit: the dry run shows the blocks placed from the
// top down as far as the one that found no room.
TEST_F(TarnCli, DryRunShowsTheLayoutUpToTheBlockThatDidNotFit) {
  // A $IMG of 0x2FF00 plus header cannot fit with a palette in the 0x30000 rebuilt bytes.
  RomBuilder rom(0x40000);
  rom.Record(0x100, Signature::Img, 0x2FF00).Record(0x30100, Signature::Pal, 0);
  WriteBytes(in, rom.bytes());
  const ProgramRun run = Cli({"rebuild", in, out, "--dry-run"});
  EXPECT_EQ(run.status, 1);
  // Placement goes from the top down: the palette at 0x30100 goes first at 0x2FBE0, and the
  // 0x2FF20-byte $IMG then finds no room below it, so it has no offset.
  for (const char* line : {"  -           -           0x2FF20    $IMG from 0x100 (no room below 0x2FBE0)\n",
                           "  0x2FBE0     0x2FFFF     0x420      $PAL from 0x30100\n"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << " in:\n" << run.out;
  EXPECT_FALSE(std::filesystem::exists(out));

  const ProgramRun jsonRun = Cli({"rebuild", in, out, "--dry-run", "--json"});
  EXPECT_EQ(jsonRun.status, 1);
  const json plan = ReportOf(jsonRun).at("rebuild");
  // In hex, 197472 is 0x30360, 196608 is 0x30000, 196384 is 0x2FF20, 195552 is 0x2FBE0 and 196864
  // is 0x30100; the unplaced block's offset is null.
  EXPECT_EQ(plan, json::parse(R"({"fits": false, "needed_bytes": 197472, "filler_bytes": 32,
      "available_bytes": 196608, "blocks": [
        {"signature": "$IMG", "offset": null, "size": 196384, "from": {"image_offset": 256}},
        {"signature": "$PAL", "offset": 195552, "size": 1056, "from": {"image_offset": 196864}}],
      "removed": []})"));
}

// The dry run ends with the real run's exit status under the same answer,
// and shows the whole plan whatever the answer, saying what becomes of the output.
TEST_F(TarnCli, DryRunExitsAsTheRealRunWouldAndShowsThePlan) {
  // out exists from the start, so every dry run below must report what a real run would do with
  // it.
  WriteBytes(out, {'o', 'l', 'd'});
  const std::string kept = msg::OutputWouldBeKept(out);
  struct Case {
    std::vector<std::string> answer;
    int status;
    std::string output, outputKept;  // the text's Output line, and JSON's "output_kept" (empty: null)
  };
  // No answer behaves as --no because standard input is not a terminal; only --yes gives status 0.
  const Case cases[] = {
      {{"--no"}, 3, "keeps it: the answer to the question would be No", kept},
      {{}, 3, "keeps it: the answer to the question would be No", kept},
      {{"--yes"}, 0, "replaces it", ""},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"rebuild", in, out, "--dry-run", "--logo", logo, "--palette", palette};
    args.insert(args.end(), c.answer.begin(), c.answer.end());
    SCOPED_TRACE(testing::PrintToString(args));
    const ProgramRun dry = Cli(args);
    EXPECT_EQ(dry.status, c.status) << dry.err;
    for (const std::string& line : {"Output    " + out + " exists; a real run " + c.output + "\n",
                                    std::string("  0x2FBE0     0x2FFFF     0x420      $PAL from ")})
      EXPECT_NE(dry.out.find(line), std::string::npos) << line << " in:\n" << dry.out;
    // The would-be-kept line goes to standard error exactly when the status is 3.
    EXPECT_EQ(dry.err.find("tarn-cli: " + kept + "\n") != std::string::npos, c.status == 3) << dry.err;
    args.push_back("--json");
    const ProgramRun jsonRun = Cli(args);
    EXPECT_EQ(jsonRun.status, c.status) << jsonRun.err;
    const json report = ReportOf(jsonRun);
    EXPECT_EQ(report.at("rebuild").at("fits"), true) << jsonRun.out;
    EXPECT_EQ(Where(report.at("rebuild").at("blocks"), "from", {{"file", palette}}).size(), 1u)
        << jsonRun.out;
    // An empty outputKept in a case stands for a null output_kept in the report.
    EXPECT_EQ(report.at("output_kept"), c.outputKept.empty() ? json() : json(c.outputKept));
    EXPECT_EQ(ReadBytes(out), Bytes({'o', 'l', 'd'}));
  }
}

// An old-format image whose $VER goes with the rebuilt area: its output is
// read right only with the format given.
TEST_F(TarnCli, FormatGivenOverridesTheVersionRule) {
  // Version 324 makes the image old format: 21-byte headers, so the $IMG built with 0x100 is 0x115
  // long.
  RomBuilder rom(0x40000);
  rom.Version(0x10, '3', '2', '4').Record(0x100, Signature::Img, 0x100);
  WriteBytes(in, rom.bytes());
  // The rebuild clears the $VER at 0x10, so its output has no version record and is read by
  // default as new format.
  ASSERT_EQ(Cli({"rebuild", in, out}).status, 0);
  const ProgramRun found = Cli({"extract", out, dir / "found", "--json"});
  // Read as new, the same bytes give 0x100 + 0x20 = 0x120 instead of 0x115.
  EXPECT_EQ(ReportOf(found).at("records").at(0).at("size"), 0x120) << "read as new\n" << found.out;
  const ProgramRun given = Cli({"extract", out, dir / "given", "--json", "--format", "old"});
  EXPECT_EQ(ReportOf(given).at("records").at(0).at("size"), 0x115) << "as it was\n" << given.out;

  const ProgramRun info = Cli({"info", out, "--format", "old"});
  EXPECT_EQ(info.status, 0);
  EXPECT_NE(
      info.out.find("Format    old: 21-byte headers, 0x410-byte palettes; as given (--format old), where "
                    "the image reads as new: no $VER record\n"),
      std::string::npos)
      << info.out;
  EXPECT_EQ(ReportOf(Cli({"info", out, "--format", "old", "--json"})).at("format_given"), true);
  // Rebuilding the output with --format old cuts the blocks at their true sizes, so the result
  // matches out byte for byte.
  const ProgramRun again = Cli({"rebuild", out, dir / "again.rom", "--format", "old"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(ReadBytes(dir / "again.rom"), ReadBytes(out))
      << "the blocks cut with the sizes they were made with";
  // An unknown format value is a usage error for all three commands, reported before anything
  // else.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"info", in}, {"extract", in, dir / "x"}, {"rebuild", in, dir / "x"}}) {
    std::vector<std::string> bad = args;
    bad.insert(bad.end(), {"--format", "newer"});
    const ProgramRun run = Cli(bad);
    EXPECT_EQ(run.status, 2) << args[0];
    EXPECT_EQ(run.err.rfind("tarn-cli: --format takes old or new, not 'newer'\n", 0), 0u) << run.err;
  }
}

// Another program that reads the image the same way does not keep a run
// out; one that holds it alone, or a run that would write it, is kept out.
TEST_F(TarnCli, ReadersShareTheirInputsAndKeepWritersOut) {
  // The reader allows other readers but keeps out writers; the runs that only read the input must
  // still succeed.
  CFile reader;
  ASSERT_TRUE(reader.Open(in.c_str(), CFile::modeRead | CFile::shareDenyWrite));
  const ProgramRun info = Cli({"info", in});
  EXPECT_EQ(info.status, 0) << info.err;
  const ProgramRun rebuild = Cli({"rebuild", in, out, "--logo", logo, "--palette", palette});
  EXPECT_EQ(rebuild.status, 0) << rebuild.err;
  // This run would write to in while the reader holds it, so it fails with the open error and the
  // in-use reason.
  const ProgramRun writer = Cli({"rebuild", out, in, "--yes"});
  EXPECT_EQ(writer.status, 1);
  EXPECT_EQ(writer.err, "Open " + in + " Error!\ntarn-cli: " + in + ": " + kFileInUse + "\n");
  reader.Close();

  // The test expects this plain modeRead open to keep out even a reading run: info then fails with
  // status 1.
  CFile holder;
  ASSERT_TRUE(holder.Open(in.c_str(), CFile::modeRead));
  const ProgramRun held = Cli({"info", in});
  EXPECT_EQ(held.status, 1);
  EXPECT_NE(held.err.find(kFileInUse), std::string::npos) << held.err;
  holder.Close();
  // None of the runs changed the input.
  EXPECT_EQ(ReadBytes(in), image);
}

// Extracted files must feed back into rebuild and give the same output as the image's own records.
TEST_F(TarnCli, ExtractedFilesServeAsTheRebuildsFiles) {
  const ProgramRun run = Cli({"extract", in, dir / "x", "--json"});
  EXPECT_EQ(run.status, 0) << run.err;
  const std::string bmp = dir / "x/00000200-BMP.rle", pal = dir / "x/00000300-PAL.pal";
  const json records = ReportOf(run).at("records");
  // The three records are $IMG, $BMP and $PAL, and the $PAL is third; its 0x420 size is the
  // new-format palette.
  ASSERT_EQ(records.size(), 3u) << run.out;
  EXPECT_EQ(records.at(2), json({{"signature", "$PAL"},
                                 {"offset", 0x300},
                                 {"size", 0x420},
                                 {"file", pal},
                                 {"sha256", DigestOf(ReadBytes(pal))}}));
  for (const json& r : records)
    EXPECT_EQ(r.at("sha256"), DigestOf(ReadBytes(r.at("file")))) << "each file's own digest: " << r;
  ASSERT_EQ(Cli({"rebuild", in, out, "--logo", bmp, "--palette", pal}).status, 0);
  ASSERT_EQ(Cli({"rebuild", in, dir / "own.rom"}).status, 0);
  EXPECT_EQ(ReadBytes(out), ReadBytes(dir / "own.rom")) << "the image's own logo and palette, through files";

  // A second extract into the same folder finds its files there and writes nothing.
  const ProgramRun again = Cli({"extract", in, dir / "x"});
  EXPECT_EQ(again.status, 1);
  EXPECT_NE(again.err.find(" exists; nothing was written."), std::string::npos) << again.err;
  // The nested folders a/b do not exist before this run.
  const ProgramRun nested = Cli({"extract", in, dir / "a/b/c"});
  EXPECT_EQ(nested.status, 0) << "the folder is made with its parents: " << nested.err;
  EXPECT_EQ(ReadBytes(dir / "a/b/c/00000300-PAL.pal"), ReadBytes(pal));
}

// Whatever ends a --json run, from a failed open to a usage error, standard output holds one
// report whose error names the cause.
TEST_F(TarnCli, JsonIsOneObjectWithItsErrorWhateverStopsTheRun) {
  WriteBytes(dir / "short.rom", Bytes(0x100, 0));
  ASSERT_EQ(Cli({"extract", in, dir / "x"}).status, 0);
  RomBuilder tooLarge(0x40000);
  tooLarge.Record(0x100, Signature::Img, 0x30000);
  WriteBytes(dir / "large.rom", tooLarge.bytes());
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;                    // the error's
    std::function<void(const json&)> more;  // what else the report holds
  };
  const std::string none = dir / "none.rom";
  // Usage and early errors leave only two members in the report.
  auto only = [](const json& report) {
    EXPECT_EQ(report.size(), 2u) << "schema and error alone: " << report;
  };
  // A missing file, an image too short, an existing extract target, a group too large to place at
  // all, and four usage errors.
  const std::vector<Case> cases = {
      {{"info", none, "--json"},
       1,
       msg::OpenError(none),
       [&](const json& report) {
         // The reason begins with the path and then gives the system's own words, which are not
         // compared.
         EXPECT_EQ(report.at("error").at("reason").get<std::string>().rfind(none + ": ", 0), 0u) << report;
       }},
      {{"info", dir / "short.rom", "--json"},
       1,
       dir / "short.rom" + " is 0x100 bytes long; a ROM image holds at least 0x30000 bytes.",
       only},
      {{"extract", in, dir / "x", "--json"},
       1,
       dir / "x/00000100-IMG.rle" + " exists; nothing was written.",
       [](const json& report) { EXPECT_EQ(report.at("records"), json::array()); }},
      // A group too large to keep leaves no blocks to show, only the figures.
      {{"rebuild", dir / "large.rom", out, "--dry-run", "--json"},
       1,
       msg::WithoutAbortLine(msg::kTooLarge),
       [](const json& report) {
         // The $IMG of 0x30000 plus header already exceeds the 0x30000 available, so no block is
         // placed and the blocks list is empty.
         const json& plan = report.at("rebuild");
         EXPECT_EQ(plan.at("fits"), false);
         EXPECT_GT(plan.at("needed_bytes"), plan.at("available_bytes"));
         EXPECT_EQ(plan.at("blocks"), json::array());
         EXPECT_EQ(report.at("notices").at(0).at("kind"), "does_not_fit");
       }},
      {{"info", in, in, "--json"}, 2, "info takes exactly one IMAGE", only},
      {{"extract", in, "--json"}, 2, "extract takes IMAGE and DIR", only},
      {{"--json"}, 2, "unknown command '--json'", only},
      {{"frobnicate", in, "--json"}, 2, "unknown command 'frobnicate'", only},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ProgramRun run = Cli(c.args);
    EXPECT_EQ(run.status, c.status) << run.err;
    const json report = ReportOf(run);
    EXPECT_EQ(report.at("error").at("message"), c.message) << run.out;
    c.more(report);
    // The abort text never reaches standard output, not even in a JSON run.
    EXPECT_EQ(run.out.find("Transfer Abort"), std::string::npos) << run.out;
  }
  EXPECT_TRUE(ReportOf(Cli({"info", in, "--json"})).at("error").is_null()) << "null on success";
  // For an image that does not fit, info shows the too-large text as a layout line, without the
  // abort line.
  const ProgramRun large = Cli({"info", dir / "large.rom"});
  EXPECT_NE(large.out.find("  does not fit: This new ROM file is larger then 256k!\n"), std::string::npos)
      << large.out;
  EXPECT_EQ(large.out.find("Transfer Abort"), std::string::npos) << large.out;
}

// The boot record case bytes follow a pattern: signature, two bytes, divisor code, a zero, then a
// checksum.
TEST_F(TarnCli, InfoShowsTheBootRecordAndWhetherItsChecksumHolds) {
  struct Case {
    const char* name;
    std::vector<uint8_t> kvt;  // the first bytes at 0x30000
    std::string text;
    json bootRecord;
  };
  const std::vector<Case> cases = {
      {"none", {}, "Boot      no $KVT record at 0x30000\n", nullptr},
      {"right",
       {'$', 'K', 'V', 'T', 0x10, 0x20, 3, 0, uint8_t(-(0x24 + 0x4B + 0x56 + 0x54 + 0x10 + 0x20 + 3))},
       "Boot      $KVT at 0x30000: divisor code 3, checksum right\n",
       {{"offset", 0x30000}, {"divisor", 3}, {"checksum_ok", true}}},
      {"wrong",
       {'$', 'K', 'V', 'T', 0x10, 0x20, 5, 0, 0x11},
       "Boot      $KVT at 0x30000: divisor code 5, checksum wrong\n",
       {{"offset", 0x30000}, {"divisor", 5}, {"checksum_ok", false}}},
  };
  for (const Case& c : cases) {
    Bytes bytes = image;
    // Clears the fixture's $KVT first; the "none" case then has no record, and the shorter cases
    // leave zeros after their bytes.
    std::fill(bytes.begin() + 0x30000, bytes.begin() + 0x30010, 0);
    std::copy(c.kvt.begin(), c.kvt.end(), bytes.begin() + 0x30000);
    WriteBytes(in, bytes);
    const ProgramRun text = Cli({"info", in});
    EXPECT_NE(text.out.find(c.text), std::string::npos) << c.name << "\n" << text.out;
    const ProgramRun jsonRun = Cli({"info", in, "--json"});
    EXPECT_EQ(ReportOf(jsonRun).at("boot_record"), c.bootRecord) << c.name;
  }
  // What --dram-divisor writes, info reads back.
  ASSERT_EQ(Cli({"rebuild", in, out, "--dram-divisor", "6"}).status, 0);
  EXPECT_NE(Cli({"info", out}).out.find("divisor code 6, checksum right\n"), std::string::npos);
}

// A request that cannot be carried out stops the run before anything is
// written, in the dry run as in the real one, whether or not the output exists.
TEST_F(TarnCli, RequestsThatCannotBeCarriedOutFail) {
  // The module is a valid $IMG, while two.bin holds only two bytes, so the second --module is
  // rejected even after a good one.
  RomBuilder module(0x40), twoBytes(0x2);
  module.Record(0, Signature::Img, 0x10);
  WriteBytes(dir / "module.rle", module.bytes());
  WriteBytes(dir / "two.bin", {'M', 'Z'});
  const std::string goodModule = dir / "module.rle", twoBytesFile = dir / "two.bin";
  // noboot.rom has nothing at 0x30000; short.rom is 0x3F000 long, so the $KVT at 0x2F000, 0x10000
  // below its end, falls in the rebuilt area.
  RomBuilder noBootRecord(0x40000), shortImage(0x3F000);
  noBootRecord.Record(0x100, Signature::Img, 0x10);
  shortImage.Record(0x100, Signature::Img, 0x10).Raw(0x2F000, "$KVT");
  WriteBytes(dir / "noboot.rom", noBootRecord.bytes());
  WriteBytes(dir / "short.rom", shortImage.bytes());
  const std::string noBoot = dir / "noboot.rom", shortRom = dir / "short.rom";
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {"a logo as module",
       {in, out, "--module", logo},
       logo + " begins with $BMP, not with an $IMG record: it is not a module, and nothing was written."},
      {"a module after one that is",
       {in, out, "--module", goodModule, "--module", twoBytesFile},
       twoBytesFile + " begins with the bytes 4D 5A, not with an $IMG record: it is not a module, and "
                      "nothing was written."},
      {"an empty file",
       {in, out, "--module", dir / "empty.rle"},
       (dir / "empty.rle") +
           " begins with no bytes, not with an $IMG record: it is not a module, and nothing was written."},
      {"no boot record",
       {noBoot, out, "--dram-divisor", "2"},
       "--dram-divisor cannot be carried out: " + noBoot +
           " has no $KVT boot record at 0x30000 (64 KiB below its end), and nothing was written."},
      {"a boot record in the rebuilt area",
       {shortRom, out, "--dram-divisor", "2"},
       "--dram-divisor cannot be carried out: the $KVT boot record of " + shortRom +
           " at 0x2F000 lies in the rebuilt area of this 0x3F000-byte image, which is cleared; nothing was "
           "written."},
  };
  // The empty module must exist before the runs, so that its failure is the "no bytes" text and
  // not an open error.
  WriteBytes(dir / "empty.rle", {});
  // Every case is tried as a real run and as a dry run, each with and without an existing output;
  // all must fail the same way.
  for (const Case& c : cases) {
    for (bool dryRun : {false, true}) {
      for (bool existing : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (dryRun ? " dry run" : "") + (existing ? " existing" : " new"));
        std::filesystem::remove(out);
        if (existing) WriteBytes(out, {'o', 'l', 'd'});
        // Taken before the run, so the test can show the failed run created and removed nothing in
        // the folder.
        const auto before = dir.Names();
        std::vector<std::string> args = {"rebuild"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // --yes removes the replace question, so the only text on standard error is the refusal
        // itself.
        args.push_back("--yes");
        if (dryRun) args.push_back("--dry-run");
        const ProgramRun run = Cli(args);
        EXPECT_EQ(run.status, 1);
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.err, "tarn-cli: " + c.err + "\n");
        EXPECT_EQ(dir.Names(), before);
        if (existing) {
          EXPECT_EQ(ReadBytes(out), Bytes({'o', 'l', 'd'}));
        }
      }
    }
  }
}

// An image shorter than 0x30000 is refused with its length and no abort text; a 0x30000-byte one
// has nothing above the rebuilt area.
TEST_F(TarnCli, InfoSpeaksForShortAndMinimalImages) {
  WriteBytes(dir / "short.rom", Bytes(0x100, 0));
  const ProgramRun shortImage = Cli({"info", dir / "short.rom"});
  EXPECT_EQ(shortImage.status, 1);
  EXPECT_EQ(shortImage.err.find("Transfer Abort"), std::string::npos) << shortImage.err;
  EXPECT_NE(shortImage.err.find("0x100 bytes long"), std::string::npos) << shortImage.err;
  const ProgramRun shortExtract = Cli({"extract", dir / "short.rom", dir / "x"});
  EXPECT_EQ(shortExtract.status, 1);
  // extract refuses the short image with the same words, before making its target folder.
  EXPECT_EQ(shortExtract.err, shortImage.err);
  EXPECT_FALSE(std::filesystem::exists(dir / "x"));

  WriteBytes(dir / "min.rom", Bytes(0x30000, 0));
  const ProgramRun minimal = Cli({"info", dir / "min.rom"});
  EXPECT_EQ(minimal.status, 0);
  // At exactly 0x30000 bytes nothing lies above the rebuilt area, so info prints no kept-area row.
  EXPECT_EQ(minimal.out.find("kept area"), std::string::npos) << "no kept area, no row for one:\n"
                                                              << minimal.out;
}

#ifndef _WIN32
// Each line on standard error is one of the Windows program's texts or
// begins with "tarn-cli: ", and a name with a newline in it stays on its line.
TEST_F(TarnCli, EveryLineOnStandardErrorIsOneWholeMessage) {
  // A folder whose name holds a newline; any message that names it must not break its line.
  const std::string odd = dir / "odd\nname";
  std::filesystem::create_directory(odd);
  WriteBytes(odd + "/m.rle", {'M', 'Z'});
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  // Each case names the odd folder in a path, as an input, an output, a module, a replacement or
  // an info target, plus one remove failure and a diff usage error.
  const Case cases[] = {
      {{"rebuild", odd + "/none.rom", out}, 1},
      {{"rebuild", in, odd + "/missing/out.rom"}, 1},
      {{"rebuild", in, out, "--module", odd + "/m.rle"}, 1},
      {{"rebuild", in, out, "--remove", "0x110", "--dry-run"}, 1},
      {{"rebuild", in, out, "--replace", "0x100=" + odd + "/m.rle"}, 1},
      {{"info", odd + "/m.rle"}, 1},
      {{"extract", odd + "/none.rom", dir / "x"}, 1},
      {{"diff", in, odd + "/m.rle"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    const ProgramRun run = Cli(c.args);
    EXPECT_EQ(run.status, c.status);
    std::istringstream lines(run.err);
    int count = 0;
    // getline splits standard error on newlines, so a raw newline from the odd name would show up
    // as a line that fails this test.
    for (std::string line; std::getline(lines, line); ++count)
      EXPECT_TRUE(line.rfind("tarn-cli: ", 0) == 0 || msg::IsProgramText(line)) << line;
    EXPECT_GT(count, 0);
    // The raw odd name must never appear; it is written only in escaped form.
    EXPECT_EQ(run.err.find(odd), std::string::npos) << "the odd name unescaped in:\n" << run.err;
  }
}

TEST_F(TarnCli, ReportsAreSafeWhateverTheBytes) {
  // The name holds a byte that is not UTF-8 and an escape sequence; the version digits hold such
  // bytes too.
  const std::string odd = dir / "odd\xFF\x1B[2J.rom";
  RomBuilder rom(0x30000);
  rom.Version(0x10, '\xFF', '\x1B', '\x80');
  WriteBytes(odd, rom.bytes());
  const ProgramRun jsonRun = Cli({"info", odd, "--json"});
  EXPECT_EQ(jsonRun.status, 0) << jsonRun.err;
  // The JSON report must hold only valid UTF-8, with no raw escape byte.
  EXPECT_EQ(jsonRun.out.find('\x1B'), std::string::npos);
  EXPECT_EQ(jsonRun.out.find('\xFF'), std::string::npos) << "no byte that is not UTF-8";
  EXPECT_NE(jsonRun.out.find("\"image_bytes\": \""), std::string::npos) << jsonRun.out;
  // Version digits that are not text are given as hex: ff1b80 for the three bytes above.
  EXPECT_NE(jsonRun.out.find("\"digits_bytes\": \"ff1b80\""), std::string::npos) << jsonRun.out;
  const ProgramRun text = Cli({"info", odd});
  EXPECT_EQ(text.out.find('\x1B'), std::string::npos);
  // In the text output the escape byte is written as \x1B, while the 0xFF byte stays as it was.
  EXPECT_NE(text.out.find("odd\xFF\\x1B[2J.rom"), std::string::npos) << text.out;
  // The system's reason names the path too.
  const std::string missing = dir / "nope\x1B[2J.rom";
  // The input is missing, so the failure reason names the path; that path must be escaped too.
  const ProgramRun reason = Cli({"rebuild", missing, out, "--no"});
  EXPECT_EQ(reason.status, 1);
  EXPECT_EQ(reason.err.find('\x1B'), std::string::npos) << reason.err;
  EXPECT_NE(reason.err.find("tarn-cli: " + (dir / "nope\\x1B[2J.rom") + ": "), std::string::npos)
      << reason.err;
}

// /dev/full fails every write, so each command, text or JSON, real or dry run, must end with
// status 1 when its output cannot be written.
TEST_F(TarnCli, AReportThatCannotBeWrittenFails) {
  const std::string cli = TARN_CLI;
  for (const std::string& command :
       {cli + " info " + in + " >/dev/full", cli + " info " + in + " --json >/dev/full",
        cli + " rebuild " + in + " " + out + " --yes >/dev/full",
        cli + " extract " + in + " " + (dir / "x") + " >/dev/full",
        cli + " rebuild " + in + " " + out + " --dry-run --yes >/dev/full"}) {
    // The shell does the redirection to /dev/full, so the program is run through sh -c.
    const ProgramRun run = RunProgram("/bin/sh", {"-c", command});
    EXPECT_EQ(run.status, 1) << command << "\n" << run.err;
  }
}
#endif

// Every member a report can hold, and every kind of notice, is described in
// the manual page.
TEST_F(TarnCli, EveryJsonMemberIsInTheManualPage) {
  // The manual page source must describe every JSON member and notice kind that these runs
  // produce.
  std::ifstream page(std::string(TARN_SOURCE_DIR) + "/cli/tarn-cli.1.in");
  const std::string manual{std::istreambuf_iterator<char>(page), std::istreambuf_iterator<char>()};
  ASSERT_FALSE(manual.empty());
  // A 324 image with a kept-area $EMG and a $KVT yields notices and a lost version, so most report
  // members appear.
  RomBuilder rom(0x40000);
  rom.Version(0x10, '3', '2', '4')
      .Record(0x100, Signature::Img, 0x40)
      .Record(0x200, Signature::Bmp, 0x20)
      .Record(0x300, Signature::Pal, 0)
      .Record(0x30100, Signature::Emg, 0)
      .Raw(0x30000, "$KVT");
  WriteBytes(in, rom.bytes());
  // out becomes the rebuilt image that diff and the existing-output runs below need.
  ASSERT_EQ(Cli({"rebuild", in, out}).status, 0);
  const std::vector<std::vector<std::string>> runs = {
      {"info", in, "--json"},
      {"info", dir / "none.rom", "--json"},
      {"extract", in, dir / "x", "--json"},
      {"diff", in, out, "--json"},
      {"rebuild", in, dir / "new.rom", "--json", "--remove", "0x30100"},
      {"rebuild", in, out, "--json", "--dry-run", "--no", "--logo", logo, "--palette", palette},
      {"rebuild", in, out, "--json", "--dry-run", "--yes", "--replace",
       "0x30100=" + dir / "x/00030100-EMG.rle"},
  };
  std::set<std::string> members, kinds;
  // Walks the whole report: arrays are descended element by element, and every object member name
  // is recorded.
  std::function<void(const json&)> collect = [&](const json& value) {
    if (value.is_array())
      for (const json& e : value) collect(e);
    if (!value.is_object()) return;
    // An object holding both kind and message is a notice, and its kind must be listed in the
    // manual.
    if (value.contains("kind") && value.contains("message")) kinds.insert(value.at("kind"));
    for (const auto& [name, member] : value.items()) {
      members.insert(name);
      collect(member);
    }
  };
  for (const auto& args : runs) collect(ReportOf(Cli(args)));
  for (const std::string& name : members)
    EXPECT_NE(manual.find("\\(dq" + name + "\\(dq"), std::string::npos) << "member " << name;
  // Guards against passing with no notice kinds collected at all.
  EXPECT_FALSE(kinds.empty());
  for (const std::string& kind : kinds)
    EXPECT_NE(manual.find(".B " + kind + "\n"), std::string::npos) << "notice kind " << kind;
}

}  // namespace
}  // namespace tarn::test
