/*
 * Compares two files piece by piece and records where their bytes differ as merged, ascending
 * ranges. FilePairReader::Compare reads the same piece of both files into its own buffers and
 * passes it to DifferenceList::AddUnequal. AddUnequal splits the piece into runs of unequal bytes
 * for Add, which extends the open range or closes it. Finish must come last, to close the final
 * range.
 */
#include "image/byte_ranges.h"

#include <algorithm>
#include <cstring>

namespace tarn {

void DifferenceList::Add(uint64_t start, uint64_t end) {
  m_found.differingBytes += end - start + 1;
  // Runs that touch are joined: with [10,12] open, Add(13,15) makes [10,15]. This also rejoins a
  // run that was split at a piece boundary.
  if (m_open && m_open->end + 1 == start) {
    m_open->end = end;
    return;
  }
  Close();
  m_open = ByteRange{start, end};
}

void DifferenceList::AddUnequal(const uint8_t* a, const uint8_t* b, size_t n, uint64_t base) {
  // One memcmp skips the byte loop for pieces that are equal.
  if (std::memcmp(a, b, n) == 0) return;
  for (size_t i = 0; i < n;) {
    if (a[i] == b[i]) {
      ++i;
      continue;
    }
    size_t last = i;
    while (last + 1 < n && a[last + 1] != b[last + 1]) ++last;
    Add(base + i, base + last);
    i = last + 1;
  }
}

void DifferenceList::Close() {
  if (!m_open) return;
  // Past m_listed, ranges are only counted, so the list stays that long however many ranges there
  // are.
  if (m_found.ranges.size() < m_listed)
    m_found.ranges.push_back(*m_open);
  else
    ++m_found.moreRanges;
  m_open.reset();
}

const ByteDifferences& DifferenceList::Finish() {
  Close();
  return m_found;
}

void FilePairReader::Compare(uint64_t from, uint64_t to, uint64_t base, DifferenceList& found) {
  for (uint64_t at = from; at < to;) {
    const size_t n = size_t(std::min<uint64_t>(to - at, kPiece));
    m_a.Seek(at);
    m_a.ReadExactly(m_bufA.data(), n);
    m_b.Seek(at);
    m_b.ReadExactly(m_bufB.data(), n);
    found.AddUnequal(m_bufA.data(), m_bufB.data(), n, at - base);
    at += n;
  }
}

}  // namespace tarn
