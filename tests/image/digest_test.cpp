#include "image/digest.h"

#include <gtest/gtest.h>

#include "tests/image/test_files.h"

namespace tarn::test {
namespace {

std::string HexOfText(Sha256& sha, const std::string& text) {
  sha.Update(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  return HexOf(sha.Finish());
}

// The published test vectors, one after another through one object: each
// Finish starts the next digest anew.
TEST(Sha256, GivesThePublishedDigestsOneAfterAnother) {
  struct Case {
    std::string text, hex;
  };
  const Case cases[] = {
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
  };
  Sha256 sha;
  for (const Case& c : cases) EXPECT_EQ(HexOfText(sha, c.text), c.hex) << "'" << c.text << "'";
}

struct DigestOfFiles : testing::Test {
  DigestOfFiles() {
    // Past one piece of the range reader, so that a range spans two.
    bytes.resize(RangeReader::kPiece + 0x1234);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 131 + (i >> 9));
    WriteBytes(dir / "f", bytes);
    EXPECT_TRUE(file.Open((dir / "f").c_str(), CFile::modeRead));
  }
  std::string Expected(size_t offset, size_t size) {
    Sha256 sha;
    sha.Update(bytes.data() + offset, size);
    return HexOf(sha.Finish());
  }
  TempDir dir;
  Bytes bytes;
  CFile file;
};

TEST_F(DigestOfFiles, ARangeAndTheWholeFileAreTheirBytesDigests) {
  RangeReader reader(file);
  const size_t across = RangeReader::kPiece - 0x10;
  EXPECT_EQ(HexOf(DigestOfRange(reader, across, 0x100)), Expected(across, 0x100)) << "across two pieces";
  EXPECT_EQ(HexOf(DigestOfRange(reader, 0, 0)), Expected(0, 0));
  EXPECT_EQ(HexOf(DigestOfFile(file)), Expected(0, bytes.size()));
}

// Blocks are digested until the allowance is spent; those past it are
// counted, not digested, and a smaller one may still fit what is left.
TEST_F(DigestOfFiles, BlocksAreDigestedWithinTheAllowance) {
  RangeReader reader(file);
  BlockDigester digester(reader, 0x300);
  const auto first = digester.Digest(0x10, 0x200);
  ASSERT_TRUE(first);
  EXPECT_EQ(HexOf(*first), Expected(0x10, 0x200));
  EXPECT_FALSE(digester.Digest(0x400, 0x200)) << "past the allowance";
  const auto last = digester.Digest(RangeReader::kPiece, 0x100);
  ASSERT_TRUE(last) << "what is left covers it";
  EXPECT_EQ(HexOf(*last), Expected(RangeReader::kPiece, 0x100));
  EXPECT_FALSE(digester.Digest(0, 1)) << "nothing left";
  EXPECT_EQ(digester.Skipped(), 2u);
  EXPECT_EQ(digester.Hashed(), 0x300u);
}

TEST(DigestAllowance, IsAFewTimesTheLengthWithAFloorAndNoOverflow) {
  EXPECT_EQ(DigestAllowance(0), DigestAllowance(1)) << "the floor";
  EXPECT_GE(DigestAllowance(uint64_t(64) << 20), uint64_t(128) << 20);
  EXPECT_EQ(DigestAllowance(UINT64_MAX), UINT64_MAX);
  EXPECT_EQ(DigestAllowance(UINT64_MAX / 2 + 1), UINT64_MAX);
}

}  // namespace
}  // namespace tarn::test
