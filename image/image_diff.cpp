#include "image/image_diff.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <utility>

#include "image/range_reader.h"
#include "image/record_stream.h"

namespace tarn {
namespace {

constexpr size_t kComparePiece = 64 * 1024;

// Whether ranges of the two files are equal, asked for ranges whose starts
// never go down: each byte is compared at most once, so all the questions
// together cost one pass over the files, however much the ranges overlap.
class EqualRanges {
 public:
  EqualRanges(CFile& a, CFile& b, uint64_t common)
      : m_a(a), m_b(b), m_common(common), m_bufA(kComparePiece), m_bufB(kComparePiece) {}

  // [start, end) must lie inside both files.
  bool Equal(uint64_t start, uint64_t end) {
    if (start > m_pos) {
      m_pos = start;
      m_differs = false;
    }
    while (!m_differs && m_pos < end) {
      // A whole piece at a time, past end too: the next range starts no lower.
      const size_t n = size_t(std::min<uint64_t>(m_common - m_pos, kComparePiece));
      if (n == 0) return false;  // past the shorter file: not a range both hold
      m_a.Seek(m_pos);
      m_a.ReadExactly(m_bufA.data(), n);
      m_b.Seek(m_pos);
      m_b.ReadExactly(m_bufB.data(), n);
      const auto mismatch = std::mismatch(m_bufA.begin(), m_bufA.begin() + std::ptrdiff_t(n), m_bufB.begin());
      m_pos += uint64_t(mismatch.first - m_bufA.begin());
      m_differs = mismatch.first != m_bufA.begin() + std::ptrdiff_t(n);
    }
    return m_differs ? end <= m_pos : true;
  }

