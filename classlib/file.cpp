// The parts of CFile that are the same on every system.
#include "classlib/file.h"

#include <algorithm>
#include <vector>

namespace {

// Small enough that a piece is still in the processor's cache when it is
// written out after being looked at, large enough that calls cost little.
static_assert(CFile::kCopyPiece % 4096 == 0, "pieces must not split pages or paragraphs");
// Writing to the device starts after every step of this many bytes, so
// that it goes on while the copy does.
constexpr uint64_t kWriteBackStep = 8 * 1024 * 1024;

}  // namespace

CFile::~CFile() { Close(); }

void CFile::ReadExactly(void* buffer, size_t count) {
  if (Read(buffer, count) != count) FailShortened();
}

void CFile::FailShortened() const {
  throw CFileException(m_strFileName.str(),
                       "Cannot read " + m_strFileName.str() + ": the file became shorter while it was read");
}

void CFile::CopyFrom(CFile& source, uint64_t offset, uint64_t length, const PieceVisitor& see) {
  std::vector<uint8_t> piece(size_t(std::min<uint64_t>(length, kCopyPiece)));
  source.Seek(offset);
  uint64_t notStarted = 0;
  while (length > 0) {
    const size_t size = size_t(std::min<uint64_t>(length, piece.size()));
    source.ReadExactly(piece.data(), size);
    if (see) see(piece.data(), size);
    Write(piece.data(), size);
    length -= size;
    notStarted += size;
    if (notStarted >= kWriteBackStep || length == 0) {
      StartWriteBack();
      notStarted = 0;
    }
  }
}
