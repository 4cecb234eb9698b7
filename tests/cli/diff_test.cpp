#include <gtest/gtest.h>

#include "image/digest.h"
#include "tests/cli/run_program.h"
#include "tests/image/test_files.h"

namespace tarn::test {
namespace {

ProgramRun Cli(const std::vector<std::string>& args) { return RunProgram(TARN_CLI, args); }

std::string DigestOf(const Bytes& bytes, size_t offset, size_t size) {
  Sha256 sha;
  sha.Update(bytes.data() + offset, size);
  return HexOf(sha.Finish());
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct TarnDiff : testing::Test {
  TarnDiff() {
    RomBuilder rom(0x40000);
    rom.Version(0x10, '3', '2', '6')
        .Record(0x100, Signature::Img, 0x40)
        .Record(0x200, Signature::Bmp, 0x20)
        .Record(0x300, Signature::Pal, 0)
        .Record(0x31000, Signature::Emg, 0x10);
    image = rom.bytes();
    WriteBytes(a, image);
  }
  TempDir dir;
  std::string a = dir / "a.rom", b = dir / "b.rom";
  Bytes image;
};

TEST_F(TarnDiff, IdenticalImagesAreSameInEveryRecordAndExitZero) {
  WriteBytes(b, image);
  const ProgramRun text = Cli({"diff", a, b});
  EXPECT_EQ(text.status, 0) << text.err;
  EXPECT_EQ(text.out,
            "A         " + a + ": 0x40000 bytes, new format; $VER at 0x10 states 326 (326 >= 325)\n" +
                "B         " + b + ": 0x40000 bytes, new format; $VER at 0x10 states 326 (326 >= 325)\n" +
                "Kept area identical from 0x30000 to 0x3FFFF\n"
                "Summary   4 same, 0 changed, 0 moved, 0 only in A, 0 only in B; the files are identical\n");
  const ProgramRun json = Cli({"diff", a, b, "--json"});
  EXPECT_EQ(json.status, 0) << json.err;
  const std::string img = DigestOf(image, 0x100, 0x60);
  EXPECT_TRUE(Has(json.out,
                  "    {\"status\": \"same\", \"signature\": \"$IMG\", \"offset_a\": 256, \"offset_b\": 256, "
                  "\"size_a\": 96, \"size_b\": 96, \"sha256_a\": \"" +
                      img + "\", \"sha256_b\": \"" + img + "\"},\n"))
      << json.out;
  EXPECT_TRUE(Has(json.out,
                  "  \"kept_area\": {\"identical\": true, \"differing_bytes\": 0, \"ranges\": [], "
                  "\"more_ranges\": 0},\n  \"identical\": true,\n"))
      << json.out;
  EXPECT_TRUE(Has(json.out, "}, \"error\": null}\n")) << json.out;

  Bytes changed = image;
  changed[0x100 + 0x5F] ^= 1;  // the last byte of the $IMG block
  WriteBytes(b, changed);
  const ProgramRun one = Cli({"diff", a, b});
  EXPECT_EQ(one.status, 1);
  EXPECT_TRUE(Has(one.out, "changed   $IMG at 0x100: 0x60 bytes in A, 0x60 in B, other bytes\n")) << one.out;
  EXPECT_TRUE(Has(one.out, "Summary   3 same, 1 changed, 0 moved")) << one.out;
}

TEST_F(TarnDiff, AnImageAndItsRebuildDifferAsThePlanPlacesTheBlocks) {
  ASSERT_EQ(Cli({"rebuild", a, b}).status, 0);
  const ProgramRun text = Cli({"diff", a, b});
  EXPECT_EQ(text.status, 1) << text.err;
  // Packed downward from 0x30000 in collection order: $IMG, $EMG, then the logo and palette.
  for (const char* line : {
           "moved     $IMG from 0x100 in A to 0x2FB10 in B, 0x60 bytes\n",
           "moved     $BMP from 0x200 in A to 0x2FBA0 in B, 0x40 bytes\n",
           "moved     $PAL from 0x300 in A to 0x2FBE0 in B, 0x420 bytes\n",
           "moved     $EMG from 0x31000 in A to 0x2FB70 in B, 0x30 bytes\n",  // and still in the kept area
           "Kept area identical from 0x30000 to 0x3FFFF\n",
           "Summary   1 same, 0 changed, 4 moved, 0 only in A, 0 only in B; the files differ\n",
       })
    EXPECT_TRUE(Has(text.out, line)) << line << "in:\n" << text.out;
  EXPECT_EQ(ReadBytes(a), image);
}

TEST_F(TarnDiff, OtherLengthsFormatsAndBytesAreEachShown) {
  RomBuilder other(0x50000);
  other
      .Version(0x10, '3', '2', '4')            // old format: 21-byte headers
      .Record(0x100, Signature::Img, 0x40)     // same offset, other cut: changed
      .Record(0x400, Signature::Bmp, 0x20)     // not in A
      .Record(0x31000, Signature::Emg, 0x10);  // the same bytes, but cut shorter: changed
  Bytes bytes = other.bytes();
  std::copy(image.begin() + 0x200, image.begin() + 0x240, bytes.begin() + 0x200);  // A's $BMP, same place
  for (uint32_t i = 0; i < 70; ++i) bytes[0x32000 + 2 * i] = 0xEE;                 // 70 ranges of one byte
  bytes[0x33000] = bytes[0x33001] = 0xEE;                                          // merged into one
  WriteBytes(b, bytes);
  const ProgramRun text = Cli({"diff", a, b});
  EXPECT_EQ(text.status, 1) << text.err;
  for (const char* line : {
           "B         ",
           ": 0x50000 bytes, old format; $VER at 0x10 states 324 (324 < 325)\n",
           "changed   $IMG at 0x100: 0x60 bytes in A, 0x55 in B, other bytes\n",
           "only_b    $BMP at 0x400, 0x35 bytes\n",
           "only_a    $PAL at 0x300, 0x420 bytes\n",
           "changed   $EMG at 0x31000: 0x30 bytes in A, 0x25 in B, other bytes\n",
           "Kept area 0x48 bytes differ from 0x30000 to 0x3FFFF in 71 ranges: 0x32000-0x32000 "
           "0x32002-0x32002 ",
           " and 7 more\n",
       })
    EXPECT_TRUE(Has(text.out, line)) << line << "in:\n" << text.out;
  const ProgramRun json = Cli({"diff", a, b, "--json"});
  EXPECT_EQ(json.status, 1);
  EXPECT_TRUE(Has(json.out, "\"status\": \"changed\", \"signature\": \"$BMP\""))
      << "old-format cut: 0x35 bytes";
  EXPECT_TRUE(Has(json.out,
                  "{\"status\": \"only_a\", \"signature\": \"$PAL\", \"offset_a\": 768, \"offset_b\": "
                  "null, \"size_a\": 1056, \"size_b\": null, \"sha256_a\": \""))
      << json.out;
  EXPECT_TRUE(Has(json.out, "\"differing_bytes\": 72, \"ranges\": [{\"start\": 204800, \"end\": 204800}, "))
      << json.out;
  EXPECT_TRUE(Has(json.out, "\"more_ranges\": 7},\n  \"identical\": false,\n")) << json.out;
}

// An old-format image whose $VER went with the rebuilt area reads as new:
// only with the format given do its blocks match the input's.
TEST_F(TarnDiff, FormatGivenCutsBothImagesAsTold) {
  RomBuilder rom(0x40000);
  rom.Version(0x10, '3', '2', '4').Record(0x100, Signature::Img, 0x100);
  WriteBytes(a, rom.bytes());
  ASSERT_EQ(Cli({"rebuild", a, b}).status, 0);

  const ProgramRun found = Cli({"diff", a, b, "--json"});
  EXPECT_EQ(found.status, 1);
  EXPECT_TRUE(Has(found.out, "\"status\": \"only_b\", \"signature\": \"$IMG\"")) << found.out;
  const ProgramRun given = Cli({"diff", a, b, "--json", "--format", "old"});
  EXPECT_EQ(given.status, 1) << given.err;
  EXPECT_TRUE(Has(given.out, "\"status\": \"moved\", \"signature\": \"$IMG\"")) << given.out;
  EXPECT_TRUE(Has(given.out, "\"size_a\": 277, \"size_b\": 277")) << "0x115: the old cut\n" << given.out;
  EXPECT_FALSE(Has(given.out, "only_")) << given.out;
  EXPECT_TRUE(Has(given.out, "\"format\": \"old\", \"format_given\": true")) << given.out;
  EXPECT_TRUE(Has(Cli({"diff", a, b, "--format", "old"}).out, "as given (--format old)"));

  const ProgramRun bad = Cli({"diff", a, b, "--format", "newer"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_EQ(bad.err.rfind("tarn-cli: --format takes old or new, not 'newer'\n", 0), 0u) << bad.err;
}

TEST_F(TarnDiff, AnImageThatCannotBeReadIsTroubleWithStatusTwo) {
  const ProgramRun missing = Cli({"diff", a, dir / "none.rom", "--json"});
  EXPECT_EQ(missing.status, 2);
  EXPECT_TRUE(Has(missing.out, "{\"error\": {\"message\": \"Open ")) << missing.out;
  EXPECT_TRUE(Has(missing.err, "Error!\n")) << missing.err;
  WriteBytes(b, Bytes(0x100, 0));
  EXPECT_EQ(Cli({"diff", a, b}).status, 2) << "too short to be an image";
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"diff", a}, {"diff", a, b, a}, {"diff", a, b, "-x"}})
    EXPECT_EQ(Cli(args).status, 2) << testing::PrintToString(args);
  const ProgramRun help = Cli({"diff", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(Has(help.out, "exit status: 0 the files are identical, 1 they differ, 2 usage error"))
      << help.out;
}

}  // namespace
}  // namespace tarn::test
