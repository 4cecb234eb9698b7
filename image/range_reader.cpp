/*
 * Seeks once, then refills the one buffer for each piece and hands it to the visitor before the
 * next read overwrites it.
 */
#include "image/range_reader.h"

#include <algorithm>

namespace tarn {

void RangeReader::Read(uint64_t offset, uint64_t length, const CFile::PieceVisitor& see) {
  m_file.Seek(offset);
  while (length > 0) {
    const size_t want = size_t(std::min<uint64_t>(length, m_buffer.size()));
    m_file.ReadExactly(m_buffer.data(), want);
    see(m_buffer.data(), want);
    length -= want;
  }
}

}  // namespace tarn
