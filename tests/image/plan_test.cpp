/*
 * Tests the paragraph scanner, the rebuild planner and block placement apart from the transfer.
 * ScanInPieces feeds an image to an ImageScanner piece by piece and takes its ImageFacts from
 * Finish, so a test can vary where the pieces end; ScanFile gets the same facts through ScanImage
 * on a file. PlanOwnRebuild turns those facts into a RebuildPlan of blocks in collection order,
 * and one test runs the real transfer to check the plan against the written output. PlaceBlocks is
 * exercised on bare block sizes.
 */
#include "image/plan.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include "image/messages.h"
#include "tests/image/test_files.h"

namespace tarn::test {
namespace {

using Found = std::vector<std::pair<Signature, uint64_t>>;

// Scans bytes fed in pieces of the given size (the last one what is left).
ImageFacts ScanInPieces(const Bytes& bytes, size_t piece, Found* found = nullptr,
                        std::vector<FoundRecord>* records = nullptr) {
  // Each record found is handed to the callback and appended to whichever of found and records is
  // given.
  ImageScanner scanner(bytes.size(), BootPatch{}, [&](const FoundRecord& r) {
    if (found) found->emplace_back(r.sig, r.offset);
    if (records) records->push_back(r);
  });
  // Feeds whole pieces and then the remainder: 0x30108 bytes in 0x10000 pieces end with a piece of
  // 0x108 bytes.
  for (size_t at = 0; at < bytes.size(); at += piece)
    scanner.Feed(&bytes[at], std::min(piece, bytes.size() - at));
  // Finish comes after the last Feed.
  return scanner.Finish();
}

ImageFacts ScanFile(const std::string& path) {
  CFile file;
  EXPECT_TRUE(file.Open(path.c_str(), CFile::modeRead));
  return ScanImage(file, BootPatch{});
}

TEST(ParagraphScan, SeesSignaturesOnlyAtParagraphStarts) {
  // 0x30108 bytes: the last whole paragraph starts at 0x300F0, and the 8 bytes from 0x30100 are
  // never looked at.
  const uint32_t length = kRebuiltAreaEnd + 0x100 + 8;  // ends in a partial paragraph
  RomBuilder image(length);
  image
      .Raw(0x18, "$VER")                     // off the grid
      .Raw(0x10, "$IMG")                     // on it
      .Raw(0x20, "$EMG")                     // inside the $IMG's data: a record all the same
      .Raw(0x2FFF0, "$BMP")                  // last paragraph of the rebuilt area
      .Raw(kRebuiltAreaEnd + 0xF0, "$PAL")   // kept area, last whole paragraph
      .Raw(kRebuiltAreaEnd + 0x100, "$IMG")  // in the trailing partial paragraph: never examined
      .Raw(kRebuiltAreaEnd + 0x40, "$PAD")   // never scanned for
      .Raw(kRebuiltAreaEnd + 0x50, "$KVT");
  // The off-grid $VER, the $PAD, the $KVT and the $IMG in the partial paragraph are none of them
  // reported. With no $VER the image counts as new format.
  Found found;
  const ImageFacts facts = ScanInPieces(image.bytes(), 0x10000, &found);
  EXPECT_EQ(found, (Found{{Signature::Img, 0x10},
                          {Signature::Emg, 0x20},
                          {Signature::Bmp, 0x2FFF0},
                          {Signature::Pal, 0x300F0}}));
  EXPECT_EQ(facts.recordCount, 4u);
  EXPECT_FALSE(facts.versionOffset);
  EXPECT_TRUE(facts.newFormat);
}

// A data length field ends in the byte after its paragraph, so in the next
// piece when a piece ends there; where the pieces end must not matter.
TEST(ParagraphScan, FindsTheSameWhereverThePiecesEnd) {
  // 0x30040 bytes long, so the $IMG at 0x30030 has its signature but not its whole length field.
  RomBuilder image(kRebuiltAreaEnd + 0x40);
  image.Version(0x30, '3', '2', '4')
      .Record(0x40, Signature::Img, 0x11223344)
      .Record(0xFF0, Signature::Emg, 0x01020304)  // its field ends at 0x1000
      .Record(kRebuiltAreaEnd + 0x20, Signature::Bmp, 0x10)
      .Record(kRebuiltAreaEnd + 0x30, Signature::Img, 0x55667788);  // field cut off by the end
  std::vector<FoundRecord> whole;
  const ImageFacts reference = ScanInPieces(image.bytes(), image.bytes().size(), nullptr, &whole);
  ASSERT_EQ(whole.size(), 5u) << "$VER is a record too";
  EXPECT_EQ(whole[2].dataLength, 0x01020304u);
  EXPECT_FALSE(whole[4].hasLength) << "16 bytes remain; the field ends in the 17th";
  EXPECT_EQ(reference.version, 324u);
  EXPECT_FALSE(reference.newFormat);
  // Pieces of 16 bytes; of 0x1000, where the $EMG at 0xFF0 has its field end on a piece boundary;
  // and of 0x30000, which leaves a last piece of 0x40 bytes. All must give the reference scan.
  for (size_t piece : {size_t(16), size_t(0x1000), size_t(0x30000)}) {
    std::vector<FoundRecord> got;
    const ImageFacts facts = ScanInPieces(image.bytes(), piece, nullptr, &got);
    ASSERT_EQ(got.size(), whole.size()) << piece;
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].offset, whole[i].offset) << piece;
      EXPECT_EQ(got[i].hasLength, whole[i].hasLength) << piece;
      EXPECT_EQ(got[i].dataLength, whole[i].dataLength) << piece;
    }
    // The bytes the $IMG group needs must agree too.
    EXPECT_EQ(facts.groups[int(Group::Img)].needed[0], reference.groups[int(Group::Img)].needed[0]) << piece;
  }
}

