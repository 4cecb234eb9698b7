// A copy that may share the source's blocks shows exactly what the copy holds,
// even while another program writes the source, on a file system that shares
// blocks (btrfs, XFS) and on one that does not (ext4). Each needs root and a
// loop device; without them the case is skipped and says why.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "classlib/file.h"
#include "tests/image/test_files.h"
#include "tests/support/loop_mount.h"

namespace tarn::test {
namespace {

class SharedCopy : public testing::TestWithParam<FileSystemKind> {};

TEST_P(SharedCopy, ShowsWhatTheCopyHoldsWhileTheSourceChanges) {
  LoopMount mount(GetParam().type);
  if (!mount.Unavailable().empty()) GTEST_SKIP() << mount.Unavailable();
  // A start on the boundary blocks are shared on, pieces, and a tail off it.
  constexpr uint64_t kAt = 0x30000;
  const uint64_t length = 3 * CFile::kCopyPiece + 0x123;
  Bytes original(kAt + length);
  for (size_t i = 0; i < original.size(); ++i) original[i] = uint8_t(i * 31 + i / 4096);
  const std::string source = mount / "in.rom", copy = mount / "out.rom";
  WriteBytes(source, original);

  Bytes seen;
  {
    CFile in, out;
    ASSERT_TRUE(in.Open(source.c_str(), CFile::modeRead));
    ASSERT_TRUE(out.Open(copy.c_str(), CFile::modeCreate | CFile::modeWrite));
    // Another program, which our lock does not stop, writes all of the
    // source once the copy has shown its first piece.
    const int other = ::open(source.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(other, 0);
    const Bytes changed(length, 0xEE);
    out.CopyFrom(
        in, kAt, length, kAt,
        [&](const uint8_t* piece, size_t size) {
          if (seen.empty()) {
            ASSERT_EQ(::pwrite(other, changed.data(), length, off_t(kAt)), ssize_t(length));
          }
          seen.insert(seen.end(), piece, piece + size);
        },
        CFile::CopyWay::ShareWherePossible);
    out.Flush();
    ::close(other);
  }
  const Bytes held = ReadBytes(copy);
  ASSERT_EQ(held.size(), kAt + length);
  EXPECT_TRUE(seen == Bytes(held.begin() + kAt, held.end())) << "what was shown is not what the copy holds";
  if (GetParam().shares) {
    // The whole blocks were shared before the source changed; the tail was
    // written from what the source held when it was read.
    const uint64_t blocks = length - length % 4096;
    EXPECT_TRUE(std::equal(seen.begin(), seen.begin() + long(blocks), original.begin() + kAt))
        << "the blocks were not shared first";
  }
}

INSTANTIATE_TEST_SUITE_P(FileSystems, SharedCopy, EveryFileSystemKind(), NameOfKind);

}  // namespace
}  // namespace tarn::test
