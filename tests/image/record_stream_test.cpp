/*
 * Checks that RecordStream, pulling rows from an open file, yields the same records in the same
 * order as ScanImage pushes to its callback, including at the stream's piece boundaries. It also
 * checks that BlockDigester hashes whole blocks only while they fit its byte allowance. Images are
 * built with RomBuilder and written to a temporary folder, since the scan and the stream both read
 * through a CFile. The facts the scan returns are handed to the stream, so both see the same
 * format.
 */
#include "image/record_stream.h"

#include <gtest/gtest.h>

#include "image/digest.h"
#include "tests/image/test_files.h"

namespace tarn::test {
namespace {

TEST(RecordStream, PullsWhatTheScanPushesAcrossPieces) {
  // Records at the edges of the stream's 1 MiB pieces: a data length field
  // that straddles two pieces, and the last whole paragraph of the image.
  const uint32_t piece = CFile::kCopyPiece;
  // The image ends 0x28 bytes past the second piece, so its last paragraph, at 2 * piece + 0x20,
  // is only partly present.
  RomBuilder rom(2 * piece + 0x28);
  rom.Version(0x10, '3', '2', '4')
      .Record(piece - 0x10, Signature::Img, 0x40)
      .Record(piece, Signature::Pal, 0)
      .Record(2 * piece + 0x10, Signature::Bmp, 0x100)
      .Raw(2 * piece + 0x20, "$EMG");  // in the trailing partial paragraph: not a record
  TempDir dir;
  WriteBytes(dir / "in.rom", rom.bytes());
  CFile file;
  ASSERT_TRUE(file.Open((dir / "in.rom").c_str(), CFile::modeRead));
  std::vector<FoundRecord> pushed;
  const ImageFacts facts = ScanImage(file, BootPatch{}, [&](const FoundRecord& r) { pushed.push_back(r); });
  ASSERT_FALSE(facts.newFormat);

  // The stream reuses the facts from the scan, so the header size behind each extent follows the
  // format the scan decided.
  RecordStream stream(file, facts);
  std::vector<RecordRow> pulled;
  while (auto row = stream.Next()) pulled.push_back(*row);
  ASSERT_EQ(pulled.size(), pushed.size());
  ASSERT_EQ(pulled.size(), 4u);
  for (size_t i = 0; i < pulled.size(); ++i) {
    EXPECT_EQ(pulled[i].record.offset, pushed[i].offset);
    EXPECT_EQ(pulled[i].record.dataLength, pushed[i].dataLength) << i;
    EXPECT_EQ(pulled[i].record.hasLength, pushed[i].hasLength) << i;
  }
  EXPECT_FALSE(pulled[0].collected) << "$VER decides the format only";
  EXPECT_EQ(pulled[1].record.dataLength, 0x24000040u) << "the field ends on the next piece's '$'";
  EXPECT_EQ(pulled[1].extent.needed, 0x24000040u + 0x15) << "old-format header";
  EXPECT_EQ(pulled[2].extent.needed, 0x410u);
  EXPECT_TRUE(pulled[2].Whole());
  EXPECT_FALSE(pulled[3].Whole()) << "its block runs past the end";
  EXPECT_FALSE(stream.Next());
}

TEST(Digests, AreTheSystemsSha256AndStopAtTheirAllowance) {
  Sha256 sha;
  const uint8_t abc[] = {'a', 'b', 'c'};
  sha.Update(abc, 3);
  EXPECT_EQ(HexOf(sha.Finish()), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Finish resets the state: the next digest covers only the zero bytes given after it.
  sha.Update(abc, 0);
  EXPECT_EQ(HexOf(sha.Finish()), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855")
      << "each digest starts anew";

  RomBuilder rom(0x30000);
  rom.Record(0x100, Signature::Img, 0x20)
      .Record(0x200, Signature::Img, 0x20)
      .Record(0x2FFF0, Signature::Bmp, 0x40);
  TempDir dir;
  WriteBytes(dir / "in.rom", rom.bytes());
  CFile file;
  ASSERT_TRUE(file.Open((dir / "in.rom").c_str(), CFile::modeRead));
  const ImageFacts facts = ScanImage(file, BootPatch{});
  RangeReader reader(file);
  // Each $IMG with 0x20 of data is hashed as a 0x40-byte block; 0x50 admits the first, and the
  // second would bring the total to 0x80, so it is refused.
  BlockDigester digester(reader, 0x40 + 0x10);  // the first block and no more
  RecordStream stream(file, facts);
  std::vector<std::optional<Sha256Digest>> digests;
  while (auto row = stream.Next()) digests.push_back(digester.Digest(*row));
  ASSERT_EQ(digests.size(), 3u);
  ASSERT_TRUE(digests[0]);
  sha.Update(rom.bytes().data() + 0x100, 0x40);
  EXPECT_EQ(*digests[0], sha.Finish());
  EXPECT_FALSE(digests[1]) << "past the allowance";
  EXPECT_FALSE(digests[2]) << "runs past the end";
  // Only the block refused by the allowance counts as skipped, not the one running past the end,
  // and Hashed counts the first block's 0x40 bytes alone.
  EXPECT_EQ(digester.Skipped(), 1u);
  EXPECT_EQ(digester.Hashed(), 0x40u);
}

}  // namespace
}  // namespace tarn::test
