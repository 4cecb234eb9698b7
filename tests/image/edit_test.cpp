// Edits of a rebuild: several modules, records left out, records replaced
// by a file's first record. Each case runs the dry run and the real
// transfer over real files and checks the collection order, every block's
// bytes where the plan puts it and the kept area, or the one message.
#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "image/extract.h"
#include "image/messages.h"
#include "tests/image/test_files.h"

namespace tarn::test {
namespace {

// Image length for every case: the rebuilt area below kRebuiltAreaEnd (0x30000) and 0x10000 bytes
// of kept area above it. Used as an edit offset, the same value lies one past the last paragraph.
constexpr uint32_t kLength = 0x40000;

// Records in both areas; the $IMG at 0x30100 lies in the kept area.
RomBuilder Image(bool newFormat) {
  // Only the kept area is filled, with the pattern i*13+5 cut to a byte, so a kept-area byte that
  // is lost or moved shows in the comparison. The third version digit picks the format: '6' for
  // new, '4' for old.
  RomBuilder image(kLength);
  for (uint32_t i = kRebuiltAreaEnd; i < kLength; ++i) image.Byte(i, uint8_t(i * 13 + 5));
  // With no edits these are collected as $IMG 0x100 and 0x30100, then $EMG 0x1000, then $BMP
  // 0x2000 and $PAL 0x3000. This is the order most cases below list, with their edits applied.
  image.Version(0x10, '3', '2', newFormat ? '6' : '4')
      .Record(0x100, Signature::Img, 0x40)
      .Record(0x1000, Signature::Emg, 0x80)
      .Record(0x2000, Signature::Bmp, 0x60)
      .Record(0x3000, Signature::Pal, 0)
      .Record(0x30100, Signature::Img, 0x30);
  return image;
}

// The edits one case asks for: module files to insert, record offsets to remove, and record
// offsets each paired with the file that takes its place. suppliedLogo says whether bmp.rle and
// pal.pal are supplied as logo and palette.
struct Edits {
  std::vector<std::string> modules;
  std::vector<uint64_t> removed;
  std::vector<std::pair<uint64_t, std::string>> replaced;
  bool suppliedLogo = false;
};

// One test parameter. A case with a non-empty error expects that single message and result. Any
// other case expects a completed rebuild with the listed collection and removals.
struct EditCase {
  const char* name;
  // Changes to the image of Image(newFormat), if any.
  std::function<void(RomBuilder&)> alter;
  Edits edits;
  // What the rebuild collects, lowest first: an image offset ("0x100") or a
  // file's name; or else the error, with IMAGE and DIR/ standing for the paths.
  std::vector<std::string> collected;
  // Offsets the plan lists as removed, in the order they were asked for: RemovedLogoAndPalette
  // asks 0x3000 before 0x2000 and expects that order back.
  std::vector<uint64_t> removedRecords;
  std::string error;
  TransferResult result = TransferResult::Completed;
};

// Lets gtest name a failing parameter by its case name.
void PrintTo(const EditCase& c, std::ostream* os) { *os << c.name; }

void NoChange(RomBuilder&) {}

// Builds a case that must complete; it removes nothing unless removed is given.
EditCase Collects(const char* name, std::function<void(RomBuilder&)> alter, Edits edits,
                  std::vector<std::string> collected, std::vector<uint64_t> removed = {}) {
  return {name, std::move(alter),         std::move(edits), std::move(collected), std::move(removed),
          "",   TransferResult::Completed};
}

// Builds a case that must stop, with nothing collected or removed.
EditCase Stops(const char* name, std::function<void(RomBuilder&)> alter, Edits edits, std::string error,
               TransferResult result) {
  return {name, std::move(alter), std::move(edits), {}, {}, std::move(error), result};
}

// A removal drops its offset from the collection order, and a replacement file takes exactly its
// record's place, even in the kept area. Inserted modules come first, in the order given. A module
// file that is not an $IMG, such as emg.rle, is passed over.
const EditCase kCases[] = {
    Collects("RemovedRecordIsNotCollected", NoChange, {{}, {0x1000}, {}},
             {"0x100", "0x30100", "0x2000", "0x3000"}, {0x1000}),
    Collects("RemovedKeptAreaRecordLeavesOnlyTheRebuiltArea", NoChange, {{}, {0x30100}, {}},
             {"0x100", "0x1000", "0x2000", "0x3000"}, {0x30100}),
    Collects("RemovedLogoAndPalette", NoChange, {{}, {0x3000, 0x2000}, {}}, {"0x100", "0x30100", "0x1000"},
             {0x3000, 0x2000}),
    Collects("ReplacementTakesThePlaceOfItsRecord", NoChange, {{}, {}, {{0x100, "img.rle"}}},
             {"img.rle", "0x30100", "0x1000", "0x2000", "0x3000"}),
    Collects("ReplacedKeptAreaRecordStaysInTheKeptArea", NoChange, {{}, {}, {{0x30100, "img.rle"}}},
             {"0x100", "img.rle", "0x1000", "0x2000", "0x3000"}),
    Collects("EveryKindReplaced", NoChange,
             {{}, {}, {{0x3000, "pal.pal"}, {0x1000, "emg.rle"}, {0x2000, "bmp.rle"}, {0x100, "img.rle"}}},
             {"img.rle", "0x30100", "emg.rle", "bmp.rle", "pal.pal"}),
    Collects("ModulesInTheOrderGivenBelowTheImagesRecords", NoChange, {{"img2.rle", "img.rle"}, {}, {}},
             {"img2.rle", "img.rle", "0x100", "0x30100", "0x1000", "0x2000", "0x3000"}),
    Collects("ModuleThatIsNoModuleIsPassedOver", NoChange, {{"emg.rle", "img.rle"}, {}, {}},
             {"img.rle", "0x100", "0x30100", "0x1000", "0x2000", "0x3000"}),
    Collects("EditsBesideASuppliedLogo", NoChange, {{"img.rle"}, {0x100}, {{0x1000, "emg.rle"}}, true},
             {"img.rle", "0x30100", "emg.rle", "bmp.rle", "pal.pal"}, {0x100}),
    Collects("RemovingARecordThatRunsPastTheEndLetsTheRebuildComplete",
             [](RomBuilder& image) { image.Record(0x3FFC0, Signature::Emg, 0x1000, 0x40); },
             {{}, {0x3FFC0}, {}}, {"0x100", "0x30100", "0x1000", "0x2000", "0x3000"}, {0x3FFC0}),
    Collects("ReplacingARecordThatRunsPastTheEnd",
             [](RomBuilder& image) { image.Record(0x3FFC0, Signature::Emg, 0x1000, 0x40); },
             {{}, {}, {{0x3FFC0, "emg.rle"}}}, {"0x100", "0x30100", "0x1000", "emg.rle", "0x2000", "0x3000"}),
    // yet leaving out the big ones makes the rest fit.
    Collects(
        "RemovalsThatMakeTheImageFit",
        [](RomBuilder& image) {
          // Two $IMG records of 0x18000 data bytes each cannot both fit in the 0x30000-byte
          // rebuilt area, as the case that keeps both shows with kTooLarge.
          image.Record(0x4000, Signature::Img, 0x18000, 0x40).Record(0x8000, Signature::Img, 0x18000, 0x40);
        },
        {{}, {0x4000, 0x8000}, {}}, {"0x100", "0x30100", "0x1000", "0x2000", "0x3000"}, {0x4000, 0x8000}),
    Collects(
        "ReplacingTheBigRecordsMakesTheImageFit",
        [](RomBuilder& image) {
          // Replacing 0x4000 with the small img.rle and removing 0x8000 leaves enough room.
          // img.rle is collected at 0x4000's place, between 0x100 and 0x30100.
          image.Record(0x4000, Signature::Img, 0x18000, 0x40).Record(0x8000, Signature::Img, 0x18000, 0x40);
        },
        {{}, {0x8000}, {{0x4000, "img.rle"}}}, {"0x100", "img.rle", "0x30100", "0x1000", "0x2000", "0x3000"},
        {0x8000}),
    Stops(
        "StillTooLargeAfterTheEdits",
        [](RomBuilder& image) {
          // Removing only the small record at 0x100 leaves both big ones, so the image is still
          // too large.
          image.Record(0x4000, Signature::Img, 0x18000, 0x40).Record(0x8000, Signature::Img, 0x18000, 0x40);
        },
        {{}, {0x100}, {}}, msg::kTooLarge, TransferResult::Failed),
    Stops("OffParagraph", NoChange, {{}, {0x1CB11}, {}},
          "IMAGE has no $IMG, $EMG, $BMP or $PAL record at 0x1CB11; tarn-cli info IMAGE lists them\n"
          "0x1CB11 is not on a paragraph: records begin at multiples of 0x10.",
          TransferResult::Failed),
    Stops("NothingThere", NoChange, {{}, {0x1CB10}, {}},
          msg::NoRecordToEdit("IMAGE", 0x1CB10, msg::kNoRecordThere), TransferResult::Failed),
    Stops("VersionRecord", NoChange, {{}, {}, {{0x10, "img.rle"}}},
          msg::NoRecordToEdit("IMAGE", 0x10, msg::NeverCollected(Signature::Ver)), TransferResult::Failed),
    Stops(
        "BootRecord", [](RomBuilder& image) { image.Raw(0x30000, "$KVT"); }, {{}, {0x30000}, {}},
        msg::NoRecordToEdit("IMAGE", 0x30000, msg::NeverCollected(Signature::Kvt)), TransferResult::Failed),
    Stops("LastPartialParagraph", NoChange, {{}, {kLength}, {}},
          msg::NoRecordToEdit("IMAGE", kLength, msg::PastLastParagraph(kLength, "IMAGE", kLength)),
          TransferResult::Failed),
    Stops("ReplacementOfAnotherKind", NoChange, {{}, {}, {{0x100, "emg.rle"}}},
          "DIR/emg.rle begins with $EMG, not $IMG like the record at 0x100 of IMAGE", TransferResult::Failed),
    Stops("ReplacementThatIsNoRecord", NoChange, {{}, {}, {{0x1000, "junk.bin"}}},
          "DIR/junk.bin does not begin with $EMG like the record at 0x1000 of IMAGE", TransferResult::Failed),
    Stops("ReplacementThatRunsPastItsEnd", NoChange, {{}, {}, {{0x100, "short.rle"}}},
          "$IMG record at 0x0 in DIR/short.rle declares NEEDED bytes; only 0x40 remain.\nTransfer Abort",
          TransferResult::Failed),
    Stops("ReplacementThatIsMissing", NoChange, {{}, {}, {{0x100, "none.rle"}}},
          msg::OpenError("DIR/none.rle"), TransferResult::Failed),
    Stops("ReplacementThatIsAlsoTheModule", NoChange, {{"img.rle"}, {}, {{0x100, "img.rle"}}},
          msg::OpenError("DIR/img.rle"), TransferResult::Failed),
    Stops("LogoNamedWithASuppliedLogo", NoChange, {{}, {0x2000}, {}, true},
          msg::SuppliedInstead(Signature::Bmp, 0x2000, "IMAGE"), TransferResult::Contradicts),
    Stops("PaletteReplacedWithASuppliedPalette", NoChange, {{}, {}, {{0x3000, "pal.pal"}}, true},
          msg::SuppliedInstead(Signature::Pal, 0x3000, "IMAGE"), TransferResult::Contradicts),
    Stops("OneOffsetNamedTwice", NoChange, {{}, {0x100}, {{0x100, "img.rle"}}}, msg::EditedTwice(0x100),
          TransferResult::Contradicts),
};

// Each case runs in both formats. The constructor writes every file a case can name into the
// temporary folder: each is one record at offset 0, padded with 0x5A to the given file length.
struct EditTest : testing::TestWithParam<std::tuple<EditCase, bool>> {
  EditTest() {
    const auto write = [&](const std::string& name, Signature sig, uint32_t length, size_t fileLength) {
      RomBuilder file(fileLength, 0x5A);
      file.Record(0, sig, length);
      WriteBytes(dir / name, file.bytes());
    };
    write("img.rle", Signature::Img, 0x50, 0x100);
    write("img2.rle", Signature::Img, 0x20, 0x60);
    write("emg.rle", Signature::Emg, 0x33, 0x60);
    write("bmp.rle", Signature::Bmp, 0x70, 0x90);
    write("pal.pal", Signature::Pal, 0, 0x420);
    // short.rle declares 0x1000 data bytes in a 0x40-byte file, so using it as a replacement stops
    // with the NEEDED message.
    write("short.rle", Signature::Img, 0x1000, 0x40);
    // junk.bin begins with no signature at all.
    WriteBytes(dir / "junk.bin", Bytes{'h', 'e', 'l', 'l', 'o'});
  }

