// Where two files' bytes differ: merged runs of differing bytes, the first
// few listed and the rest counted, so that a report says where without
// holding a list as long as the files. Both files are only read.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "classlib/file.h"

namespace tarn {

// A run of differing bytes; end is the last one.
struct ByteRange {
  uint64_t start, end;
};

struct ByteDifferences {
  uint64_t differingBytes = 0;
  std::vector<ByteRange> ranges;  // the first ones, merged
  uint64_t moreRanges = 0;        // and how many more there are
  bool Identical() const { return differingBytes == 0; }
};

// Collects differing bytes given in ascending order, merging runs that
// touch, listing the first `listed` ranges and counting the rest.
class DifferenceList {
 public:
  explicit DifferenceList(size_t listed) : m_listed(listed) {}
  // [start, end] differ; start is above every byte added before.
  void Add(uint64_t start, uint64_t end);
  // Adds every byte of [0, n) where a and b differ, shifted by base.
  void AddUnequal(const uint8_t* a, const uint8_t* b, size_t n, uint64_t base);
  // The differences, with the range still open closed.
  const ByteDifferences& Finish();

 private:
  void Close();

  size_t m_listed;
  ByteDifferences m_found;
  std::optional<ByteRange> m_open;
};

// Reads the same range of two files piece by piece through two buffers of
// its own, made once. Seeks before every piece: the caller may read the
// files elsewhere in between.
class FilePairReader {
 public:
  static constexpr size_t kPiece = 64 * 1024;
  FilePairReader(CFile& a, CFile& b) : m_a(a), m_b(b), m_bufA(kPiece), m_bufB(kPiece) {}

  // Adds to found the bytes of [from, to) that differ, each as its distance
  // from base. The range must lie inside both files. Throws CFileException.
  void Compare(uint64_t from, uint64_t to, uint64_t base, DifferenceList& found);

 private:
  CFile &m_a, &m_b;
  std::vector<uint8_t> m_bufA, m_bufB;
};

}  // namespace tarn
