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

namespace tarn {

enum class RecordStatus {
  Same,     // same signature, offset and block bytes
  Changed,  // same signature and offset, other bytes
  Moved,    // the same block bytes at another offset
  Copied,   // one image only, with the bytes of a record that stands at its own offset in both
  OnlyA,
  OnlyB,
};
inline constexpr int kStatusCount = 6;
const char* StatusName(RecordStatus status);  // "same", "only_a", ...

enum class ImageSide { A, B };

// One side of a compared record; nothing where the record has no such side.
// A $VER record counts as its signature and digits.
struct RecordSide {
  uint64_t offset;
  uint64_t size;                       // the bytes its block needs
  std::optional<Sha256Digest> digest;  // when whole and within the allowance
};

struct RecordDiff {
  RecordStatus status;
  Signature sig;
  std::optional<RecordSide> a, b;
  // Copied: the image that holds the copy; the other side is the record
  // copied, at the offset where both images hold it.
  std::optional<ImageSide> copyIn;
  // Changed: where the two blocks differ, counted from the record's start
  // (the bytes one block has past the other's end included); nothing when
  // the allowance left them out.
  std::optional<ByteDifferences> differences;
};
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

struct DiffTotals {
  uint64_t count[kStatusCount] = {};  // by RecordStatus
  // Records whose digest the allowance left out: they can be neither
  // matched as moved nor shown with a digest.
  uint64_t digestsSkipped = 0;
  // Records that could have been matched as moved but were reported only
  // on their side, because too many were waiting for a match.
  uint64_t unmatchedDropped = 0;
  // Changed records whose differing bytes the allowance left unlocated.
  uint64_t changedNotLocated = 0;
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
