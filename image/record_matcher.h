// Matches the records of two images into what diff reports of each: the
// same or changed where both hold one at an offset, moved where the same
// bytes stand at another offset, copied where one image holds a second copy
// of a record both hold in place, and only on one side otherwise. It knows
// no files: the caller walks both images in ascending offset, reads the
// bytes, and hands each record here with its digest.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "image/byte_ranges.h"
#include "image/digest.h"
#include "image/rom_format.h"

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
  // No bound left any of the work undone.
  bool Complete() const { return digestsSkipped == 0 && unmatchedDropped == 0 && changedNotLocated == 0; }
};

class RecordMatcher {
 public:
  using Report = std::function<void(const RecordDiff&)>;
  // common: the shorter image's length; a record at or past it has no
  // counterpart by its place. waitingLimit: how many records may wait for a
  // match, and how many settled may be the source of a copy, on each side.
  RecordMatcher(uint64_t common, size_t waitingLimit, DiffTotals& totals, Report report);

  // Both images hold the record at its offset, with the same bytes.
  void Same(Signature sig, const RecordSide& a, const RecordSide& b);
  // Both images hold a record of this signature at its offset, with other bytes.
  void Changed(Signature sig, const RecordSide& a, const RecordSide& b, std::optional<ByteDifferences> where);
  // A record of side's image with no partner at its offset.
  void Unpaired(Signature sig, const RecordSide& mine, ImageSide side);
  // Reports what still waits for a match, on its side, in offset order.
  void Finish();

 private:
  using Key = std::pair<Sha256Digest, uint64_t>;  // digest and size
  struct Waiting {
    Signature sig;
    RecordSide side;
  };
  void Emit(RecordDiff diff);
  void Alone(Signature sig, const RecordSide& mine, int side);
  void Copied(Signature sig, const RecordSide& copy, const RecordSide& source, int copySide);
  // Waiting records on either side with these bytes are copies of both.
  void Settle(Signature sig, const RecordSide& both);

  uint64_t m_common;
  size_t m_limit;
  DiffTotals& m_totals;
  Report m_report;
  // [0]: A's records, [1]: B's. Waiting: not matched yet. Settled: the same
  // at their own offset in both, and still the source of a copy elsewhere
  // (a kept-area record that a rebuild also packs below 0x30000).
  std::multimap<Key, Waiting> m_waiting[2];
  std::map<Key, Waiting> m_settled[2];
};

}  // namespace tarn
