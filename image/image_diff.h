// Compares two images: their records by the blocks each image's own format
// cuts (walked in step, merged by offset), the kept area byte by byte, and
// the whole files. Both are only read. Memory stays bounded whatever the
// images hold: records that have not been matched yet are kept only up to a
// limit, and digests stop at an allowance; the result says when either
// stopped part of the work. The files are called identical only when every
// byte was compared and found equal.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "classlib/file.h"
#include "image/digest.h"
#include "image/plan.h"

namespace tarn {

enum class RecordStatus {
  Same,     // same signature, offset and block bytes
  Changed,  // same signature and offset, other bytes
  Moved,    // the same block bytes at another offset
  OnlyA,
  OnlyB,
};
const char* StatusName(RecordStatus status);  // "same", "only_a", ...

// One side of a compared record; nothing where the record has no such side.
struct RecordSide {
  uint64_t offset;
  uint64_t size;                       // the bytes its block needs
  std::optional<Sha256Digest> digest;  // when whole and within the allowance
};

struct RecordDiff {
  RecordStatus status;
  Signature sig;
  std::optional<RecordSide> a, b;
};

// A run of differing bytes; end is the last one.
struct ByteRange {
  uint64_t start, end;
};

struct KeptAreaDiff {
  uint64_t start = kRebuiltAreaEnd, end = kRebuiltAreaEnd;  // [start, end): up to the shorter length
  uint64_t differingBytes = 0;
  std::vector<ByteRange> ranges;  // the first kListedRanges, merged
  uint64_t moreRanges = 0;        // and how many more there are
  bool Identical() const { return differingBytes == 0; }
};
inline constexpr size_t kListedRanges = 64;

struct DiffTotals {
  uint64_t count[5] = {0, 0, 0, 0, 0};  // by RecordStatus
  // Records whose digest the allowance left out: they can be neither
  // matched as moved nor shown with a digest.
  uint64_t digestsSkipped = 0;
  // Records that could have been matched as moved but were reported only
  // on their side, because too many were waiting for a match.
  uint64_t unmatchedDropped = 0;
};

class ImageComparison {
 public:
  // Reads both images once for their format; a format given here cuts an
  // image's blocks instead of the one its $VER record decides. Throws
  // CFileException.
  ImageComparison(CFile& a, CFile& b, std::optional<bool> newFormatA = std::nullopt,
                  std::optional<bool> newFormatB = std::nullopt);
  ImageComparison(const ImageComparison&) = delete;
  ImageComparison& operator=(const ImageComparison&) = delete;

  const ImageFacts& A() const { return m_a; }
  const ImageFacts& B() const { return m_b; }

  // Walks the records of both images and hands each compared record to
  // each: same, changed and moved as they are found, then what is left
  // on one side only. Throws CFileException.
  const DiffTotals& CompareRecords(const std::function<void(const RecordDiff&)>& each);
  // Compares every byte the two files share. Throws CFileException.
  const KeptAreaDiff& CompareBytes();
  // After CompareBytes: both files are the same length, byte for byte.
  bool Identical() const { return m_identical; }

  // How many records may wait for a match as moved, and how many matched at
  // their own offset may be the source of a copy, on each side.
  static constexpr size_t kWaitingLimit = 32 * 1024;

 private:
  CFile& m_fileA;
  CFile& m_fileB;
  ImageFacts m_a, m_b;
  DiffTotals m_totals;
  KeptAreaDiff m_kept;
  bool m_identical = false;
};

}  // namespace tarn
