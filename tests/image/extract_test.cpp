/*
 * Checks that extraction writes each collected record of an image to a file of its own, holding
 * exactly the bytes the rebuild would cut for it, and reports records that run past the image's
 * end instead of writing them. Extract opens the image and runs ExtractRecords with a callback
 * that gathers each ExtractedRecord, returning the result, the records and the problem text
 * together. NamesIn then lists what actually landed in the folder, so no stray or half-written
 * file goes unseen. Two further tests cover refusing to write anything when a name is taken, and
 * how names are padded.
 */
#include "image/extract.h"

#include <gtest/gtest.h>

#include "image/messages.h"
#include "tests/image/test_files.h"

namespace tarn::test {
namespace {

struct Extraction {
  ExtractResult result;
  std::vector<ExtractedRecord> records;
  std::string problem;
};

// Opens the image for reading and gathers the records in the order the callback reports them.
Extraction Extract(const std::string& image, const std::string& folder) {
  CFile file;
  EXPECT_TRUE(file.Open(image.c_str(), CFile::modeRead));
  Extraction e;
  e.result = ExtractRecords(
      file, image, folder, std::nullopt, [&](const ExtractedRecord& r) { e.records.push_back(r); },
      &e.problem);
  return e;
}

// The sorted names of the folder's entries, or none when the folder was never created.
std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (!std::filesystem::exists(folder)) return names;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

struct ExtractCase {
  const char* name;
  std::function<RomBuilder()> image;
  // What each record becomes: a file name in the folder, or the rebuild's message.
  std::vector<std::pair<uint64_t, std::string>> want;
  ExtractResult result;
};

void PrintTo(const ExtractCase& c, std::ostream* os) { *os << c.name; }

class Extracts : public testing::TestWithParam<ExtractCase> {};

TEST_P(Extracts, EveryCollectedRecordAsTheRebuildCutsIt) {
  TempDir dir;
  const RomBuilder image = GetParam().image();
  WriteBytes(dir / "in.rom", image.bytes());
  const Extraction e = Extract(dir / "in.rom", dir / "out");
  EXPECT_EQ(e.result, GetParam().result) << e.problem;
  EXPECT_EQ(ReadBytes(dir / "in.rom"), image.bytes());

  std::vector<std::pair<uint64_t, std::string>> got;
  // A reported record has no file. Any other must hold the image bytes from its offset for its
  // size.
  for (const ExtractedRecord& r : e.records) {
    if (!r.error.empty()) {
      got.emplace_back(r.offset, r.error);
      continue;
    }
    got.emplace_back(r.offset, r.file.substr((dir / "out/").size()));
    EXPECT_EQ(ReadBytes(r.file),
              Bytes(image.bytes().begin() + long(r.offset), image.bytes().begin() + long(r.offset + r.size)))
        << r.file;
  }
  std::vector<std::pair<uint64_t, std::string>> want = GetParam().want;
  // Only the rebuild's messages contain "record at", so only they get IMAGE replaced by the input
  // path; the other entries are file names.
  for (auto& [offset, text] : want)
    if (text.find("record at") != std::string::npos) text.replace(text.find("IMAGE"), 5, dir / "in.rom");
  EXPECT_EQ(got, want);
  std::vector<std::string> names;
  for (const auto& [offset, text] : want)
    if (text.find("record at") == std::string::npos) names.push_back(text);
  std::sort(names.begin(), names.end());
  const std::vector<std::string> written = NamesIn(dir / "out");
  EXPECT_EQ(written, names) << "exactly the files reported, nothing half-written beside them";
}

// A new-format image (version 330) with three records in the rebuilt area and one in the kept
// area.
RomBuilder Kept() {
  RomBuilder image(0x40000);
  image.Version(0x10, '3', '3', '0')
      .Record(0x100, Signature::Img, 0x40)      // 0x60 bytes
      .Record(0x200, Signature::Bmp, 0x20)      // 0x40 bytes
      .Record(0x300, Signature::Pal, 0)         // 0x420 bytes
      .Record(0x31000, Signature::Emg, 0x100);  // kept area, 0x120 bytes
  return image;
}

const ExtractCase kCases[] = {
    {"NewFormatWithTheKeptArea",
     Kept,
     {{0x100, "00000100-IMG.rle"},
      {0x200, "00000200-BMP.rle"},
      {0x300, "00000300-PAL.pal"},
      {0x31000, "00031000-EMG.rle"}},
     ExtractResult::AllWritten},
    {"OldFormatCutsShorterBlocks",
     [] {
       // Rewrites the $VER at 0x10 to 324, the old format. The same four files come out, each cut
       // shorter.
       RomBuilder image = Kept();
       image.Version(0x10, '3', '2', '4');
       return image;
     },
     {{0x100, "00000100-IMG.rle"},
      {0x200, "00000200-BMP.rle"},
      {0x300, "00000300-PAL.pal"},
      {0x31000, "00031000-EMG.rle"}},
     ExtractResult::AllWritten},
    {"OverlappingRecordsEachWhole",
     [] {
       RomBuilder image(0x30000);
       // The second record lies inside the first's data, yet each is written whole.
       image.Record(0x1000, Signature::Img, 0x100).Record(0x1020, Signature::Img, 0x10);  // inside the first
       return image;
     },
     {{0x1000, "00001000-IMG.rle"}, {0x1020, "00001020-IMG.rle"}},
     ExtractResult::AllWritten},
    {"OverrunsReportedTheOthersWritten",
     [] {
       RomBuilder image(0x30000);
       // In this 0x30000-byte image the $EMG at 0x2FF00 has only 0x100 bytes left and the bare
       // $PAL at 0x2FFF0 only 0x10. Both are reported, while the $IMG at 0x1000 is still written.
       image.Record(0x1000, Signature::Img, 0x10).Record(0x2FF00, Signature::Emg, 0x100).Raw(0x2FFF0, "$PAL");
       return image;
     },
     {{0x1000, "00001000-IMG.rle"},
      {0x2FF00, "$EMG record at 0x2FF00 in IMAGE declares 0x120 bytes; only 0x100 remain.\nTransfer Abort"},
      {0x2FFF0, "$PAL record at 0x2FFF0 in IMAGE needs 0x420 bytes; only 0x10 remain.\nTransfer Abort"}},
     ExtractResult::SomeReported},
    {"NothingToTake",
     [] {
       RomBuilder image(0x30000);
       // $VER, $KVT and $PAD are never collected, so no folder or file appears and the result is
       // still AllWritten.
       image.Version(0, '3', '2', '6').Raw(0x40, "$KVT").Raw(0x50, "$PAD");
       return image;
     },
     {},
     ExtractResult::AllWritten},
};

INSTANTIATE_TEST_SUITE_P(Images, Extracts, testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

// One name that already exists stops the extraction before any file is written, and the existing
// file keeps its bytes.
TEST(Extract, WritesNothingWhenANameIsTaken) {
  TempDir dir;
  WriteBytes(dir / "in.rom", Kept().bytes());
  std::filesystem::create_directory(dir / "out");
  WriteBytes(dir / "out/00000300-PAL.pal", {'m', 'i', 'n', 'e'});
  const Extraction e = Extract(dir / "in.rom", dir / "out");
  EXPECT_EQ(e.result, ExtractResult::Stopped);
  EXPECT_EQ(e.problem, (dir / "out/00000300-PAL.pal") + " exists; nothing was written.");
  EXPECT_TRUE(e.records.empty());
  EXPECT_EQ(ReadBytes(dir / "out/00000300-PAL.pal"), Bytes({'m', 'i', 'n', 'e'}));
  EXPECT_EQ(NamesIn(dir / "out"), std::vector<std::string>{"00000300-PAL.pal"});
}

// Offsets are padded to at least 8 hex digits, and to more when the image length needs them: 9 for
// a length of 0x2'0000'0000. Names within one image therefore sort in offset order.
TEST(Extract, NamesSortInImageOrderWhateverTheLength) {
  const FoundRecord low{Signature::Img, 0x100}, high{Signature::Pal, 0x1'0000'0000};
  EXPECT_EQ(ExtractName(low, 0x40000), "00000100-IMG.rle");
  EXPECT_EQ(ExtractName(high, 0x2'0000'0000), "100000000-PAL.pal");
  EXPECT_EQ(ExtractName(low, 0x2'0000'0000), "000000100-IMG.rle") << "padded alike in one image";
}

}  // namespace
}  // namespace tarn::test
