/*
 * Runs the ROM transfer end to end on real files in a temporary folder and checks the output byte
 * by byte, along with the messages a scripted user receives. The Transfer fixture gives each test
 * input, output, module, logo and palette paths in one folder. RunOnce performs a real transfer;
 * PreviewOnce performs a dry run whose plan lists each block's source file, source offset, start
 * and size. Blocks are packed downward to end at 0x30000, each start rounded down to a multiple of
 * 16, and the kept area above is copied from the input. The stop cases require the dry and real
 * runs to fail alike while leaving every file as it was.
 */
#include "image/transfer.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "image/messages.h"
#include "tests/image/test_files.h"

namespace tarn::test {
namespace {

constexpr uint32_t kLength = 0x40000;  // a rebuilt area and 64 KiB kept

// An image whose kept area is recognisable byte by byte.
RomBuilder Image(uint32_t length = kLength) {
  RomBuilder image(length);
  // Kept bytes follow i * 13 + 5 so that a byte copied from the wrong offset shows; the rebuilt
  // area is left to the records each test adds.
  for (uint32_t i = kRebuiltAreaEnd; i < length; ++i) image.Byte(i, uint8_t(i * 13 + 5));
  return image;
}

Bytes Slice(const Bytes& bytes, size_t from, size_t size) {
  // The caller keeps from + size within bytes; nothing here checks it.
  return Bytes(bytes.begin() + long(from), bytes.begin() + long(from + size));
}

// Each test gets its own temporary folder; the paths name files there, which exist only once a
// test writes them.
struct Transfer : testing::Test {
  TempDir dir;
  std::string in = dir / "in.rom", out = dir / "out.rom", logo = dir / "logo.rle", palette = dir / "pal.pal",
              module = dir / "mod.rle";
  // Only input and output are set; empty logo, palette and module paths are not used.
  TransferPaths Paths() const { return {in, out, "", "", ""}; }
};

TEST_F(Transfer, RebuildsTheImageBlockByBlock) {
  // $VER '3','2','6' gives the new format: each block is its data length plus a 0x20 header,
  // except $PAL, whose block is 0x420 whatever its length field says.
  RomBuilder image = Image();
  image.Version(0x40, '3', '2', '6')
      .Record(0x1000, Signature::Img, 0x100)   // block 0x120
      .Record(0x2000, Signature::Bmp, 0x1F00)  // block 0x1F20
      .Record(0x5000, Signature::Emg, 0x5)     // block 0x25
      .Record(0x6000, Signature::Pal, 0x7777)  // block 0x420
      .Record(0x8000, Signature::Img, 0x10)    // block 0x30
      .Record(0x30100, Signature::Img, 0x33);  // in the kept area: block 0x53
  WriteBytes(in, image.bytes());
  RomBuilder mod(0x200, 0x44);
  mod.Record(0, Signature::Img, 0x80);  // block 0xA0, the rest of the file is ignored
  WriteBytes(module, mod.bytes());

  // The module joins the plan through its path alone; no option is set.
  TransferPaths paths = Paths();
  paths.moduleFile = module;
  const TransferRun run = RunOnce(paths);
  ASSERT_EQ(run.result, TransferResult::Completed);
  EXPECT_EQ(run.messages, (std::vector<Message>{{Message::Finish, "Quobix ROM transfer complete !"}}));

  // Lowest first: module, $IMG in image order, $EMG, then $BMP and $PAL as they stood.
  struct Placed {
    uint32_t start, from, size;
    const Bytes* source;
  };
  // Packed downward from 0x30000, each start rounded down to a multiple of 16: $EMG's 0x25 bytes
  // below 0x2DCC0 would start at 0x2DC9B and so start at 0x2DC90. The $VER record gets no block.
  const Placed expected[] = {
      {0x2DA40, 0, 0xA0, &mod.bytes()},         {0x2DAE0, 0x1000, 0x120, &image.bytes()},
      {0x2DC00, 0x8000, 0x30, &image.bytes()},  {0x2DC30, 0x30100, 0x53, &image.bytes()},
      {0x2DC90, 0x5000, 0x25, &image.bytes()},  {0x2DCC0, 0x2000, 0x1F20, &image.bytes()},
      {0x2FBE0, 0x6000, 0x420, &image.bytes()},
  };
  Bytes want(kLength, 0);
  // In the new format everything below the lowest block is filler.
  WriteFiller(want.data(), 0x2DA40);
  for (const Placed& p : expected) std::copy_n(p.source->begin() + p.from, p.size, want.begin() + p.start);
  // The kept area is copied as it was, so the $IMG at 0x30100 stays there as well as appearing in
  // its block.
  std::copy(image.bytes().begin() + kRebuiltAreaEnd, image.bytes().end(), want.begin() + kRebuiltAreaEnd);
  EXPECT_TRUE(ReadBytes(out) == want) << "output differs from the expected image";
  EXPECT_EQ(ReadBytes(in), image.bytes()) << "the input is never changed";
  // No temporary or other file is left beside the output.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.rom", "mod.rle", "out.rom"}));
}

TEST_F(Transfer, OldFormatUsesShortHeadersAndWritesNoFiller) {
  RomBuilder image = Image();
  // '3','2','4' gives the old format, whose shorter headers make $BMP with 0x10 of data a
  // 0x25-byte block and $PAL a 0x410-byte one; the $VER sits in the rebuilt area and is not
  // carried over.
  image.Version(0x2FFE0, '3', '2', '4').Record(0x100, Signature::Bmp, 0x10).Record(0x200, Signature::Pal, 0);
  WriteBytes(in, image.bytes());
  ASSERT_EQ(RunOnce(Paths()).result, TransferResult::Completed);
  const Bytes got = ReadBytes(out);
  // $PAL 0x410 at 0x2FBF0, $BMP 0x25 at 0x2FBC0.
  EXPECT_EQ(Slice(got, 0x2FBF0, 0x410), Slice(image.bytes(), 0x200, 0x410));
  EXPECT_EQ(Slice(got, 0x2FBC0, 0x25), Slice(image.bytes(), 0x100, 0x25));
  EXPECT_EQ(Slice(got, 0, 0x2FBC0), Bytes(0x2FBC0, 0)) << "no filler, and the $VER record is gone";
}

TEST_F(Transfer, ImageWithoutRecordsGetsOnlyTheFiller) {
  // Without any $VER the filler is written, and with no block placed it covers the whole rebuilt
  // area.
  RomBuilder image = Image(kRebuiltAreaEnd);  // exactly the rebuilt area
  // Bytes with no signature at a paragraph start make no record.
  image.Raw(0x20, "junk that is no record");
  WriteBytes(in, image.bytes());
  ASSERT_EQ(RunOnce(Paths()).result, TransferResult::Completed);
  Bytes want(kRebuiltAreaEnd, 0);
  WriteFiller(want.data(), kRebuiltAreaEnd);
  EXPECT_EQ(ReadBytes(out), want);
}

TEST_F(Transfer, ReplacesLogoAndPaletteFromTheirFilesOnly) {
  RomBuilder image = Image();
  image.Record(0x100, Signature::Bmp, 0x10).Record(0x200, Signature::Pal, 0).Record(0x300, Signature::Img, 0);
  WriteBytes(in, image.bytes());
  // Files larger than the image's rebuilt area: only their first record counts.
  RomBuilder logoFile(0x40000, 0xAB), paletteFile(0x800, 0xCD);
  // The logo's $BMP with 0x40 of data takes a 0x60-byte block, placed just below the palette's at
  // 0x2FB80.
  logoFile.Record(0, Signature::Bmp, 0x40);
  paletteFile.Record(0, Signature::Pal, 0);
  WriteBytes(logo, logoFile.bytes());
  WriteBytes(palette, paletteFile.bytes());

  TransferPaths paths{in, out, logo, palette, ""};
  // With OPT_CHANGE_LOGO the $BMP and $PAL come from the two files only; the image's own $BMP and
  // $PAL are left out.
  ASSERT_EQ(RunOnce(paths, {OPT_CHANGE_LOGO}).result, TransferResult::Completed);
  const Bytes got = ReadBytes(out);
  EXPECT_EQ(Slice(got, 0x2FBE0, 0x420), Slice(paletteFile.bytes(), 0, 0x420));
  EXPECT_EQ(Slice(got, 0x2FB80, 0x60), Slice(logoFile.bytes(), 0, 0x60));
  EXPECT_EQ(Slice(got, 0x2FB60, 0x20), Slice(image.bytes(), 0x300, 0x20)) << "the image's own $IMG stays";
  EXPECT_EQ(Slice(got, kRebuiltAreaEnd, kLength - kRebuiltAreaEnd),
            Slice(image.bytes(), kRebuiltAreaEnd, kLength - kRebuiltAreaEnd));

  // Without the option the same paths are ignored and the image's own records are used.
  const TransferRun plain = RunOnce(paths);
  // The output now exists, so the second run first asks to replace it; ScriptedUi answers yes.
  EXPECT_EQ(plain.messages.front(), (Message{Message::Question, msg::kReplaceOutput}));
  EXPECT_EQ(Slice(ReadBytes(out), 0x2FBE0, 0x420), Slice(image.bytes(), 0x200, 0x420));
}

TEST_F(Transfer, VersionRecordsOnlyCountOnParagraphsAndOnlyTheFirst) {
  RomBuilder image = Image();
  // A $VER counts only on a multiple of 16, and only the first such one decides the format, even
  // when it lies in the kept area.
  image
      .Version(0x18, '3', '0', '0')     // off the paragraph grid: not seen
      .Version(0x30000, '3', '2', '5')  // first one seen, in the kept area: new format
      .Version(0x30010, '1', '0', '0')  // later ones change nothing
      .Record(0x100, Signature::Img, 0);
  WriteBytes(in, image.bytes());
  ASSERT_EQ(RunOnce(Paths()).result, TransferResult::Completed);
  const Bytes got = ReadBytes(out);
  // The new-format output begins with $PAD.
  EXPECT_EQ(Slice(got, 0, 4), Bytes({'$', 'P', 'A', 'D'}));
  EXPECT_EQ(Slice(got, 0x30000, 0x20), Slice(image.bytes(), 0x30000, 0x20)) << "kept $VER stays";
}

TEST_F(Transfer, BootPatchWritesTheDivisorIntoTheKeptArea) {
  // The patch looks for $KVT exactly kBootAreaSize below the end of the image.
  const uint32_t at = kLength - kBootAreaSize;
  RomBuilder image = Image();
  image.Raw(at, "$KVT");
  WriteBytes(in, image.bytes());
  ASSERT_EQ(RunOnce(Paths(), {OPT_DRAM_DIVISOR, 6}).result, TransferResult::Completed);
  Bytes want = image.bytes();
  // PatchKvt on a copy of the input gives the bytes expected in the kept area.
  PatchKvt(&want[at], 6);
  EXPECT_EQ(Slice(ReadBytes(out), kRebuiltAreaEnd, kLength - kRebuiltAreaEnd),
            Slice(want, kRebuiltAreaEnd, kLength - kRebuiltAreaEnd));

  // Without the option, or without a $KVT record there, the kept area is copied as it is.
  ASSERT_EQ(RunOnce(Paths(), {0, 6}).result, TransferResult::Completed);
  EXPECT_EQ(Slice(ReadBytes(out), at, kBootAreaSize), Slice(image.bytes(), at, kBootAreaSize));
}

TEST_F(Transfer, DivisorThatCannotBeWrittenIsSaidAndTheRunCompletes) {
  struct Case {
    const char* name;
    uint32_t length, kvtAt;
    std::string notice;
  };
  // The second image is 0x3F000 long, so kBootAreaSize below its end lies at 0x2F000, inside the
  // rebuilt area.
  const Case cases[] = {
      {"no $KVT where the patch looks", kLength, kLength - kBootAreaSize + 0x10,
       "The DRAM divisor was not written: there is no $KVT record at 0x30000 (64 KiB below the end of the "
       "image)."},
      {"$KVT in the rebuilt area", 0x3F000, 0x2F000,
       "The DRAM divisor was not written: the $KVT record at 0x2F000 lies in the rebuilt area, which is "
       "cleared."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RomBuilder image = Image(c.length);
    image.Raw(c.kvtAt, "$KVT");
    WriteBytes(in, image.bytes());
    // Removing the output keeps the replace question out of the expected messages.
    std::filesystem::remove(out);
    const std::vector<Message> said = {{Message::Notice, c.notice}, {Message::Finish, msg::kComplete}};
    // The dry run gives the notice but no finish message; the real run gives both, notice first.
    EXPECT_EQ(PreviewOnce(Paths(), {OPT_DRAM_DIVISOR, 5}).messages, std::vector<Message>{said.front()});
    EXPECT_EQ(RunOnce(Paths(), {OPT_DRAM_DIVISOR, 5}).messages, said);
    // The kept area is copied unpatched.
    EXPECT_EQ(Slice(ReadBytes(out), kRebuiltAreaEnd, c.length - kRebuiltAreaEnd),
              Slice(image.bytes(), kRebuiltAreaEnd, c.length - kRebuiltAreaEnd));
  }
}

// The patch may write the first byte of the next paragraph (an image length
// that is not a multiple of 16): the records collected are those of the
// patched image, the format the one of the image as it was.
TEST_F(Transfer, BootPatchThatMakesARecordIsSeenByTheCollection) {
  const uint32_t length = kLength + 8;
  const uint32_t kvt = length - kBootAreaSize;  // 0x30008: its checksum byte starts the paragraph 0x30010
  RomBuilder image = Image(length);
  // The record's '$' is zeroed in the input, so no record stands at 0x30010 before the patch; the
  // four bytes after $KVT are cleared before one of them is set.
  image.Record(0x30010, Signature::Img, 0x20)
      .Byte(0x30010, 0)
      .Raw(kvt, "$KVT")
      .Raw(kvt + 4, std::string(4, '\0'));
  // Bytes 0..7 of the record sum, with divisor 1, to 0xDC, so the checksum is 0x24 ('$').
  image.Byte(kvt + 4, uint8_t(0xDC - ('$' + 'K' + 'V' + 'T' + 1)));
  WriteBytes(in, image.bytes());
  // The dry run's plan holds only this block, sourced at 0x30010, so the collection ran on the
  // patched bytes.
  const PreviewRun dry = PreviewOnce(Paths(), {OPT_DRAM_DIVISOR, 1});
  ASSERT_EQ(dry.result, TransferResult::Completed);
  ASSERT_EQ(dry.preview.plan.blocks.size(), 1u);
  EXPECT_EQ(dry.preview.plan.blocks[0].source, 0x30010u);
  ASSERT_EQ(RunOnce(Paths(), {OPT_DRAM_DIVISOR, 1}).result, TransferResult::Completed);
  const Bytes got = ReadBytes(out);
  // The block's copy begins with $IMG, the '$' written by the patch, and the kept area holds the
  // patched byte too.
  EXPECT_EQ(Slice(got, dry.preview.plan.blocks[0].start, 4), Bytes({'$', 'I', 'M', 'G'}));
  EXPECT_EQ(got[0x30010], '$');
}

TEST_F(Transfer, DryRunShowsTheBytesTheTransferWrites) {
  RomBuilder image = Image();
  image
      .Version(0x40, '3', '1', '0')  // old format
      .Record(0x1000, Signature::Img, 0x100)
      .Record(0x2000, Signature::Bmp, 0x1F00)
      .Record(0x30100, Signature::Emg, 0x33);
  WriteBytes(in, image.bytes());
  RomBuilder mod(0x200, 0x44), logoFile(0x100), paletteFile(0x500);
  mod.Record(0, Signature::Img, 0x80);
  logoFile.Record(0, Signature::Bmp, 0x40);
  paletteFile.Record(0, Signature::Pal, 0);
  WriteBytes(module, mod.bytes());
  WriteBytes(logo, logoFile.bytes());
  WriteBytes(palette, paletteFile.bytes());
  const TransferPaths paths{in, out, logo, palette, module};
  const ProgramOptions settings{OPT_CHANGE_LOGO};

  // The dry run plans everything yet writes nothing and says nothing, since the output does not
  // exist.
  const PreviewRun dry = PreviewOnce(paths, settings);
  ASSERT_EQ(dry.result, TransferResult::Completed);
  EXPECT_TRUE(dry.messages.empty());
  EXPECT_FALSE(std::filesystem::exists(out));
  ASSERT_EQ(RunOnce(paths, settings).result, TransferResult::Completed);
  const Bytes got = ReadBytes(out);

  // An empty block file means the block comes from the input image; the others are keyed by their
  // path.
  const std::map<std::string, const Bytes*> sources = {{"", &image.bytes()},
                                                       {module, &mod.bytes()},
                                                       {logo, &logoFile.bytes()},
                                                       {palette, &paletteFile.bytes()}};
  std::vector<std::string> order;
  for (const PlannedBlock& b : dry.preview.plan.blocks) {
    order.push_back(SignatureName(b.sig) + (b.file.empty() ? "" : " file"));
    // Each planned block must be found in the output at its start, byte for byte from its source
    // offset.
    EXPECT_EQ(Slice(got, b.start, b.size), Slice(*sources.at(b.file), b.source, b.size)) << order.back();
  }
  // Module block first, then the image's $IMG and $EMG, the $EMG taken even from the kept area,
  // then the logo's and palette's blocks; the image's $BMP is replaced.
  EXPECT_EQ(order, (std::vector<std::string>{"$IMG file", "$IMG", "$EMG", "$BMP file", "$PAL file"}));
  EXPECT_EQ(dry.preview.plan.blocks.back().start + dry.preview.plan.blocks.back().size, 0x30000u);
  EXPECT_EQ(Slice(got, 0, dry.preview.plan.top), Bytes(dry.preview.plan.top, 0)) << "old format: no filler";
  // In the old format every byte below top is free, since no filler uses it.
  EXPECT_EQ(dry.preview.plan.freeBytes, dry.preview.plan.top);
}

TEST_F(Transfer, BootPatchReachesABlockThatCoversIt) {
  const uint32_t at = kLength - kBootAreaSize;
  RomBuilder image = Image();
  // The $IMG's 0x60-byte block starts 0x20 below $KVT and covers it.
  image.Record(at - 0x20, Signature::Img, 0x40).Raw(at, "$KVT");
  WriteBytes(in, image.bytes());
  // Only the finish message: a $KVT lying inside a block raises no notice.
  ASSERT_EQ(RunOnce(Paths(), {OPT_DRAM_DIVISOR, 2}).messages,
            (std::vector<Message>{{Message::Finish, msg::kComplete}}));
  Bytes patched = image.bytes();
  PatchKvt(&patched[at], 2);
  // The block at 0x2FFA0 is copied from the patched bytes, so the patch reaches the rebuilt area
  // as well as the kept one.
  EXPECT_EQ(Slice(ReadBytes(out), 0x2FFA0, 0x60), Slice(patched, at - 0x20, 0x60));
}

// What the output path holds before a run that must not change it.
enum class Before { Absent, Existing };

// A run that must fail: setUp changes the fixture's files, paths or options, and messages gives
// what the user must be told, built from the fixture since it may name its paths.
struct StopCase {
  const char* name;
  std::function<void(Transfer&, TransferPaths&, ProgramOptions&)> setUp;
  std::function<std::vector<Message>(const Transfer&)> messages;
  // Whether the run gets as far as asking before it replaces an existing output.
  bool asksFirst = true;
};

Message Err(const std::string& text) { return {Message::Error, text}; }

// Lets gtest print a case by its name.
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class TransferStops : public Transfer, public testing::WithParamInterface<StopCase> {};

TEST_P(TransferStops, LeaveTheOutputPathAsItWas) {
  // Each case runs twice: once with no output file, and once with one holding "old" that must
  // survive.
  for (Before before : {Before::Absent, Before::Existing}) {
    SCOPED_TRACE(before == Before::Absent ? "no output file before" : "output file before");
    RomBuilder image = Image();
    image.Record(0x100, Signature::Img, 0x10)
        .Record(0x200, Signature::Bmp, 0)
        .Record(0x300, Signature::Pal, 0);
    WriteBytes(in, image.bytes());
    // Valid logo, palette and module files, so each case fails only where its setUp makes it fail.
    RomBuilder logoFile(0x40), paletteFile(0x420), mod(0x40);
    logoFile.Record(0, Signature::Bmp, 0x10);
    paletteFile.Record(0, Signature::Pal, 0);
    mod.Record(0, Signature::Img, 0x10);
    WriteBytes(logo, logoFile.bytes());
    WriteBytes(palette, paletteFile.bytes());
    WriteBytes(module, mod.bytes());
    const Bytes old = {'o', 'l', 'd'};
    // Clears whatever the previous pass left at the output before this pass sets its own state.
    std::filesystem::remove(out);
    if (before == Before::Existing) WriteBytes(out, old);

    TransferPaths paths = Paths();
    ProgramOptions settings;
    GetParam().setUp(*this, paths, settings);
    // Taken after setUp, so files the case itself creates count as present before the runs.
    const std::vector<std::string> namesBefore = dir.Names();
    const Bytes inputBefore = ReadBytes(in);

    std::vector<Message> want = GetParam().messages(*this);
    // The question precedes the error only when an output exists and the failing check comes after
    // the question.
    if (before == Before::Existing && GetParam().asksFirst)
      want.insert(want.begin(), {Message::Question, msg::kReplaceOutput});
    const PreviewRun dry = PreviewOnce(paths, settings);
    EXPECT_EQ(dry.messages, want) << "the dry run stops where the transfer does";
    EXPECT_EQ(dry.result, TransferResult::Failed);
    EXPECT_EQ(dir.Names(), namesBefore) << "the dry run makes nothing";
    if (before == Before::Existing) {
      EXPECT_EQ(ReadBytes(out), old);
    }

    // Even with a yes to the question, the failing run must leave the output alone.
    const TransferRun run = RunOnce(paths, settings, /*replace=*/true);
    EXPECT_EQ(run.messages, want);
    EXPECT_EQ(run.result, TransferResult::Failed);
    EXPECT_EQ(dir.Names(), namesBefore) << "nothing created, nothing left behind";
    if (before == Before::Existing && std::filesystem::exists(out)) {
      EXPECT_EQ(ReadBytes(out), old);
    }
    if (std::filesystem::exists(in)) {
      EXPECT_EQ(ReadBytes(in), inputBefore);
    }
  }
}

// A 300-character name under which the module cannot be opened; the message must repeat the whole
// path.
std::string LongName() { return std::string(300, 'x') + ".rom"; }

// Cases with asksFirst false fail while checking the input and output paths, before any question;
// module, logo, palette and size failures come after it.
const StopCase kStops[] = {
    {"NoInputPath", [](Transfer&, TransferPaths& p, ProgramOptions&) { p.inputRom = ""; },
     [](const Transfer&) { return std::vector<Message>{Err("Please select a input rom file!")}; }, false},
    {"InputMissing", [](Transfer& t, TransferPaths& p, ProgramOptions&) { p.inputRom = t.dir / "nope.rom"; },
     [](const Transfer& t) { return std::vector<Message>{Err("Open " + (t.dir / "nope.rom") + " Error!")}; },
     false},
    {"InputIsAFolder",
     [](Transfer& t, TransferPaths& p, ProgramOptions&) {
       // A folder at the input path fails to open just as a missing file does.
       std::filesystem::create_directory(t.dir / "folder.rom");
       p.inputRom = t.dir / "folder.rom";
     },
     [](const Transfer& t) {
       return std::vector<Message>{Err("Open " + (t.dir / "folder.rom") + " Error!")};
     },
     false},
    {"InputShorterThanTheRebuiltArea",
     [](Transfer& t, TransferPaths&, ProgramOptions&) { WriteBytes(t.in, Bytes(0x2FFFF, 0)); },
     [](const Transfer& t) {
       return std::vector<Message>{Err(
           t.in + " is 0x2FFFF bytes long; a ROM image must hold at least 0x30000 bytes.\nTransfer Abort")};
     },
     false},
    {"NoOutputPath", [](Transfer&, TransferPaths& p, ProgramOptions&) { p.outputRom = ""; },
     [](const Transfer&) { return std::vector<Message>{Err("Please select a output rom file!")}; }, false},
    {"SamePathForInputAndOutput", [](Transfer& t, TransferPaths& p, ProgramOptions&) { p.outputRom = t.in; },
     [](const Transfer& t) { return std::vector<Message>{Err("Open " + t.in + " Error!")}; }, false},
    {"ModuleMissing",
     [](Transfer& t, TransferPaths& p, ProgramOptions&) { p.moduleFile = t.dir / "none.rle"; },
     [](const Transfer& t) { return std::vector<Message>{Err("Open " + (t.dir / "none.rle") + " Error!")}; }},
    {"ModuleRunsPastItsEnd",
     [](Transfer& t, TransferPaths& p, ProgramOptions&) {
       RomBuilder mod(0x40);
       // 0x21 of data plus the 0x20 header is 0x41, one byte more than the file holds.
       mod.Record(0, Signature::Img, 0x21);
       WriteBytes(t.module, mod.bytes());
       p.moduleFile = t.module;
     },
     [](const Transfer& t) {
       return std::vector<Message>{Err("$IMG record at 0x0 in " + t.module +
                                       " declares 0x41 bytes; only 0x40 remain.\nTransfer Abort")};
     }},
    {"ImageRecordRunsPastTheEnd",
     [](Transfer& t, TransferPaths&, ProgramOptions&) {
       RomBuilder image = Image();
       // 0x1A000 + 0x20 = 0x1A020 bytes declared from 0x2F000, where 0x40000 - 0x2F000 = 0x11000
       // remain.
       image.Record(0x2F000, Signature::Img, 0x1A000);
       WriteBytes(t.in, image.bytes());
     },
     [](const Transfer& t) {
       return std::vector<Message>{Err("$IMG record at 0x2F000 in " + t.in +
                                       " declares 0x1A020 bytes; only 0x11000 remain.\nTransfer Abort")};
     }},
    {"ImageRecordLengthWrapsAround",
     [](Transfer& t, TransferPaths&, ProgramOptions&) {
       RomBuilder image = Image();
       // 0xFFFFFFF0 + 0x20 exceeds 32 bits; the message gives the full 0x100000010, not a wrapped
       // value.
       image.Record(0x1000, Signature::Emg, 0xFFFFFFF0);
       WriteBytes(t.in, image.bytes());
     },
     [](const Transfer& t) {
       return std::vector<Message>{Err("$EMG record at 0x1000 in " + t.in +
                                       " declares 0x100000010 bytes; only 0x3F000 remain.\nTransfer Abort")};
     }},
    {"PaletteCutOffAtTheEndOfTheImage",
     [](Transfer& t, TransferPaths&, ProgramOptions&) {
       RomBuilder image = Image();
       // A bare $PAL 0x10 below the end: its fixed 0x420-byte block cannot fit.
       image.Raw(kLength - 0x10, "$PAL");
       WriteBytes(t.in, image.bytes());
     },
     [](const Transfer& t) {
       return std::vector<Message>{Err("$PAL record at 0x3FFF0 in " + t.in +
                                       " needs 0x420 bytes; only 0x10 remain.\nTransfer Abort")};
     }},
    {"NoLogoPath", [](Transfer&, TransferPaths&, ProgramOptions& s) { s.options = OPT_CHANGE_LOGO; },
     [](const Transfer&) { return std::vector<Message>{Err("Please select a logo file!")}; }},
    {"LogoMissing",
     [](Transfer& t, TransferPaths& p, ProgramOptions& s) {
       s.options = OPT_CHANGE_LOGO;
       // A valid palette path, so the failure is the logo's alone.
       p.logoFile = t.dir / "gone.rle";
       p.paletteFile = t.palette;
     },
     [](const Transfer& t) { return std::vector<Message>{Err("Open " + (t.dir / "gone.rle") + " Error!")}; }},
    {"NoPalettePath",
     [](Transfer& t, TransferPaths& p, ProgramOptions& s) {
       s.options = OPT_CHANGE_LOGO;
       // Logo given, palette path left empty.
       p.logoFile = t.logo;
     },
     [](const Transfer&) { return std::vector<Message>{Err("Please select a palettte file!")}; }},
    {"SamePathForLogoAndPalette",
     [](Transfer& t, TransferPaths& p, ProgramOptions& s) {
       s.options = OPT_CHANGE_LOGO;
       // One file for both roles fails with an open error on that path.
       p.logoFile = p.paletteFile = t.logo;
     },
     [](const Transfer& t) { return std::vector<Message>{Err("Open " + t.logo + " Error!")}; }},
    {"LogoWithoutItsSignature",
     [](Transfer& t, TransferPaths& p, ProgramOptions& s) {
       s.options = OPT_CHANGE_LOGO;
       WriteBytes(t.logo, {'$', 'B', 'M'});  // shorter than a signature
       p.logoFile = t.logo;
       p.paletteFile = t.palette;
     },
     [](const Transfer&) { return std::vector<Message>{Err("It's not a Logo file !\nTransfer Abort")}; }},
    {"LogoRecordRunsPastItsEnd",
     [](Transfer& t, TransferPaths& p, ProgramOptions& s) {
       s.options = OPT_CHANGE_LOGO;
       RomBuilder small(0x30);
       // 0x1F00 + 0x20 = 0x1F20 declared in a 0x30-byte file.
       small.Record(0, Signature::Bmp, 0x1F00);
       WriteBytes(t.logo, small.bytes());
       p.logoFile = t.logo;
       p.paletteFile = t.palette;
     },
     [](const Transfer& t) {
       return std::vector<Message>{Err("$BMP record at 0x0 in " + t.logo +
                                       " declares 0x1F20 bytes; only 0x30 remain.\nTransfer Abort")};
     }},
    {"PaletteWithoutItsSignature",
     [](Transfer& t, TransferPaths& p, ProgramOptions& s) {
       s.options = OPT_CHANGE_LOGO;
       p.logoFile = t.logo;
       p.paletteFile = t.module;  // a module file is no palette
     },
     [](const Transfer&) { return std::vector<Message>{Err("It's not a palette file !\nTransfer Abort")}; }},
    {"BlocksDoNotFit",
     [](Transfer& t, TransferPaths&, ProgramOptions&) {
       RomBuilder image = Image(0x80000);
       // Two blocks of 0x18020 bytes need 0x30040, more than the 0x30000 of the rebuilt area.
       image.Record(0x100, Signature::Img, 0x18000).Record(0x30000, Signature::Emg, 0x18000);
       WriteBytes(t.in, image.bytes());
     },
     [](const Transfer&) {
       return std::vector<Message>{Err("This new ROM file is larger then 256k!\nTransfer Abort")};
     }},
    {"NoRoomLeftForTheFiller",
     [](Transfer& t, TransferPaths&, ProgramOptions&) {
       RomBuilder image = Image();
       // Only 0x10 bytes stay below the block, too few for the filler, and the error is the same
       // as for blocks that do not fit.
       image.Record(0, Signature::Img, 0x30000 - 0x20 - 0x10);  // its block lands at 0x10
       WriteBytes(t.in, image.bytes());
     },
     [](const Transfer&) {
       return std::vector<Message>{Err("This new ROM file is larger then 256k!\nTransfer Abort")};
     }},
    {"LongPathIsNamedWhole",
     [](Transfer& t, TransferPaths& p, ProgramOptions&) { p.moduleFile = t.dir / LongName(); },
     [](const Transfer& t) { return std::vector<Message>{Err("Open " + (t.dir / LongName()) + " Error!")}; }},
};

// Test names come from the case names.
INSTANTIATE_TEST_SUITE_P(Cases, TransferStops, testing::ValuesIn(kStops),
                         [](const auto& param) { return std::string(param.param.name); });

// The dry run ends as the real run does under the same answer, and says so.
TEST_F(Transfer, DecliningToReplaceKeepsTheOutputAndSaysSo) {
  WriteBytes(in, Image().bytes());
  WriteBytes(out, {'o', 'l', 'd'});
  // A no ends the run as Declined rather than Failed, with a notice that the output was kept.
  const TransferRun run = RunOnce(Paths(), {}, /*replace=*/false);
  EXPECT_EQ(run.result, TransferResult::Declined);
  EXPECT_EQ(run.messages, (std::vector<Message>{{Message::Question, msg::kReplaceOutput},
                                                {Message::Notice, msg::OutputKept(out)}}));
  // The dry run asks the same question and says the output would be kept.
  const PreviewRun dry = PreviewOnce(Paths(), {}, /*replace=*/false);
  EXPECT_EQ(dry.result, TransferResult::Declined);
  EXPECT_EQ(dry.messages, (std::vector<Message>{{Message::Question, msg::kReplaceOutput},
                                                {Message::Notice, msg::OutputWouldBeKept(out)}}));
  EXPECT_EQ(ReadBytes(out), Bytes({'o', 'l', 'd'}));
}

TEST_F(Transfer, ModuleWithoutItsSignatureIsSkippedWithANotice) {
  RomBuilder image = Image();
  image.Record(0x100, Signature::Img, 0);
  WriteBytes(in, image.bytes());
  // Bytes without a signature: the module is skipped with a notice and the run still completes.
  WriteBytes(module, {'n', 'o', 't', ' ', 'a', ' ', 'm', 'o', 'd', 'u', 'l', 'e'});
  TransferPaths paths = Paths();
  paths.moduleFile = module;
  const TransferRun run = RunOnce(paths);
  EXPECT_EQ(run.messages, (std::vector<Message>{{Message::Notice, msg::ModuleNotInserted(module)},
                                                {Message::Finish, msg::kComplete}}));
  const Bytes got = ReadBytes(out);
  // The data length field reads 0x2FFC0, the start 0x2FFE0 of the image's lone 0x20-byte $IMG
  // block less 0x20; a placed module block would have lowered it.
  EXPECT_EQ(ReadLe32(&got[kDataLengthOffset]), 0x2FFE0u - 0x20) << "T = 0x2FFE0: only the image's block";
}

#ifndef _WIN32
// POSIX only: the replaced file keeps its mode 0640, and the new content has the full length.
TEST_F(Transfer, ReplacedOutputKeepsItsPermissions) {
  WriteBytes(in, Image().bytes());
  WriteBytes(out, {'o', 'l', 'd'});
  std::filesystem::permissions(out, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                        std::filesystem::perms::group_read);
  ASSERT_EQ(RunOnce(Paths()).result, TransferResult::Completed);
  EXPECT_EQ(std::filesystem::status(out).permissions(), std::filesystem::perms::owner_read |
                                                            std::filesystem::perms::owner_write |
                                                            std::filesystem::perms::group_read);
  EXPECT_EQ(ReadBytes(out).size(), kLength);
}
#endif

TEST_F(Transfer, HeldFilesCannotServeTwice) {
  WriteBytes(in, Image().bytes());
  CFile holder;
  // A CFile held open for reading makes the transfer's own opening of that path fail.
  ASSERT_TRUE(holder.Open(in.c_str(), CFile::modeRead));
  const TransferRun run = RunOnce(Paths());
  EXPECT_EQ(run.messages, (std::vector<Message>{Err("Open " + in + " Error!")}));
  holder.Close();

  WriteBytes(out, {'o', 'l', 'd'});
  ASSERT_TRUE(holder.Open(out.c_str(), CFile::modeRead));
  // A held output fails before the question is asked, and its content stays as it was.
  const TransferRun held = RunOnce(Paths());
  EXPECT_EQ(held.messages, (std::vector<Message>{Err("Open " + out + " Error!")})) << "no question either";
  holder.Close();
  EXPECT_EQ(ReadBytes(out), Bytes({'o', 'l', 'd'}));
}

// Keeps the system's reasons apart from the messages, and can act when asked.
class ReasonUi : public ScriptedUi {
 public:
  // System reasons arrive through Reason, apart from the messages, so a test can check both.
  void Reason(const std::string& text) override { reasons.push_back(text); }
  bool Ask(const std::string& text) override {
    // Runs onAsk first so a test can change files while the question is open.
    if (onAsk) onAsk();
    return ScriptedUi::Ask(text);
  }
  std::vector<std::string> reasons;
  std::function<void()> onAsk;
};

// Sets OPT_CHANGE_LOGO whenever a logo path is given, so the logo case reaches the logo's opening.
TransferResult RunWith(const TransferPaths& paths, ReasonUi& ui) {
  CFile input, output, logo, palette, module;
  ProgramOptions settings;
  if (!paths.logoFile.IsEmpty()) settings.options |= OPT_CHANGE_LOGO;
  return RunTransfer(paths, settings, {input, output, logo, palette, module}, ui);
}

// Every role's opening failure names its path in the message the Windows
// program shows, and the path or the folder that is the cause before the
// system's reason.
TEST_F(Transfer, AFailedOpeningGivesTheSystemsReason) {
  WriteBytes(in, Image().bytes());
  // noFolder lies inside a folder that does not exist.
  const std::string none = dir / "none", noFolder = dir / "none/out.rom";
  struct Case {
    const char* name;
    TransferPaths paths;
    std::string failed, cause;
  };
  // For a missing folder the cause names the new file in that folder; for every other case it is
  // the path that failed.
  const Case cases[] = {
      {"input", {none, out, "", "", ""}, none, none},
      {"output in a missing folder", {in, noFolder, "", "", ""}, noFolder, msg::NewFileIn(none + "/")},
      {"output is a folder", {in, dir.path().string(), "", "", ""}, dir.path().string(), dir.path().string()},
      {"module", {in, out, "", "", none}, none, none},
      {"logo", {in, out, none, palette, ""}, none, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ReasonUi ui;
    EXPECT_EQ(RunWith(c.paths, ui), TransferResult::Failed);
    EXPECT_EQ(ui.messages, (std::vector<Message>{Err("Open " + c.failed + " Error!")}));
    ASSERT_EQ(ui.reasons.size(), 1u);
    // rfind at 0 checks that the reason starts with the cause and ": "; the next check requires
    // some text after them.
    EXPECT_EQ(ui.reasons[0].rfind(c.cause + ": ", 0), 0u) << ui.reasons[0];
    EXPECT_GT(ui.reasons[0].size(), c.cause.size() + 2);
  }
  // No case created an output or any other file.
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"in.rom"});
}

TEST_F(Transfer, AnOutputThatIsTheInputIsSaidToBeIt) {
  WriteBytes(in, Image().bytes());
  ReasonUi ui;
  EXPECT_EQ(RunWith({in, in, "", "", ""}, ui), TransferResult::Failed);
  EXPECT_EQ(ui.messages, (std::vector<Message>{Err("Open " + in + " Error!")})) << "and no question";
  // An output path equal to the input is caught before the question, with a reason naming it.
  EXPECT_EQ(ui.reasons, std::vector<std::string>{in + ": " + msg::OutputIsInput(in)});
}

// The answer was about one file: another one put at the path while the
// question was open is not replaced.
TEST_F(Transfer, YesReplacesOnlyTheFileItWasAbout) {
  WriteBytes(in, Image().bytes());
  WriteBytes(out, {'o', 'l', 'd'});
  ReasonUi ui;
  // While the question is open, a different file is renamed over the output path.
  ui.onAsk = [&] {
    WriteBytes(dir / "other", {'o', 't', 'h'});
    std::filesystem::rename(dir / "other", out);
  };
  // The yes applies only to the file asked about: the run fails when opening the output and gives
  // the replacement as the reason.
  EXPECT_EQ(RunWith(Paths(), ui), TransferResult::Failed);
  EXPECT_EQ(ui.messages,
            (std::vector<Message>{{Message::Question, msg::kReplaceOutput}, Err("Open " + out + " Error!")}));
  EXPECT_EQ(ui.reasons, std::vector<std::string>{out + ": replaced by another file after the question"});
  EXPECT_EQ(ReadBytes(out), Bytes({'o', 't', 'h'}));
  // No temporary file is left beside the two.
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.rom", "out.rom"}));
}

}  // namespace
}  // namespace tarn::test
