// The kept area is scanned and copied in one pass, piece by piece: records
// on either side of a boundary between pieces must be found at their own
// offsets, and the boot-area patch must land in the copy.
#include <gtest/gtest.h>

#include "image/transfer.h"
#include "tests/image/test_files.h"

namespace tarn::test {
namespace {

TEST(KeptArea, RecordsAcrossPiecesAreFoundAndThePatchLandsInTheCopy) {
  constexpr uint32_t kPiece = CFile::kCopyPiece;
  // Three whole pieces, then a partial paragraph that is never examined.
  constexpr uint32_t kLength = kRebuiltAreaEnd + 3 * kPiece + 8;
  constexpr uint32_t kLastOfFirst = kRebuiltAreaEnd + kPiece - kParagraph;
  constexpr uint32_t kFirstOfThird = kRebuiltAreaEnd + 2 * kPiece;
  constexpr uint32_t kBoot = kLength - kBootAreaSize;
  RomBuilder image(kLength);
  for (uint32_t i = kRebuiltAreaEnd; i < kLength; ++i) image.Byte(i, uint8_t(i * 13 + 5));
  // Block 0x30, whose data length field ends in the next piece; block 0x20.
  image.Record(kLastOfFirst, Signature::Img, 0x10).Record(kFirstOfThird, Signature::Emg, 0);
  image.Raw(kLength - 8, "$IMG").Raw(kBoot, "$KVT");
  TempDir dir;
  const std::string in = dir / "in.rom", out = dir / "out.rom";
  WriteBytes(in, image.bytes());

  const TransferRun run = RunOnce({in, out, "", "", ""}, {OPT_DRAM_DIVISOR, 5});

  ASSERT_EQ(run.result, TransferResult::Completed) << run.messages.back();
  Bytes want(kLength, 0);
  std::copy(image.bytes().begin() + kRebuiltAreaEnd, image.bytes().end(), want.begin() + kRebuiltAreaEnd);
  PatchKvt(&want[kBoot], 5);
  // $IMG blocks before $EMG ones, packed right below the rebuilt area's end.
  std::copy_n(want.begin() + kLastOfFirst, 0x30, want.begin() + 0x2FFB0);
  std::copy_n(want.begin() + kFirstOfThird, 0x20, want.begin() + 0x2FFE0);
  WriteFiller(want.data(), 0x2FFB0);
  EXPECT_TRUE(ReadBytes(out) == want) << "output differs from the expected image";
  EXPECT_EQ(dir.Names(), (std::vector<std::string>{"in.rom", "out.rom"}));
}

}  // namespace
}  // namespace tarn::test
