// Reads a range of a file piece by piece through one buffer of its own, for
// the digests and comparisons that look at blocks without copying them
// anywhere. The buffer is made once, so that millions of small ranges cost
// no allocation each.
#pragma once

#include <cstdint>
#include <vector>

#include "classlib/file.h"

namespace tarn {

class RangeReader {
 public:
  static constexpr size_t kPiece = 64 * 1024;
  explicit RangeReader(CFile& file) : m_file(file), m_buffer(kPiece) {}

  // Shows the length bytes from offset on to see, in order, in pieces of at
  // most kPiece bytes. The range must lie inside the file. Throws CFileException.
  void Read(uint64_t offset, uint64_t length, const CFile::PieceVisitor& see);
  CFile& File() { return m_file; }

 private:
  CFile& m_file;
  std::vector<uint8_t> m_buffer;
};

}  // namespace tarn