 private:
  CFile &m_a, &m_b;
  uint64_t m_common;
  std::vector<uint8_t> m_bufA, m_bufB;
  uint64_t m_pos = 0;      // every byte from the last start up to here is equal
  bool m_differs = false;  // and the byte at m_pos differs
};

// Where a record's block ends in its image: its whole block, or the image's end.
uint64_t EndOf(const RecordRow& row, uint64_t length) {
  return row.extent.Fits() ? row.record.offset + row.extent.needed : length;
}

using WaitingKey = std::pair<Sha256Digest, uint64_t>;  // digest and size
struct Waiting {
  Signature sig;
  RecordSide side;
};

}  // namespace

const char* StatusName(RecordStatus status) {
  switch (status) {
    case RecordStatus::Same:
      return "same";
    case RecordStatus::Changed:
      return "changed";
    case RecordStatus::Moved:
      return "moved";
    case RecordStatus::OnlyA:
      return "only_a";
    case RecordStatus::OnlyB:
      break;
  }
  return "only_b";
}

ImageComparison::ImageComparison(CFile& a, CFile& b, std::optional<bool> newFormatA,
                                 std::optional<bool> newFormatB)
    : m_fileA(a), m_fileB(b), m_a(ScanImage(a, BootPatch{})), m_b(ScanImage(b, BootPatch{})) {
  if (newFormatA) m_a.GiveFormat(*newFormatA);
  if (newFormatB) m_b.GiveFormat(*newFormatB);
}

const DiffTotals& ImageComparison::CompareRecords(const std::function<void(const RecordDiff&)>& each) {
  RecordStream streamA(m_fileA, m_a), streamB(m_fileB, m_b);
  RangeReader readerA(m_fileA), readerB(m_fileB);
  BlockDigester digestA(readerA, DigestAllowance(m_a.length)), digestB(readerB, DigestAllowance(m_b.length));
  BlockDigester* digesters[2] = {&digestA, &digestB};
  EqualRanges equal(m_fileA, m_fileB, std::min(m_a.length, m_b.length));
  // [0]: A's records, [1]: B's. Waiting: not matched yet. Settled: matched
  // at their own offset, and still the source of a copy elsewhere (a
  // kept-area record that a rebuild also packs below 0x30000).
  std::multimap<WaitingKey, Waiting> waiting[2];
  std::map<WaitingKey, Waiting> settled[2];

  auto emit = [&](const RecordDiff& d) {
    ++m_totals.count[int(d.status)];
    each(d);
  };
  auto alone = [&](Signature sig, const RecordSide& mine, int side) {
    emit({side == 0 ? RecordStatus::OnlyA : RecordStatus::OnlyB, sig,
          side == 0 ? std::optional(mine) : std::nullopt, side == 1 ? std::optional(mine) : std::nullopt});
  };
  auto moved = [&](Signature sig, const RecordSide& mine, const RecordSide& theirs, int side) {
    emit({RecordStatus::Moved, sig, side == 0 ? mine : theirs, side == 0 ? theirs : mine});
  };
  auto digest = [&](const RecordRow& row, int side) {
    const uint64_t skippedBefore = digesters[side]->Skipped();
    std::optional<Sha256Digest> d = digesters[side]->Digest(row);
    if (digesters[side]->Skipped() != skippedBefore) ++m_totals.digestsSkipped;
    return d;
  };
  auto collected = [](RecordStream& s) {
    std::optional<RecordRow> row;
    do row = s.Next();
    while (row && !row->collected);
    return row;
  };
  // A record with no partner at its offset: matched as moved with one that
  // waits or is settled on the other side, or left waiting, or reported on
  // its side.
  auto unpaired = [&](const RecordRow& row, int side) {
    const RecordSide mine{row.record.offset, row.extent.needed, digest(row, side)};
    if (!mine.digest) return alone(row.record.sig, mine, side);
    const WaitingKey key{*mine.digest, mine.size};
    if (const auto match = waiting[1 - side].find(key); match != waiting[1 - side].end()) {
      moved(row.record.sig, mine, match->second.side, side);
      waiting[1 - side].erase(match);
      return;
    }
    if (const auto source = settled[1 - side].find(key); source != settled[1 - side].end())
      return moved(row.record.sig, mine, source->second.side, side);
    if (waiting[side].size() >= kWaitingLimit) {
      ++m_totals.unmatchedDropped;
      return alone(row.record.sig, mine, side);
    }
    waiting[side].emplace(key, Waiting{row.record.sig, mine});
  };
  // A record matched at its own offset may still be the source of a copy.
  auto settle = [&](Signature sig, const RecordSide& mine, int side) {
    if (!mine.digest) return;
    const WaitingKey key{*mine.digest, mine.size};
    for (auto match = waiting[1 - side].find(key); match != waiting[1 - side].end();
         match = waiting[1 - side].find(key)) {
      moved(sig, mine, match->second.side, side);
      waiting[1 - side].erase(match);
    }
    if (settled[side].size() < kWaitingLimit)
      settled[side].emplace(key, Waiting{sig, mine});
    else
      ++m_totals.unmatchedDropped;
  };

  std::optional<RecordRow> a = collected(streamA), b = collected(streamB);
  while (a || b) {
    if (a && b && a->record.offset == b->record.offset && a->record.sig == b->record.sig) {
      const uint64_t offset = a->record.offset;
      const uint64_t endA = EndOf(*a, m_a.length), endB = EndOf(*b, m_b.length);
      const bool same = a->extent.needed == b->extent.needed && endA == endB && equal.Equal(offset, endA);
      RecordSide sideA{offset, a->extent.needed, digest(*a, 0)};
      // Equal bytes have equal digests: one is enough.
      RecordSide sideB{offset, b->extent.needed, same ? sideA.digest : digest(*b, 1)};
      emit({same ? RecordStatus::Same : RecordStatus::Changed, a->record.sig, sideA, sideB});
      settle(a->record.sig, sideA, 0);
      settle(b->record.sig, sideB, 1);
      a = collected(streamA);
      b = collected(streamB);
    } else if (!b || (a && a->record.offset <= b->record.offset)) {
      const bool both = b && a->record.offset == b->record.offset;
      unpaired(*a, 0);
      a = collected(streamA);
      if (both) {
        unpaired(*b, 1);
        b = collected(streamB);
      }
    } else {
      unpaired(*b, 1);
      b = collected(streamB);
    }
  }
  // What still waits has no partner: reported in offset order.
  for (int side : {0, 1}) {
    std::vector<Waiting> left;
    for (auto& entry : waiting[side]) left.push_back(entry.second);
    std::sort(left.begin(), left.end(),
              [](const Waiting& x, const Waiting& y) { return x.side.offset < y.side.offset; });
    for (const Waiting& w : left) alone(w.sig, w.side, side);
  }
  return m_totals;
}

const KeptAreaDiff& ImageComparison::CompareBytes() {
  const uint64_t common = std::min(m_a.length, m_b.length);
  m_kept.end = std::max<uint64_t>(common, kRebuiltAreaEnd);
  bool anyDiffers = false;
  std::optional<ByteRange> open;  // the range being merged
  auto close = [&] {
    if (!open) return;
    if (m_kept.ranges.size() < kListedRanges)
      m_kept.ranges.push_back(*open);
    else
      ++m_kept.moreRanges;
    open.reset();
  };
  std::vector<uint8_t> bufA(kComparePiece), bufB(kComparePiece);
  m_fileA.Seek(0);
  m_fileB.Seek(0);
  for (uint64_t at = 0; at < common;) {
    const size_t n = size_t(std::min<uint64_t>(common - at, kComparePiece));
    m_fileA.ReadExactly(bufA.data(), n);
    m_fileB.ReadExactly(bufB.data(), n);
    if (std::memcmp(bufA.data(), bufB.data(), n) != 0) {
      anyDiffers = true;
      for (size_t i = 0; i < n; ++i) {
        const uint64_t offset = at + i;
        if (bufA[i] == bufB[i] || offset < kRebuiltAreaEnd) {
          if (open && open->end + 1 == offset) close();
          continue;
        }
        ++m_kept.differingBytes;
        if (open && open->end + 1 == offset) {
          open->end = offset;
        } else {
          close();
          open = ByteRange{offset, offset};
        }
      }
    }
    at += n;
    // A range ends at the first equal byte after it.
    if (open && open->end + 1 < at) close();
  }
  close();
  m_identical = !anyDiffers && m_a.length == m_b.length;
  return m_kept;
}

}  // namespace tarn