// A 0x50000-byte image whose $IMG at 0x40000 lies in the kept area and is still collected.
TEST(RebuildPlan, AgreesWithWhatTheTransferWrites) {
  TempDir dir;
  RomBuilder image(0x50000, 0x00);
  image.Version(0x30, '3', '3', '0')
      .Record(0x400, Signature::Pal, 0)
      .Record(0x1000, Signature::Img, 0x777)
      .Record(0x2000, Signature::Bmp, 0x300)
      .Record(0x3000, Signature::Emg, 0x1)
      .Record(0x40000, Signature::Img, 0x2F);
  WriteBytes(dir / "in.rom", image.bytes());
  const ImageFacts facts = ScanFile(dir / "in.rom");
  const RebuildPlan plan = PlanOwnRebuild(facts, dir / "in.rom");
  ASSERT_TRUE(plan.Completes()) << plan.error;
  EXPECT_EQ(facts.version, 330u);

  // Runs the real transfer on the same file and compares its output with the plan.
  ASSERT_EQ(RunOnce({dir / "in.rom", dir / "out.rom", "", "", ""}).result, TransferResult::Completed);
  const Bytes out = ReadBytes(dir / "out.rom");
  // The filler's data length field plus the filler's own size reaches plan.top, where the lowest
  // block starts.
  EXPECT_EQ(ReadLe32(&out[kDataLengthOffset]) + kFillerSize, plan.top)
      << "the filler reaches the lowest block";
  uint32_t previousEnd = plan.top;
  std::vector<uint64_t> sources;
  for (const PlannedBlock& b : plan.blocks) {
    // Blocks sit on paragraph starts, packed upward, each less than one paragraph after the end of
    // the one before.
    EXPECT_EQ(b.start % kParagraph, 0u);
    EXPECT_GE(b.start, previousEnd);
    EXPECT_LT(b.start - previousEnd, kParagraph);
    EXPECT_TRUE(std::equal(&out[b.start], &out[b.start + b.size], &image.bytes()[b.source]))
        << SignatureName(b.sig) << " from " << b.source;
    previousEnd = b.start + b.size;
    sources.push_back(b.source);
  }
  // $IMG records come first by offset, then $EMG, then the logo and palette group by offset, so
  // $PAL 0x400 comes before $BMP 0x2000.
  EXPECT_EQ(sources, (std::vector<uint64_t>{0x1000, 0x40000, 0x3000, 0x400, 0x2000})) << "collection order";
  // The last block ends within the rebuilt area's final paragraph.
  EXPECT_GT(previousEnd, kRebuiltAreaEnd - kParagraph);
  EXPECT_EQ(plan.freeBytes, plan.top - kFillerSize);
}

