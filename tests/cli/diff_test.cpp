/*
 * Tests the diff subcommand by running tarn-cli as a separate process on pairs of images written
 * into a temporary folder, then checking the text lines it prints and the JSON report it gives
 * with --json. The TarnDiff fixture writes image A once; each test writes B, either as A's bytes
 * changed in place or as an image built on its own. RecordOf, Differences and Area build or pick
 * out the JSON objects the checks compare. The kPairs table drives one test that runs each case
 * under both header formats. Exit status 0 means identical, 1 means the images differ, and 2 means
 * a read or usage error.
 */
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "image/digest.h"
#include "image/messages.h"
#include "tests/cli/json_report.h"
#include "tests/cli/run_program.h"
#include "tests/image/test_files.h"

namespace tarn::test {
namespace {

ProgramRun Cli(const std::vector<std::string>& args) { return RunProgram(TARN_CLI, args); }

// Text checks look for whole lines anywhere in the output, so the order in which diff prints its
// lines is not tested.
bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

using msg::Hex;
// nlohmann's at() throws when the report has no "diff" member, so a run that stopped before
// comparing fails the test loudly instead of yielding null.
json DiffOf(const ProgramRun& run) { return ReportOf(run).at("diff"); }

// The one record of the diff with this status and signature.
json RecordOf(const json& diff, const std::string& status, const std::string& sig) {
  // A null json marks "not found yet". A duplicate fails the test but the later record is kept.
  // With no match the test fails and null is returned, so a following at() on it throws.
  json found;
  for (const json& r : diff.at("records"))
    if (r.at("status") == status && r.at("signature") == sig) {
      EXPECT_TRUE(found.is_null()) << "two " << status << " " << sig << " records";
      found = r;
    }
  EXPECT_FALSE(found.is_null()) << "no " << status << " " << sig << " record in " << diff.dump();
  return found;
}

// Ranges are inclusive start and end pairs: 0x2F0-0x2F1 covers two bytes. more_ranges counts the
// ranges found beyond those listed.
json Differences(uint64_t bytes, const std::vector<std::pair<uint64_t, uint64_t>>& ranges, uint64_t more) {
  json list = json::array();
  for (const auto& [start, end] : ranges) list.push_back({{"start", start}, {"end", end}});
  return {{"differing_bytes", bytes}, {"ranges", list}, {"more_ranges", more}};
}
// The kept area's or the outside bytes' object.
json Area(bool identical, json differences) {
  // identical is a separate flag because an area can have zero differing bytes and still not be
  // identical, as when one image is cut short inside it.
  differences["identical"] = identical;
  return differences;
}

struct TarnDiff : testing::Test {
  TarnDiff() {
    // A is 0x40000 bytes. Its $VER states 326, which is at least 325, so A reads as new format
    // with 0x20-byte headers. The $IMG block is 0x20 + 0x40 = 0x60 bytes, the $PAL block 0x420,
    // and the $EMG at 0x31000 lies in the kept area from 0x30000 up.
    RomBuilder rom(0x40000);
    rom.Version(0x10, '3', '2', '6')
        .Record(0x100, Signature::Img, 0x40)
        .Record(0x200, Signature::Bmp, 0x20)
        .Record(0x300, Signature::Pal, 0)
        .Record(0x31000, Signature::Emg, 0x10);
    // The bytes are kept so tests can build B from them and can check that A is left unchanged.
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
                "Outside   every record below 0x30000: identical\n"
                "Kept area identical from 0x30000 to 0x3FFFF\n"
                "Summary   5 same, 0 changed, 0 moved, 0 copied, 0 only in A, 0 only in B; the files are "
                "identical\n");
  const ProgramRun jsonRun = Cli({"diff", a, b, "--json"});
  EXPECT_EQ(jsonRun.status, 0) << jsonRun.err;
  // The digest covers the whole block, header included: 0x60 bytes from 0x100.
  const std::string img = DigestOf(image, 0x100, 0x60);
  const json report = ReportOf(jsonRun);
  const json side = {{"offset", 0x100}, {"size", 0x60}, {"sha256", img}};
  EXPECT_EQ(RecordOf(report.at("diff"), "same", "$IMG"), json({{"status", "same"},
                                                               {"signature", "$IMG"},
                                                               {"a", side},
                                                               {"b", side},
                                                               {"copy_in", nullptr},
                                                               {"differences", nullptr}}));
  // The kept area reports zero differences, and tail is null because both files have the same
  // length.
  EXPECT_EQ(report.at("diff").at("kept_area"), Area(true, Differences(0, {}, 0)));
  EXPECT_TRUE(report.at("diff").at("tail").is_null());
  EXPECT_EQ(report.at("diff").at("identical"), true);
  EXPECT_TRUE(report.at("error").is_null());