  // The request of edits, each file in a slot of its own.
  TransferRequest Request(const Edits& e) {
    // Every entry backed by a file gets its own CFile in slots. A deque keeps the addresses of
    // earlier slots valid as more are added, which a vector's growth would not, and the test later
    // checks that each slot was closed.
    TransferRequest r{in, out, &slots.emplace_back(), &slots.emplace_back()};
    for (const std::string& m : e.modules)
      r.asked.push_back({AskKind::InsertModule, dir / m, 0, 0, &slots.emplace_back()});
    // Removals name no file and take no slot.
    for (uint64_t offset : e.removed) r.asked.push_back({AskKind::RemoveRecord, "", offset});
    for (const auto& [offset, file] : e.replaced)
      r.asked.push_back({AskKind::ReplaceRecord, dir / file, offset, 0, &slots.emplace_back()});
    // A supplied logo always comes with the supplied palette, so both are asked for together.
    if (e.suppliedLogo) {
      r.asked.push_back({AskKind::SupplyLogo, dir / "bmp.rle", 0, 0, &slots.emplace_back()});
      r.asked.push_back({AskKind::SupplyPalette, dir / "pal.pal", 0, 0, &slots.emplace_back()});
    }
    return r;
  }

  // short.rle's block in the format.
  std::string Expanded(std::string text, bool newFormat) const {
    // Every IMAGE becomes the input path, every DIR/ becomes the folder with a trailing separator,
    // and NEEDED becomes the hex byte count: 0x1000 plus the header size of the format in use.
    for (const auto& [from, to] : {std::pair<std::string, std::string>{"IMAGE", in},
                                   {"DIR/", dir / ""},
                                   {"NEEDED", msg::Hex(0x1000 + FormatOf(newFormat).headerSize)}})
      for (size_t at; (at = text.find(from)) != std::string::npos;) text.replace(at, from.size(), to);
    return text;
  }