// The $IMG at 0x2FF00 declares 0x120 bytes, but only 0x100 remain before 0x30000. It is named even
// though the $BMP at 0x100 also overruns, because $IMG records are collected first; no blocks are
// kept.
TEST(RebuildPlan, NamesTheFirstRecordThatStopsARebuildInCollectionOrder) {
  TempDir dir;
  RomBuilder image(kRebuiltAreaEnd);
  image
      .Record(0x100, Signature::Bmp, 0x40000)  // collected last of the three
      .Record(0x2FF00, Signature::Img, 0x100)  // collected first
      .Record(0x2FF80, Signature::Emg, 0x100);
  WriteBytes(dir / "in.rom", image.bytes());
  const RebuildPlan plan = PlanOwnRebuild(ScanFile(dir / "in.rom"), "in.rom");
  EXPECT_EQ(plan.error,
            "$IMG record at 0x2FF00 in in.rom declares 0x120 bytes; only 0x100 remain.\nTransfer Abort");
  EXPECT_TRUE(plan.blocks.empty());
}

// A record on every paragraph: the scan keeps what decides the rebuild, not
// a table of every record, and the plan still ends as the transfer does.
TEST(RebuildPlan, RecordOnEveryParagraphKeepsOnlyWhatCanFit) {
  // 0x100000 bytes with a $PAL on each of its 0x10000 paragraphs.
  Bytes image(0x100000, 0);
  for (size_t at = 0; at < image.size(); at += kParagraph) WriteLe32(&image[at], uint32_t(Signature::Pal));
  const ImageFacts facts = ScanInPieces(image, 0x10000);
  const GroupFacts& g = facts.groups[int(Group::LogoAndPalette)];
  EXPECT_EQ(g.count, image.size() / kParagraph);
  EXPECT_FALSE(g.complete);
  // The group is counted and marked incomplete, but no table of its records is kept.
  EXPECT_TRUE(g.records.empty());
  ASSERT_TRUE(g.firstOverrun[true]);
  // 0x100000 - 0x410 = 0xFFBF0: the $PAL there has 0x410 bytes left, while the one at 0xFFBE0
  // still has exactly 0x420.
  EXPECT_EQ(g.firstOverrun[true]->offset, image.size() - 0x410)
      << "the first $PAL that 0x420 bytes do not fit";
  const RebuildPlan plan = PlanOwnRebuild(facts, "in.rom");
  EXPECT_EQ(plan.error,
            "$PAL record at 0xFFBF0 in in.rom needs 0x420 bytes; only 0x410 remain.\nTransfer Abort");
}