  Bytes changed = image;
  // Flipping one bit of byte 0x15F shows that positions inside a record are given from its start:
  // 0x5F, not 0x15F.
  changed[0x100 + 0x5F] ^= 1;  // the last byte of the $IMG block
  WriteBytes(b, changed);
  const ProgramRun one = Cli({"diff", a, b});
  EXPECT_EQ(one.status, 1);
  EXPECT_TRUE(Has(one.out,
                  "changed   $IMG at 0x100: 0x60 bytes in A, 0x60 in B, 0x1 bytes differ in 1 ranges "
                  "from its start: 0x5F-0x5F\n"))
      << one.out;
  EXPECT_TRUE(Has(one.out, "Summary   4 same, 1 changed, 0 moved")) << one.out;
}

TEST_F(TarnDiff, AnImageAndItsRebuildDifferAsThePlanPlacesTheBlocks) {
  ASSERT_EQ(Cli({"rebuild", a, b}).status, 0);
  const ProgramRun text = Cli({"diff", a, b});
  // Worked example: the blocks total 0x60 + 0x30 + 0x40 + 0x420 = 0x4F0, so packing ends at
  // 0x30000 and starts at 0x30000 - 0x4F0 = 0x2FB10. Each block then follows the previous one:
  // 0x2FB70, 0x2FBA0, 0x2FBE0.
  EXPECT_EQ(text.status, 1) << text.err;
  // Packed downward from 0x30000 in collection order: $IMG, $EMG, then the logo and palette.
  for (const char* line : {
           "moved     $IMG from 0x100 in A to 0x2FB10 in B, 0x60 bytes\n",
           "moved     $BMP from 0x200 in A to 0x2FBA0 in B, 0x40 bytes\n",
           "moved     $PAL from 0x300 in A to 0x2FBE0 in B, 0x420 bytes\n",
           "copied    $EMG from 0x31000 to 0x2FB70 in B, 0x30 bytes\n",  // and still in the kept area
           "only_a    $VER at 0x10, 0x9 bytes\n",                        // in the rebuilt area, lost
           "Kept area identical from 0x30000 to 0x3FFFF\n",
           "Summary   1 same, 0 changed, 3 moved, 1 copied, 1 only in A, 0 only in B; the files differ\n",
       })
    EXPECT_TRUE(Has(text.out, line)) << line << "in:\n" << text.out;
  // The rebuild writes only B and leaves its input untouched.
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
  // A's new-format $BMP block is copied to 0x200 in B, where B reads it in the old format and cuts
  // it to 0x15 + 0x20 = 0x35 bytes. That makes a changed $BMP, distinct from B's own $BMP at
  // 0x400, which is only in B.
  std::copy(image.begin() + 0x200, image.begin() + 0x240, bytes.begin() + 0x200);  // A's $BMP, same place
  // Writing every second byte keeps the 70 changes apart, so each is its own one-byte range.
  for (uint32_t i = 0; i < 70; ++i) bytes[0x32000 + 2 * i] = 0xEE;                 // 70 ranges of one byte
  bytes[0x33000] = bytes[0x33001] = 0xEE;                                          // merged into one
  WriteBytes(b, bytes);
  const ProgramRun text = Cli({"diff", a, b});
  // Expected numbers: the $IMG block is 0x60 bytes in A but 0x55 in B, so the 0xB bytes present
  // only in A count as differing, at 0x55-0x5F. The kept area has 70 + 2 = 0x48 differing bytes in
  // 71 ranges, of which 64 are listed and 7 are left as "more".
  EXPECT_EQ(text.status, 1) << text.err;
  for (const char* line : {
           "B         ",
           ": 0x50000 bytes, old format; $VER at 0x10 states 324 (324 < 325)\n",
           "changed   $IMG at 0x100: 0x60 bytes in A, 0x55 in B, 0xB bytes differ in 1 ranges from its "
           "start: "
           "0x55-0x5F\n",
           "changed   $VER at 0x10: 0x9 bytes in A, 0x9 in B, 0x1 bytes differ in 1 ranges from its start: "
           "0x8-0x8\n",
           "only_b    $BMP at 0x400, 0x35 bytes\n",
           "only_a    $PAL at 0x300, 0x420 bytes\n",
           "changed   $EMG at 0x31000: 0x30 bytes in A, 0x25 in B, 0xB bytes differ in 1 ranges from its "
           "start: "
           "0x25-0x2F\n",
           "Kept area 0x48 bytes differ from 0x30000 to 0x3FFFF in 71 ranges: 0x32000-0x32000 "
           "0x32002-0x32002 ",
           " and 7 more; the rest only in B (see Tail)\n",
           "Tail      B is longer by 0x10000 bytes, from 0x40000 to 0x4FFFF\n",
       })
    EXPECT_TRUE(Has(text.out, line)) << line << "in:\n" << text.out;
  const ProgramRun jsonRun = Cli({"diff", a, b, "--json"});
  EXPECT_EQ(jsonRun.status, 1);
  const json diff = DiffOf(jsonRun);
  // The old-format cut of the copied $BMP: 0x15 header bytes plus 0x20.
  EXPECT_EQ(RecordOf(diff, "changed", "$BMP").at("b").at("size"), 0x35) << "old-format cut";
  const json pal = RecordOf(diff, "only_a", "$PAL");
  EXPECT_EQ(pal.at("a").at("offset"), 0x300);
  EXPECT_EQ(pal.at("a").at("size"), 0x420);
  EXPECT_EQ(pal.at("a").at("sha256"), DigestOf(image, 0x300, 0x420));
  EXPECT_TRUE(pal.at("b").is_null());
  EXPECT_EQ(diff.at("kept_area").at("differing_bytes"), 72);
  EXPECT_EQ(diff.at("kept_area").at("ranges").at(0), json({{"start", 0x32000}, {"end", 0x32000}}));
  EXPECT_EQ(diff.at("kept_area").at("more_ranges"), 7);
  EXPECT_EQ(diff.at("kept_area").at("identical"), false);
  EXPECT_EQ(diff.at("tail"),
            json({{"longer", "b"}, {"offset", 0x40000}, {"size", 0x10000}, {"boot_record", nullptr}}));
}

// A pair of images and what diff must say of it, in text and in JSON, for
// an image A in either header format; B is made from A.
struct PairCase {
  // Printed through SCOPED_TRACE so a failure names the case and its format.
  const char* name;
  // When false, the case runs only with a new-format A.
  bool oldFormatToo;
  // Receives a copy of A and changes it in place into B.
  std::function<void(Bytes& b, bool newFormat)> makeB;
  // When true, A's bytes go to file b and B's to file a, so diff reads the pair the other way
  // round.
  bool swap;  // diff B A
  std::function<std::vector<std::string>(bool newFormat)> lines;
  std::function<void(const json& diff, bool newFormat)> check;
};

// $PAD filler bytes, a $VER, three records in the rebuilt area with a gap
// after the logo, two in the kept area and the $KVT boot record at L - 64 KiB.
Bytes PairImage(bool newFormat) {
  // In new format the $BMP block ends at 0x240, or at 0x235 in old format, leaving a gap before
  // $PAL at 0x300. The $KVT sits at 0x30000, which is 0x40000 less 64 KiB. The image holds six
  // records counting $VER, so an unchanged image reports six same.
  RomBuilder rom(0x40000);
  rom.Raw(0, "$PAD")
      .Version(0x10, '3', '2', newFormat ? '6' : '4')
      .Record(0x100, Signature::Img, 0x40)
      .Record(0x200, Signature::Bmp, 0x20)
      .Record(0x300, Signature::Pal, 0)
      .Raw(0x30000, "$KVT")
      .Record(0x31000, Signature::Emg, 0x10)
      .Record(0x3F000, Signature::Img, 0x20);
  return rom.bytes();
}
// The sizes these tests expect imply 0x20 for new format and 0x15 for old.
uint64_t HeaderSize(bool newFormat) { return FormatOf(newFormat).headerSize; }
// No pair case moves a record, so the moved count is fixed at 0.
std::string Summary(int same, int changed, int copied, int onlyA, int onlyB) {
  return "Summary   " + std::to_string(same) + " same, " + std::to_string(changed) + " changed, 0 moved, " +
         std::to_string(copied) + " copied, " + std::to_string(onlyA) + " only in A, " +
         std::to_string(onlyB) + " only in B; the files differ\n";
}

const PairCase kPairs[] = {
    {"bytes outside every record: the filler, after $VER, a gap", true,
     [](Bytes& b, bool) {
       // 0x8 lies in the filler, 0x19 is the byte just past the 9-byte $VER at 0x10, and
       // 0x2F0-0x2F1 lies in the gap before $PAL. The two adjacent bytes merge, giving 4 bytes in
       // 3 ranges.
       for (size_t at : {0x8, 0x19, 0x2F0, 0x2F1}) b[at] ^= 0xFF;
     },
     false,
     [](bool) {
       return std::vector<std::string>{
           "Outside   every record below 0x30000: 0x4 bytes differ in 3 ranges: 0x8-0x8 0x19-0x19 "
           "0x2F0-0x2F1\n",
           "Kept area identical from 0x30000 to 0x3FFFF\n", Summary(6, 0, 0, 0, 0)};
     },
     [](const json& diff, bool) {
       EXPECT_EQ(diff.at("outside_records"),
                 Area(false, Differences(4, {{8, 8}, {0x19, 0x19}, {0x2F0, 0x2F1}}, 0)));
       // None of the flipped bytes lies in a record, so every record stays the same.
       for (const json& r : diff.at("records")) EXPECT_EQ(r.at("status"), "same") << r;
       EXPECT_EQ(diff.at("identical"), false);
     }},
    {"shorter: the kept area cut, a record in the cut-off tail", true,
     [](Bytes& b, bool) { b.resize(0x38000); }, false,
     [](bool f) {
       return std::vector<std::string>{
           "only_a    $IMG at 0x3F000, " + Hex(HeaderSize(f) + 0x20) + " bytes\n",
           "Outside   every record below 0x30000: identical\n",
           "Kept area equal from 0x30000 to 0x37FFF; the rest only in A (see Tail)\n",
           "Tail      A is longer by 0x8000 bytes, from 0x38000 to 0x3FFFF\n", Summary(5, 0, 0, 1, 0)};
     },
     [](const json& diff, bool) {
       EXPECT_EQ(diff.at("tail"),
                 json({{"longer", "a"}, {"offset", 0x38000}, {"size", 0x8000}, {"boot_record", nullptr}}));
       // No byte differs within the shared length, yet the kept area is not identical because A's
       // part from 0x38000 is missing in B.
       EXPECT_EQ(diff.at("kept_area"), Area(false, Differences(0, {}, 0)));
       EXPECT_EQ(RecordOf(diff, "only_a", "$IMG").at("a").at("offset"), 0x3F000);
     }},
    {"longer: a boot record and a copy of a record in the tail", true,
     [](Bytes& b, bool f) {
       // Copied before the resize so A's $IMG bytes can still be read from it.
       const Bytes a = b;
       b.resize(0x50000);
       // 0x40000 is B's new length of 0x50000 less 64 KiB, where diff reports a boot record in the
       // tail.
       std::copy_n("$KVT", 4, b.begin() + 0x40000);
       std::copy_n(a.begin() + 0x100, HeaderSize(f) + 0x40,
                   b.begin() + 0x48000);  // A's $IMG, same offset in both
     },
     false,
     [](bool f) {
       return std::vector<std::string>{
           "only_b    $IMG at 0x48000, " + Hex(HeaderSize(f) + 0x40) + " bytes\n",
           "Kept area equal from 0x30000 to 0x3FFFF; the rest only in B (see Tail)\n",
           "Tail      B is longer by 0x10000 bytes, from 0x40000 to 0x4FFFF, its $KVT boot record at 0x40000 "
           "among them\n",
           Summary(6, 0, 0, 0, 1)};
     },
     [](const json& diff, bool) {
       EXPECT_EQ(diff.at("tail"),
                 json({{"longer", "b"}, {"offset", 0x40000}, {"size", 0x10000}, {"boot_record", 0x40000}}));
       // Again zero differing bytes in the shared range, but B runs on past it.
       EXPECT_EQ(diff.at("kept_area").at("identical"), false);
       EXPECT_EQ(RecordOf(diff, "only_b", "$IMG").at("b").at("offset"), 0x48000);
     }},
    {"changed inside a record: where, from its start", true,
     [](Bytes& b, bool) {
       // Relative to $IMG at 0x100, these bytes are 0x30, 0x31 and 0x50: 3 bytes in 2 ranges.
       for (size_t at : {0x130, 0x131, 0x150}) b[at] ^= 0xFF;
       // Relative to $PAL at 0x300, these are 0x100, 0x102 and so on up to 0x126, all within the
       // 0x420-byte block.
       for (size_t i = 0; i < 20; ++i) b[0x400 + 2 * i] ^= 0xFF;  // 20 ranges in the $PAL block
     },
     false,
     [](bool f) {
       const std::string img = Hex(HeaderSize(f) + 0x40), pal = Hex(FormatOf(f).paletteBlockSize);
       return std::vector<std::string>{
           "changed   $IMG at 0x100: " + img + " bytes in A, " + img +
               " in B, 0x3 bytes differ in 2 ranges from its start: 0x30-0x31 0x50-0x50\n",
           "changed   $PAL at 0x300: " + pal + " bytes in A, " + pal +
               " in B, 0x14 bytes differ in 20 ranges from its start: 0x100-0x100 0x102-0x102 0x104-0x104 "
               "0x106-0x106 and 16 more\n",
           "Outside   every record below 0x30000: identical\n", Summary(4, 2, 0, 0, 0)};
     },
     [](const json& diff, bool) {
       EXPECT_EQ(RecordOf(diff, "changed", "$IMG").at("differences"),
                 Differences(3, {{0x30, 0x31}, {0x50, 0x50}}, 0));
       const json pal = RecordOf(diff, "changed", "$PAL").at("differences");
       EXPECT_EQ(pal.at("differing_bytes"), 20);
       ASSERT_EQ(pal.at("ranges").size(), 16u);
       // JSON lists 16 ranges. The 16th is 0x100 + 2 * 15 = 0x11E, and the remaining 4 are counted
       // in more_ranges. The text lists only 4 ranges and says 16 more.
       EXPECT_EQ(pal.at("ranges").back(), json({{"start", 0x11E}, {"end", 0x11E}}));
       EXPECT_EQ(pal.at("more_ranges"), 4);
       EXPECT_TRUE(RecordOf(diff, "same", "$BMP").at("differences").is_null());
     }},
    {"a kept-area record copied below it and above it", true,
     [](Bytes& b, bool f) {
       // One copy lands below the kept area and one inside it above the original, so both
       // directions of a copy are covered.
       for (size_t to : {0x2F000, 0x38000})
         std::copy_n(b.begin() + 0x31000, HeaderSize(f) + 0x10, b.begin() + to);
     },
     false,
     [](bool f) {
       const std::string size = Hex(HeaderSize(f) + 0x10);
       return std::vector<std::string>{"copied    $EMG from 0x31000 to 0x2F000 in B, " + size + " bytes\n",
                                       "copied    $EMG from 0x31000 to 0x38000 in B, " + size + " bytes\n",
                                       "Outside   every record below 0x30000: identical\n",
                                       Summary(6, 0, 2, 0, 0)};
     },
     [](const json& diff, bool) {
       std::vector<uint64_t> copies;
       for (const json& r : diff.at("records")) {
         if (r.at("status") != "copied") continue;
         EXPECT_EQ(r.at("a").at("offset"), 0x31000);
         EXPECT_EQ(r.at("copy_in"), "b");
         EXPECT_EQ(r.at("a").at("sha256"), r.at("b").at("sha256"));
         copies.push_back(r.at("b").at("offset"));
       }
       // Copies come in order of their offset in B.
       EXPECT_EQ(copies, std::vector<uint64_t>({0x2F000, 0x38000}));
       EXPECT_EQ(RecordOf(diff, "same", "$EMG").at("a").at("offset"), 0x31000);
     }},
    {"the same copy, seen from the image that holds it", true,
     [](Bytes& b, bool f) { std::copy_n(b.begin() + 0x31000, HeaderSize(f) + 0x10, b.begin() + 0x2F000); },
     true,
     [](bool f) {
       return std::vector<std::string>{
           "copied    $EMG from 0x31000 to 0x2F000 in A, " + Hex(HeaderSize(f) + 0x10) + " bytes\n",
           Summary(6, 0, 1, 0, 0)};
     },
     [](const json& diff, bool) {
       const json copy = RecordOf(diff, "copied", "$EMG");
       EXPECT_EQ(copy.at("a").at("offset"), 0x2F000);
       EXPECT_EQ(copy.at("b").at("offset"), 0x31000);
       EXPECT_EQ(copy.at("copy_in"), "a");
     }},
    {"$VER with other digits", true, [](Bytes& b, bool f) { b[0x18] = f ? '7' : '3'; }, false,
     [](bool) {
       return std::vector<std::string>{
           "changed   $VER at 0x10: 0x9 bytes in A, 0x9 in B, 0x1 bytes differ in 1 ranges from its start: "
           "0x8-0x8\n",
           Summary(5, 1, 0, 0, 0)};
     },
     [](const json& diff, bool) {
       EXPECT_EQ(RecordOf(diff, "changed", "$VER").at("differences"), Differences(1, {{8, 8}}, 0));
     }},
    {"$VER lost", false, [](Bytes& b, bool) { std::fill_n(b.begin() + 0x10, 0x10, 0); }, false,
     [](bool) {
       return std::vector<std::string>{
           "only_a    $VER at 0x10, 0x9 bytes\n", ": 0x40000 bytes, new format; no $VER record\n",
           "Outside   every record below 0x30000: identical\n", Summary(5, 0, 0, 1, 0)};
     },
     [](const json& diff, bool) {
       const json ver = RecordOf(diff, "only_a", "$VER");
       EXPECT_EQ(ver.at("a").at("offset"), 0x10);
       EXPECT_EQ(ver.at("a").at("size"), 9);
       EXPECT_TRUE(diff.at("b").at("version").is_null());
       // B is read as new format by default and its blocks fit that format, so no other format is
       // suggested.
       EXPECT_TRUE(diff.at("b").at("better_format").is_null()) << "a new-format image fits its format";
     }},
};

TEST_F(TarnDiff, EachPairSaysWhereItsImagesDiffer) {
  for (const PairCase& c : kPairs) {
    for (bool newFormat : {true, false}) {
      // Cases that depend on the new format are skipped for the old one.
      if (!newFormat && !c.oldFormatToo) continue;
      SCOPED_TRACE(std::string(c.name) + (newFormat ? ", new format" : ", old format"));
      const Bytes imageA = PairImage(newFormat);
      Bytes imageB = imageA;
      c.makeB(imageB, newFormat);
      // Writing both files before either run keeps the text and JSON runs on the same pair.
      WriteBytes(c.swap ? b : a, imageA);
      WriteBytes(c.swap ? a : b, imageB);
      const ProgramRun text = Cli({"diff", a, b});
      EXPECT_EQ(text.status, 1) << text.err;
      for (const std::string& line : c.lines(newFormat))
        EXPECT_TRUE(Has(text.out, line)) << line << "in:\n" << text.out;
      const ProgramRun jsonRun = Cli({"diff", a, b, "--json"});
      EXPECT_EQ(jsonRun.status, 1) << jsonRun.err;
      c.check(DiffOf(jsonRun), newFormat);
    }
  }
}

// An old-format image and its rebuild, which lost the $VER with the rebuilt
// area and reads as new: its kept-area record is cut 0xB bytes longer than
// the input's until the format is given, which diff suggests.
TEST_F(TarnDiff, AnOldFormatImageAndItsRebuildAreReadEachInItsFormat) {
  // A states 324, so it is read in the old format. The kept-area $IMG is then 0x15 + 0x1800 =
  // 0x1815 bytes, while the same bytes read as new format give 0x20 + 0x1800 = 0x1820, which is
  // the 0xB difference checked below.
  RomBuilder rom(0x40000);
  rom.Version(0x10, '3', '2', '4')
      .Record(0x100, Signature::Img, 0x40)
      .Record(0x300, Signature::Pal, 0)  // 0x410 bytes packed under the top; 0x420 would run past it
      .Record(0x31000, Signature::Img, 0x1800);
  WriteBytes(a, rom.bytes());
  ASSERT_EQ(Cli({"rebuild", a, b}).status, 0);

  // Without --format, each image is read in the format its own $VER implies, and B has no $VER, so
  // it defaults to new.
  const ProgramRun found = Cli({"diff", a, b});
  EXPECT_EQ(found.status, 1);
  for (const char* line : {
           ": 0x40000 bytes, new format; no $VER record; its blocks fit the old format better (--format old "
           "reads it so)\n",
           "changed   $IMG at 0x31000: 0x1815 bytes in A, 0x1820 in B, 0xB bytes differ in 1 ranges from its "
           "start: "
           "0x1815-0x181F\n",
           "Kept area identical from 0x30000 to 0x3FFFF\n",
       })
    EXPECT_TRUE(Has(found.out, line)) << line << "in:\n" << found.out;
  const json foundJson = DiffOf(Cli({"diff", a, b, "--json"}));
  EXPECT_TRUE(foundJson.at("a").at("better_format").is_null()) << "A has its $VER";
  EXPECT_EQ(foundJson.at("b").at("better_format"), "old");

  // A single value applies to both images; two values separated by a comma give one for each.
  for (const char* format : {"old", "old,old"}) {
    SCOPED_TRACE(format);
    const json given = DiffOf(Cli({"diff", a, b, "--json", "--format", format}));
    EXPECT_EQ(RecordOf(given, "same", "$IMG").at("a").at("size"), 0x1815);
    // The rebuild left a copy of the kept-area $IMG in B's rebuilt area; read in the old format,
    // it matches A's record in size.
    EXPECT_EQ(RecordOf(given, "copied", "$IMG").at("b").at("size"), 0x1815);
    EXPECT_EQ(RecordOf(given, "moved", "$PAL").at("b").at("size"), 0x410);
    EXPECT_EQ(RecordOf(given, "only_a", "$VER").at("a").at("offset"), 0x10);
    for (const char* side : {"a", "b"}) {
      EXPECT_EQ(given.at(side).at("format"), "old");
      EXPECT_EQ(given.at(side).at("format_given"), true);
      EXPECT_TRUE(given.at(side).at("better_format").is_null());
    }
  }
  const json each = DiffOf(Cli({"diff", a, b, "--json", "--format", "new,old"}));
  EXPECT_EQ(each.at("a").at("format"), "new");
  EXPECT_EQ(each.at("b").at("format"), "old");
  // With A read as new, its kept-area $IMG is 0x1820 bytes against B's 0x1815, so the records no
  // longer match.
  EXPECT_EQ(RecordOf(each, "changed", "$IMG").at("a").at("size"), 0x1820);

  // These cover an unknown word, an empty half on either side, and three values; each is a usage
  // error with status 2.
  for (const char* bad : {"newer", "old,", ",new", "old,new,old"}) {
    const ProgramRun run = Cli({"diff", a, b, "--format", bad});
    EXPECT_EQ(run.status, 2) << bad;
    EXPECT_EQ(run.err.rfind("tarn-cli: --format takes old or new, or one for each image (old,new), not '" +
                                std::string(bad) + "'\n",
                            0),
              0u)
        << run.err;
  }
}

// A $PAL record on every paragraph of 1 MiB, each changed in one byte: every
// block overlaps 65 others, and locating the bytes in all of them would
// compare 66 times the image. The search stops at its allowance and says so;
// every record is still listed and counted.
TEST_F(TarnDiff, TheSearchInsideChangedRecordsStopsAtItsBound) {
  // A 1 MiB image of zeros with the $PAL signature at every paragraph, so every paragraph starts a
  // record.
  Bytes hostileA(0x100000, 0), hostileB;
  for (size_t at = 0; at < hostileA.size(); at += kParagraph)
    WriteLe32(&hostileA[at], uint32_t(Signature::Pal));
  hostileB = hostileA;
  // Byte 4 follows each 4-byte signature, so every record differs from its counterpart in A.
  for (size_t at = 0; at < hostileB.size(); at += kParagraph) hostileB[at + 4] = 1;
  WriteBytes(a, hostileA);
  WriteBytes(b, hostileB);

  const json diff = DiffOf(Cli({"diff", a, b, "--json"}));
  const json& limits = diff.at("limits");
  EXPECT_EQ(limits.at("complete"), false);
  const uint64_t records = hostileA.size() / kParagraph, notLocated = limits.at("changed_not_located");
  // Some records are located and some are not, which shows that the allowance is reached partway
  // through rather than at the start or not at all.
  EXPECT_GT(notLocated, 0u);
  EXPECT_LT(notLocated, records);
  uint64_t changed = 0, located = 0;
  for (const json& r : diff.at("records")) {
    changed += r.at("status") == "changed";
    // A record that was not located has null differences but is still listed and counted as
    // changed.
    if (r.at("differences").is_null()) continue;
    ++located;
    // From the record's start: its own byte 4 and those of the 65 paragraphs
    // after it that its 0x420 bytes reach (fewer near the end).
    const json& first = r.at("differences").at("ranges").at(0);
    EXPECT_EQ(first, json({{"start", 4}, {"end", 4}}));
  }
  EXPECT_EQ(changed, records);
  // Every changed record is either located or counted in changed_not_located, never both and never
  // neither.
  EXPECT_EQ(located + notLocated, records);

  const ProgramRun text = Cli({"diff", a, b});
  EXPECT_TRUE(
      Has(text.out, "changed records were not located (their blocks overlap too much to compare them all)"))
      << text.out.substr(text.out.size() - 600);
  EXPECT_TRUE(Has(text.out, "other bytes (not located: see Limits)\n"));
  EXPECT_TRUE(Has(text.out, "Summary   0 same, " + std::to_string(records) + " changed,"));
}

TEST_F(TarnDiff, AnImageThatCannotBeReadIsTroubleWithStatusTwo) {
  const ProgramRun missing = Cli({"diff", a, dir / "none.rom", "--json"});
  EXPECT_EQ(missing.status, 2);
  const json report = ReportOf(missing);
  // The JSON report holds the same message the program builds for a file it cannot open, and it
  // has no diff member because nothing was compared.
  EXPECT_EQ(report.at("error").at("message"), msg::OpenError(dir / "none.rom")) << missing.out;
  EXPECT_FALSE(report.contains("diff")) << "nothing was compared";
  EXPECT_TRUE(Has(missing.err, "Error!\n")) << missing.err;
  // 0x100 bytes is far too short to be read as an image.
  WriteBytes(b, Bytes(0x100, 0));
  EXPECT_EQ(Cli({"diff", a, b}).status, 2) << "too short to be an image";
  // These cover one operand, three operands and an unknown option; each is a usage error.
  for (const auto& args :
       std::vector<std::vector<std::string>>{{"diff", a}, {"diff", a, b, a}, {"diff", a, b, "-x"}})
    EXPECT_EQ(Cli(args).status, 2) << testing::PrintToString(args);
  // Help is not a usage error, so it exits 0 and states the three exit statuses.
  const ProgramRun help = Cli({"diff", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(Has(help.out, "exit status: 0 the files are identical, 1 they differ, 2 usage error"))
      << help.out;
}

}  // namespace
}  // namespace tarn::test
