/*
 * Pulls records lazily: Next serves rows from m_ready, and when they run out Refill feeds the
 * scanner further pieces until its callback adds records or the image ends.
 */
#include "image/record_stream.h"

#include <algorithm>

namespace tarn {

RecordStream::RecordStream(CFile& image, const ImageFacts& facts)
    : m_image(image),
      m_facts(facts),
      m_scanner(facts.length, BootPatch{}, [this](const FoundRecord& r) { m_ready.push_back(r); }),
      m_piece(size_t(std::min<uint64_t>(CFile::kCopyPiece, facts.length))) {}

bool RecordStream::Refill() {
  m_ready.clear();
  m_next = 0;
  // A piece may hold no record, so reading goes on; at the end Finish is called once and what it
  // reports is still returned.
  while (m_ready.empty() && !m_finished) {
    if (m_offset >= m_facts.length) {
      m_scanner.Finish();
      m_finished = true;
      break;
    }
    const size_t want = size_t(std::min<uint64_t>(m_piece.size(), m_facts.length - m_offset));
    m_image.Seek(m_offset);
    m_image.ReadExactly(m_piece.data(), want);
    m_scanner.Feed(m_piece.data(), want);
    m_offset += want;
  }
  return !m_ready.empty();
}

std::optional<RecordRow> RecordStream::Next() {
  if (m_next == m_ready.size() && !Refill()) return std::nullopt;
  return RowOf(m_ready[m_next++], m_facts);
}

}  // namespace tarn