  TempDir dir;
  std::string in = dir / "in.rom", out = dir / "out.rom";
  std::deque<CFile> slots;
};

// The dry run and the real run each build a fresh request with fresh slots, and they must agree on
// the result and the messages.
TEST_P(EditTest, CollectsWhatTheEditsSayOrStopsWithOneMessage) {
  const auto& [c, newFormat] = GetParam();
  RomBuilder image = Image(newFormat);
  c.alter(image);
  WriteBytes(in, image.bytes());
  WriteBytes(out, Bytes{'o', 'l', 'd'});  // asked about: edits are checked before the question

  ScriptedUi previewUi(true);  // the answer the real run gets
  TransferPreview preview;
  // The dry run goes first with its own UI, so its messages never mix with the real run's. Its
  // preview.plan is what the success branch checks the written output against.
  const TransferResult dry = PreviewTransfer(Request(c.edits), previewUi, preview);
  ScriptedUi ui(true);
  const TransferResult got = RunTransfer(Request(c.edits), ui);
  // Both runs must leave every file they opened closed, whether they completed or stopped.
  for (const CFile& slot : slots) EXPECT_FALSE(slot.IsOpen());
  // Neither run writes to the input image.
  EXPECT_EQ(ReadBytes(in), image.bytes());

  if (!c.error.empty()) {
    EXPECT_EQ(got, c.result);
    EXPECT_EQ(dry, c.result);
    const std::string error = Expanded(c.error, newFormat);
    std::vector<Message> want{{Message::Error, error}};
    // What stands at an edited offset is read before the question; the
    // replacement files and the sizes of the blocks only after it.
    if (c.result == TransferResult::Failed && error.rfind(in + " has no", 0) != 0)
      want.insert(want.begin(), {Message::Question, msg::kReplaceOutput});
    EXPECT_EQ(ui.messages, want);
    EXPECT_EQ(previewUi.messages, want) << "the dry run says what the real run says";
    // On any stop the old output file keeps its three bytes.
    EXPECT_EQ(ReadBytes(out), (Bytes{'o', 'l', 'd'}));
    return;
  }
  ASSERT_EQ(dry, TransferResult::Completed) << testing::PrintToString(previewUi.messages);
  ASSERT_EQ(got, TransferResult::Completed) << testing::PrintToString(ui.messages);
  const RebuildPlan& plan = preview.plan;
  std::vector<std::string> collected;
  for (const PlannedBlock& b : plan.blocks)
    collected.push_back(b.file.empty() ? msg::Hex(b.source) : fs::path(b.file).filename().string());
  EXPECT_EQ(collected, c.collected);
  std::vector<uint64_t> removed;
  for (const RemovedRecord& r : plan.removed) removed.push_back(r.offset);
  EXPECT_EQ(removed, c.removedRecords);

  const Bytes output = ReadBytes(out);
  // The output has the input's length.
  ASSERT_EQ(output.size(), image.bytes().size());
  EXPECT_TRUE(
      std::equal(output.begin() + kRebuiltAreaEnd, output.end(), image.bytes().begin() + kRebuiltAreaEnd))
      << "the kept area is carried over unchanged, edited records and all";
  // Each block's bytes must appear at its planned start, copied from its source offset in the
  // image or in its file. A replacement block must also name the offset it stands for.
  for (const PlannedBlock& b : plan.blocks) {
    const Bytes source = b.file.empty() ? image.bytes() : ReadBytes(b.file);
    EXPECT_TRUE(std::equal(&output[b.start], &output[b.start] + b.size, &source[b.source]))
        << SignatureName(b.sig) << " from " << (b.file.empty() ? msg::Hex(b.source) : b.file);
    for (const auto& [offset, file] : c.edits.replaced)
      if (b.file == dir / file) {
        EXPECT_EQ(b.replaces, offset) << file;
      }
  }
  // The output begins with the $PAD signature in the new format and only there.
  EXPECT_EQ(ReadLe32(&output[0]) == uint32_t(Signature::Pad), newFormat);
}

// Runs every case in both formats, naming each run after its case with _NewFormat or _OldFormat
// added.
INSTANTIATE_TEST_SUITE_P(Edits, EditTest, testing::Combine(testing::ValuesIn(kCases), testing::Bool()),
                         [](const auto& param) {
                           return std::string(std::get<0>(param.param).name) +
                                  (std::get<1>(param.param) ? "_NewFormat" : "_OldFormat");
                         });

// extract, then --replace with what it wrote: the same output as the
// rebuild without the edit, for every record, in either format.
TEST(EditRoundTrip, ReplacingARecordWithItsExtractedFileChangesNoByte) {
  // For each format the image gains two more kept-area records. Extraction then yields seven
  // files, for 0x100, 0x1000, 0x2000, 0x3000, 0x30100, 0x31000 and 0x38000; the $VER is not among
  // them.
  for (bool newFormat : {false, true}) {
    TempDir dir;
    RomBuilder image = Image(newFormat);
    image.Record(0x31000, Signature::Emg, 0x2345).Record(0x38000, Signature::Bmp, 0x10);
    WriteBytes(dir / "in.rom", image.bytes());
    std::deque<CFile> slots;
    // Rebuilds the input into output with the given replacements, expects it to complete, and
    // returns the bytes written.
    auto rebuild = [&](const std::string& output, std::vector<std::pair<uint64_t, std::string>> replaced) {
      TransferRequest r{dir / "in.rom", output, &slots.emplace_back(), &slots.emplace_back()};
      for (const auto& [offset, file] : replaced)
        r.asked.push_back({AskKind::ReplaceRecord, file, offset, 0, &slots.emplace_back()});
      ScriptedUi ui;
      EXPECT_EQ(RunTransfer(r, ui), TransferResult::Completed) << testing::PrintToString(ui.messages);
      return ReadBytes(output);
    };
    // The rebuild without edits, which every edited rebuild must equal byte for byte.
    const Bytes plain = rebuild(dir / "plain.rom", {});

    std::vector<std::pair<uint64_t, std::string>> extracted;
    CFile file;
    ASSERT_TRUE(file.Open((dir / "in.rom").c_str(), CFile::modeRead));
    std::string problem;
    // Writes every collected record to the parts folder and keeps each one's offset and file, to
    // use as a replacement.
    ASSERT_EQ(ExtractRecords(
                  file, dir / "in.rom", dir / "parts", std::nullopt,
                  [&](const ExtractedRecord& r) { extracted.emplace_back(r.offset, r.file); }, &problem),
              ExtractResult::AllWritten)
        << problem;
    file.Close();
    ASSERT_EQ(extracted.size(), 7u);
    for (const auto& one : extracted)
      EXPECT_EQ(rebuild(dir / "one.rom", {one}), plain)
          << msg::Hex(one.first) << (newFormat ? " new" : " old");
    EXPECT_EQ(rebuild(dir / "all.rom", extracted), plain) << (newFormat ? "new" : "old");
  }
}

}  // namespace
}  // namespace tarn::test
