// Compares two images: their records by the blocks each image's own format
// cuts (walked in step, merged by offset), the rebuilt area's bytes outside
// every record, the kept area byte by byte, the bytes one image has past the
// other's end, and the whole files. Both are only read. Memory stays bounded
// whatever the images hold: records that have not been matched yet are kept
// only up to a limit, and digests and the search inside changed records stop
// at an allowance; the result says when any stopped part of the work. The
// files are called identical only when every byte was compared and found
// equal.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "classlib/file.h"
#include "image/byte_ranges.h"
#include "image/digest.h"
#include "image/plan.h"
#include "image/record_matcher.h"

namespace tarn {

// Changed records list their first kListedRecordRanges differing ranges.
inline constexpr size_t kListedRecordRanges = 16;

struct KeptAreaDiff {
  uint64_t start = kRebuiltAreaEnd, end = kRebuiltAreaEnd;  // [start, end): up to the shorter length
  ByteDifferences bytes;                                    // the first kListedRanges
  bool oneSided = false;  // the longer image has kept-area bytes past the shorter one's end
  bool Identical() const { return bytes.Identical() && !oneSided; }
};
inline constexpr size_t kListedRanges = 64;

// The bytes of the longer image past the shorter one's end.
struct ImageTail {
  ImageSide longer;
  uint64_t start, size;
  std::optional<uint64_t> bootRecord;  // the longer image's $KVT record, when it lies in them
};

struct ByteComparison {
  // The rebuilt area's bytes that lie outside every block of either image
  // (the filler, gaps between blocks), up to the shorter length.
  ByteDifferences outsideRecords;  // the first kListedRanges
  KeptAreaDiff keptArea;
  std::optional<ImageTail> tail;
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
  // The header format (true: new) whose blocks fit an image better than
  // the one it is read in: for an image with no $VER record and no format
  // given, whose blocks in the other format run into fewer records that
  // follow them. A rebuild that drops an old-format image's $VER leaves such
  // an image.
  std::optional<bool> BetterFormat(ImageSide side) const {
    return side == ImageSide::A ? m_betterA : m_betterB;
  }

  // Walks the records of both images and hands each compared record to
  // each: same, changed and moved as they are found, then what is left
  // on one side only. Throws CFileException.
  const DiffTotals& CompareRecords(const std::function<void(const RecordDiff&)>& each);
  // After CompareRecords: compares every byte the two files share.
  // Throws CFileException.
  const ByteComparison& CompareBytes();
  // After CompareBytes: both files are the same length, byte for byte.
  bool Identical() const { return m_identical; }

  // How many records may wait for a match as moved, and how many matched at
  // their own offset may be the source of a copy, on each side.
  static constexpr size_t kWaitingLimit = 32 * 1024;

 private:
  CFile& m_fileA;
  CFile& m_fileB;
  ImageFacts m_a, m_b;
  std::optional<bool> m_betterA, m_betterB;
  DiffTotals m_totals;
  // The bytes of the rebuilt area, up to the shorter length, that some
  // record's block of either image holds.
  std::vector<bool> m_covered;
  ByteComparison m_bytes;
  bool m_identical = false;
};

}  // namespace tarn
