// Where the file system can, a rebuild's output takes the input's blocks for
// its kept area instead of writing them (btrfs, XFS); elsewhere (ext4) it
// writes them. Either way the kept area is the input's, byte for byte, and
// extract writes every byte of its records. Each case needs root and a loop
// device; without them it is skipped and says why.
#include <gtest/gtest.h>

#include "image/extract.h"
#include "tests/image/test_files.h"
#include "tests/support/loop_mount.h"

namespace tarn::test {
namespace {

class SharedKeptArea : public testing::TestWithParam<FileSystemKind> {};

TEST_P(SharedKeptArea, OutputTakesTheInputsBlocksWhereTheFileSystemCan) {
  LoopMount mount(GetParam().type);
  if (!mount.Unavailable().empty()) GTEST_SKIP() << mount.Unavailable();
  // Pieces and a tail off the block boundary; a record that starts on one.
  constexpr uint32_t kLength = kRebuiltAreaEnd + 3 * CFile::kCopyPiece + 0x830;
  constexpr uint32_t kAligned = kLength - kLength % 4096;
  constexpr uint32_t kRecord = kRebuiltAreaEnd + 0x1000;
  RomBuilder image(kLength);
  for (uint32_t i = kRebuiltAreaEnd; i < kLength; ++i) image.Byte(i, uint8_t(i * 13 + i / 4096));
  image.Record(kRecord, Signature::Img, 0x4000);
  const std::string in = mount / "in.rom", out = mount / "out.rom";
  WriteBytes(in, image.bytes());

  const TransferRun run = RunOnce({in, out, "", "", ""});

  ASSERT_EQ(run.result, TransferResult::Completed) << run.messages.back();
  const Bytes written = ReadBytes(out);
  ASSERT_EQ(written.size(), kLength);
  EXPECT_TRUE(
      std::equal(written.begin() + kRebuiltAreaEnd, written.end(), image.bytes().begin() + kRebuiltAreaEnd))
      << "the kept area is not the input's";
  const SharedBytes kept = SharedIn(out, kRebuiltAreaEnd, kAligned);
  EXPECT_EQ(kept.mapped, kAligned - kRebuiltAreaEnd);
  EXPECT_EQ(kept.shared, GetParam().shares ? kAligned - kRebuiltAreaEnd : 0);
  EXPECT_EQ(SharedIn(out, 0, kRebuiltAreaEnd).shared, 0u) << "the rebuilt area is written";

  CFile file;
  ASSERT_TRUE(file.Open(in.c_str(), CFile::modeRead));
  std::vector<std::string> files;
  std::string problem;
  ExtractRecords(
      file, in, mount / "parts", std::nullopt, [&](const ExtractedRecord& r) { files.push_back(r.file); },
      &problem);
  file.Close();
  ASSERT_FALSE(files.empty()) << problem;
  for (const std::string& f : files) EXPECT_EQ(SharedIn(f, 0, 1 << 20).shared, 0u) << f << " shares blocks";
}

INSTANTIATE_TEST_SUITE_P(FileSystems, SharedKeptArea, EveryFileSystemKind(), NameOfKind);

}  // namespace
}  // namespace tarn::test