// What a rebuild passes over is recorded in the plan, for a front end to say.
TEST(RebuildPlan, RecordsWhatTheRebuildPassesOver) {
  // Each case scans a 0x31000-byte image and may force the format. It then checks whether the plan
  // has no image records, which $VER offset it loses, and which blocks have their source in the
  // kept area.
  struct Case {
    const char* name;
    std::function<void(RomBuilder&)> build;
    std::optional<bool> givenFormat;
    bool noImageRecords;
    std::optional<uint64_t> lostVersion;
    std::vector<uint64_t> alsoKept;
  };
  const Case cases[] = {
      {"no records at all", [](RomBuilder&) {}, {}, true, {}, {}},
      {"only a $VER", [](RomBuilder& r) { r.Version(0x10, '3', '2', '4'); }, {}, true, 0x10, {}},
      {"old $VER in the rebuilt area",
       [](RomBuilder& r) { r.Version(0x10, '3', '2', '4').Record(0x100, Signature::Img, 0); },
       {},
       false,
       0x10,
       {}},
      {"the kept area says old too",
       [](RomBuilder& r) {
         r.Version(0x10, '3', '2', '4').Version(0x30100, '3', '1', '0').Record(0x100, Signature::Img, 0);
       },
       {},
       false,
       {},
       {}},
      {"new $VER, the kept area says old",
       [](RomBuilder& r) {
         r.Version(0x10, '3', '2', '6').Version(0x30100, '3', '1', '0').Record(0x100, Signature::Img, 0);
       },
       {},
       false,
       0x10,
       {}},
      {"new $VER in the rebuilt area",
       [](RomBuilder& r) { r.Version(0x10, '3', '2', '6').Record(0x100, Signature::Img, 0); },
       {},
       false,
       {},
       {}},
      {"old $VER in the kept area",
       [](RomBuilder& r) { r.Version(0x30100, '3', '2', '4').Record(0x100, Signature::Img, 0); },
       {},
       false,
       {},
       {}},
      {"old given for an image that reads new",
       [](RomBuilder& r) { r.Version(0x10, '3', '2', '6').Record(0x100, Signature::Img, 0); },
       false,
       false,
       0x10,
       {}},
      {"kept-area records",
       [](RomBuilder& r) {
         r.Record(0x100, Signature::Img, 0)
             .Record(0x30100, Signature::Img, 0x10)
             .Record(0x30200, Signature::Pal, 0);
       },
       {},
       false,
       {},
       {0x30100, 0x30200}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RomBuilder image(kRebuiltAreaEnd + 0x1000);
    c.build(image);
    ImageFacts facts = ScanInPieces(image.bytes(), 0x10000);
    // GiveFormat overrides the format read from the $VER, as in the case where old is given for an
    // image that reads new.
    if (c.givenFormat) facts.GiveFormat(*c.givenFormat);
    const RebuildPlan plan = PlanOwnRebuild(facts, "in.rom");
    ASSERT_TRUE(plan.Completes()) << plan.error;
    EXPECT_EQ(plan.noImageRecords, c.noImageRecords);
    EXPECT_EQ(plan.lostVersion, c.lostVersion);
    std::vector<uint64_t> alsoKept;
    for (const PlannedBlock& b : plan.blocks)
      if (b.AlsoKept()) alsoKept.push_back(b.source);
    EXPECT_EQ(alsoKept, c.alsoKept);
  }
}

// A new-format logo in an old-format image: the block is the old format's,
// and the file's tail is left out.
TEST(RebuildPlan, ASuppliedFileLongerThanItsBlockLeavesOutItsTail) {
  // An old-format image with no records; two supplied blocks are added and packed through
  // RebuildPlanner directly.
  RomBuilder image(kRebuiltAreaEnd);
  image.Version(0x10, '3', '2', '4');
  const ImageFacts facts = ScanInPieces(image.bytes(), 0x10000);
  RebuildPlanner planner(facts, "in.rom");
  // A $BMP with 0x616 data bytes in a 0x636-byte file. Its old-format block is 0x62B bytes, so the
  // last 0x636 - 0x62B = 0xB bytes are left out.
  ASSERT_TRUE(planner.AddSupplied({Signature::Bmp, 0, 0x616, true}, "logo.rle", 0x636, 0));
  // An $IMG with 0x10 data bytes in a 0x25-byte file, which is exactly its old-format block.
  ASSERT_TRUE(planner.AddSupplied({Signature::Img, 0, 0x10, true}, "mod.rle", 0x15 + 0x10, 1));
  ASSERT_TRUE(planner.Pack());
  ASSERT_EQ(planner.Plan().blocks.size(), 2u);
  EXPECT_EQ(planner.Plan().blocks[0].size, 0x62Bu);
  EXPECT_EQ(planner.Plan().blocks[0].leftOut, 0xBu);
  EXPECT_EQ(planner.Plan().blocks[1].leftOut, 0u) << "a file that is exactly its block";
}

// Blocks that do not fit: the plan keeps those placed from the top down and
// names the one that found no room, with the bytes all of them need.
TEST(RebuildPlan, ARebuildThatDoesNotFitShowsHowFarItGot) {
  struct Case {
    const char* name;
    uint32_t imgData;
    size_t unplaced;
    uint64_t needed;
  };
  const Case cases[] = {
      {"the module does not fit below the palette", 0x2FF00, 1, 0x2FF20 + 0x420 + 0x20},
      {"every block fits, the filler does not", 0x30000 - 0x420 - 0x20 - 0x10, 0, 0x30010},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 0x60000 bytes: an $IMG with c.imgData data bytes at 0x100 and a $PAL in the kept area. The
    // palette is placed first, at 0x30000 - 0x420 = 0x2FBE0.
    RomBuilder image(kRebuiltAreaEnd * 2);
    image.Record(0x100, Signature::Img, c.imgData).Record(0x30100, Signature::Pal, 0);
    const RebuildPlan plan = PlanOwnRebuild(ScanInPieces(image.bytes(), 0x10000), "in.rom");
    EXPECT_EQ(plan.error, msg::kTooLarge);
    EXPECT_TRUE(plan.tooLarge);
    // Both blocks stay in the plan even when one of them is unplaced.
    ASSERT_EQ(plan.blocks.size(), 2u);
    EXPECT_EQ(plan.unplacedBlocks, c.unplaced);
    EXPECT_EQ(plan.blocks[1].start, 0x2FBE0u) << "the palette, placed first";
    EXPECT_EQ(plan.neededBytes, c.needed);
    EXPECT_EQ(plan.fillerBytes, kFillerSize);
  }
}

// The placement pass: the block collected last goes highest, each on the
// highest paragraph below the next, and a misfit stops it where it is.
TEST(BlockPlacement, PlacesFromTheTopDownAndStopsAtTheFirstMisfit) {
  struct Case {
    const char* name;
    std::vector<uint32_t> sizes;  // in collection order
    bool fits;
    uint32_t top;
    std::vector<uint32_t> starts;  // of the placed blocks, in collection order
    size_t misfit;
  };
  // The worked example: the 0x100 block goes at 0x30000 - 0x100 = 0x2FF00, then the 0x1234 block
  // at 0x2FF00 - 0x1234 = 0x2ECCC, rounded down to 0x2ECC0. In the last case the 0x20 block lands
  // at 0x2FFE0, and the 0x2FFF0 block at index 1 finds no room below it, so top stays 0x2FFE0.
  const Case cases[] = {
      {"nothing to place", {}, true, 0x30000, {}, 0},
      {"the worked example", {0x1234, 0x100}, true, 0x2ECC0, {0x2ECC0, 0x2FF00}, 0},
      {"a partial paragraph starts on the one below", {0x105}, true, 0x2FEF0, {0x2FEF0}, 0},
      {"an empty block takes no room", {0x20, 0, 0x10}, true, 0x2FFD0, {0x2FFD0, 0x2FFF0, 0x2FFF0}, 0},
      {"the whole area fits", {0x30000}, true, 0, {0}, 0},
      {"one byte more does not", {0x30001}, false, 0x30000, {}, 0},
      {"a block too large for any offset", {0xFFFFFFF0u}, false, 0x30000, {}, 0},
      {"blocks after the misfit stay unplaced", {0x40, 0x2FFF0, 0x20}, false, 0x2FFE0, {0x2FFE0}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<PlannedBlock> blocks;
    // Only the sizes matter to placement; every other field stays value-initialized.
    for (uint32_t size : c.sizes) {
      PlannedBlock b{};
      b.size = size;
      blocks.push_back(b);
    }
    const BlockPlacement placement = PlaceBlocks(blocks);
    EXPECT_EQ(placement.fits, c.fits);
    EXPECT_EQ(placement.top, c.top);
    if (!c.fits) {
      EXPECT_EQ(placement.misfit, c.misfit);
    }
    // Placement runs from the last block down, so after a misfit only the blocks with a higher
    // index have starts to check.
    const size_t firstPlaced = c.fits ? 0 : c.misfit + 1;
    std::vector<uint32_t> starts;
    for (size_t i = firstPlaced; i < blocks.size(); ++i) starts.push_back(blocks[i].start);
    EXPECT_EQ(starts, c.starts);
  }
}

}  // namespace
}  // namespace tarn::test
