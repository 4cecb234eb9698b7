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

// The bytes a comparison holds to be a record: a collected record's block as
// its image's format cuts it, a $VER record's signature and digits; end is
// where they stop, the image's end included.
struct Span {
  uint64_t offset, size, end;
  bool Whole() const { return end - offset == size; }
};
Span SpanOf(const RecordRow& row, uint64_t length) {
  const uint64_t offset = row.record.offset;
  const uint64_t size = row.collected ? row.extent.needed : kVersionRecordSize;
  return {offset, size, length - offset < size ? length : offset + size};
}

// Counts, for each header format, the blocks that run into the record that
// follows them, across the end of the rebuilt area or past the image's end:
// what a block cut in the wrong format does. A scan's record visitor.
class FormatFit {
 public:
  explicit FormatFit(uint64_t length) : m_length(length) {}
  void See(const FoundRecord& r) {
    for (int isNew : {0, 1}) {
      if (m_ends[isNew] && *m_ends[isNew] > r.offset) ++m_overruns[isNew];
      m_ends[isNew].reset();
    }
    if (!IsCollected(r.sig)) return;
    for (int isNew : {0, 1}) {
      const RecordExtent extent = MeasureRecord(r, m_length, isNew == 1);
      const uint64_t end = r.offset + extent.needed;
      if (!extent.Fits() || (r.offset < kRebuiltAreaEnd && end > kRebuiltAreaEnd))
        ++m_overruns[isNew];
      else
        m_ends[isNew] = end;
    }
  }
  // The format that fits better than the one the image is read in, if any.
  std::optional<bool> Better(const ImageFacts& f) const {
    if (f.versionOffset || f.formatGiven) return std::nullopt;
    const int read = f.newFormat ? 1 : 0;
    if (m_overruns[1 - read] < m_overruns[read]) return read == 0;
    return std::nullopt;
  }

 private:
  uint64_t m_length;
  std::optional<uint64_t> m_ends[2];  // where the last block ends, if it fitted
  uint64_t m_overruns[2] = {0, 0};
};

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
    case RecordStatus::Copied:
      return "copied";
    case RecordStatus::OnlyA:
      return "only_a";
    case RecordStatus::OnlyB:
      break;
  }
  return "only_b";
}

ImageComparison::ImageComparison(CFile& a, CFile& b, std::optional<bool> newFormatA,
                                 std::optional<bool> newFormatB)
    : m_fileA(a), m_fileB(b) {
  FormatFit fitA(a.GetLength()), fitB(b.GetLength());
  m_a = ScanImage(a, BootPatch{}, [&](const FoundRecord& r) { fitA.See(r); });
  m_b = ScanImage(b, BootPatch{}, [&](const FoundRecord& r) { fitB.See(r); });
  if (newFormatA) m_a.GiveFormat(*newFormatA);
  if (newFormatB) m_b.GiveFormat(*newFormatB);
  m_betterA = fitA.Better(m_a);
  m_betterB = fitB.Better(m_b);
}

const DiffTotals& ImageComparison::CompareRecords(const std::function<void(const RecordDiff&)>& each) {
  RecordStream streamA(m_fileA, m_a), streamB(m_fileB, m_b);
  RangeReader readerA(m_fileA), readerB(m_fileB);
  BlockDigester digestA(readerA, DigestAllowance(m_a.length)), digestB(readerB, DigestAllowance(m_b.length));
  BlockDigester* digesters[2] = {&digestA, &digestB};
  const uint64_t lengths[2] = {m_a.length, m_b.length};
  const uint64_t common = std::min(m_a.length, m_b.length);
  EqualRanges equal(m_fileA, m_fileB, common);
  FilePairReader pair(m_fileA, m_fileB);
  uint64_t locateAllowance = DigestAllowance(common);
  m_covered.assign(size_t(std::min<uint64_t>(common, kRebuiltAreaEnd)), false);
  uint64_t coveredEnd = 0;
  // [0]: A's records, [1]: B's. Waiting: not matched yet. Settled: the same
  // at their own offset in both, and still the source of a copy elsewhere
  // (a kept-area record that a rebuild also packs below 0x30000).
  std::multimap<WaitingKey, Waiting> waiting[2];
  std::map<WaitingKey, Waiting> settled[2];

  auto emit = [&](const RecordDiff& d) {
    ++m_totals.count[int(d.status)];
    each(d);
  };
  auto alone = [&](Signature sig, const RecordSide& mine, int side) {
    emit({side == 0 ? RecordStatus::OnlyA : RecordStatus::OnlyB,
          sig,
          side == 0 ? std::optional(mine) : std::nullopt,
          side == 1 ? std::optional(mine) : std::nullopt,
          {},
          {}});
  };
  auto moved = [&](Signature sig, const RecordSide& mine, const RecordSide& theirs, int side) {
    emit({RecordStatus::Moved, sig, side == 0 ? mine : theirs, side == 0 ? theirs : mine, {}, {}});
  };
  // copy: a record of one image only; source: the record both hold.
  auto copied = [&](Signature sig, const RecordSide& copy, const RecordSide& source, int copySide) {
    emit({RecordStatus::Copied,
          sig,
          copySide == 0 ? copy : source,
          copySide == 0 ? source : copy,
          copySide == 0 ? ImageSide::A : ImageSide::B,
          {}});
  };
  auto digest = [&](const Span& span, int side) -> std::optional<Sha256Digest> {
    if (!span.Whole()) return std::nullopt;
    const uint64_t skippedBefore = digesters[side]->Skipped();
    std::optional<Sha256Digest> d = digesters[side]->Digest(span.offset, span.size);
    if (digesters[side]->Skipped() != skippedBefore) ++m_totals.digestsSkipped;
    return d;
  };
  // Records come here in ascending offset, so each byte is marked once.
  auto cover = [&](const Span& span) {
    const uint64_t end = std::min<uint64_t>(span.end, m_covered.size());
    for (uint64_t at = std::max(span.offset, coveredEnd); at < end; ++at) m_covered[size_t(at)] = true;
    coveredEnd = std::max(coveredEnd, end);
  };
  // Where two blocks at one offset differ, while the allowance lasts.
  auto locate = [&](const Span& a, const Span& b) -> std::optional<ByteDifferences> {
    const uint64_t shared = std::min(a.end, b.end), longer = std::max(a.end, b.end);
    if (shared - a.offset > locateAllowance) {
      ++m_totals.changedNotLocated;
      return std::nullopt;
    }
    locateAllowance -= shared - a.offset;
    DifferenceList found(kListedRecordRanges);
    pair.Compare(a.offset, shared, a.offset, found);
    if (longer > shared) found.Add(shared - a.offset, longer - 1 - a.offset);
    return found.Finish();
  };
  // A record with no partner at its offset: matched as moved with one that
  // waits on the other side, as a copy of one settled there, or left
  // waiting, or reported on its side. One in the longer image's tail has no
  // counterpart by its place and is reported on its side.
  auto unpaired = [&](const RecordRow& row, int side) {
    const Span span = SpanOf(row, lengths[side]);
    cover(span);
    const RecordSide mine{span.offset, span.size, digest(span, side)};
    if (!mine.digest || span.offset >= common) return alone(row.record.sig, mine, side);
    const WaitingKey key{*mine.digest, mine.size};
    if (const auto match = waiting[1 - side].find(key); match != waiting[1 - side].end()) {
      moved(row.record.sig, mine, match->second.side, side);
      waiting[1 - side].erase(match);
      return;
    }
    if (const auto source = settled[1 - side].find(key); source != settled[1 - side].end())
      return copied(row.record.sig, mine, source->second.side, side);
    if (waiting[side].size() >= kWaitingLimit) {
      ++m_totals.unmatchedDropped;
      return alone(row.record.sig, mine, side);
    }
    waiting[side].emplace(key, Waiting{row.record.sig, mine});
  };
  // A record that is the same at its own offset in both images may be the
  // source of copies: those waiting in either image are copies of it.
  auto settle = [&](Signature sig, const RecordSide& both) {
    if (!both.digest) return;
    const WaitingKey key{*both.digest, both.size};
    for (int side : {0, 1}) {
      for (auto match = waiting[side].find(key); match != waiting[side].end();
           match = waiting[side].find(key)) {
        copied(sig, match->second.side, both, side);
        waiting[side].erase(match);
      }
      if (settled[side].size() < kWaitingLimit)
        settled[side].emplace(key, Waiting{sig, both});
      else
        ++m_totals.unmatchedDropped;
    }
  };

  std::optional<RecordRow> a = streamA.Next(), b = streamB.Next();
  while (a || b) {
    if (a && b && a->record.offset == b->record.offset && a->record.sig == b->record.sig) {
      const Span spanA = SpanOf(*a, m_a.length), spanB = SpanOf(*b, m_b.length);
      cover(spanA);
      cover(spanB);
      const bool same =
          spanA.size == spanB.size && spanA.end == spanB.end && equal.Equal(spanA.offset, spanA.end);
      RecordSide sideA{spanA.offset, spanA.size, digest(spanA, 0)};
      // Equal bytes have equal digests: one is enough.
      RecordSide sideB{spanB.offset, spanB.size, same ? sideA.digest : digest(spanB, 1)};
      if (same) {
        emit({RecordStatus::Same, a->record.sig, sideA, sideB, {}, {}});
        settle(a->record.sig, sideA);
      } else {
        emit({RecordStatus::Changed, a->record.sig, sideA, sideB, {}, locate(spanA, spanB)});
      }
      a = streamA.Next();
      b = streamB.Next();
    } else if (!b || (a && a->record.offset <= b->record.offset)) {
      const bool both = b && a->record.offset == b->record.offset;
      unpaired(*a, 0);
      a = streamA.Next();
      if (both) {
        unpaired(*b, 1);
        b = streamB.Next();
      }
    } else {
      unpaired(*b, 1);
      b = streamB.Next();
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

const ByteComparison& ImageComparison::CompareBytes() {
  const uint64_t common = std::min(m_a.length, m_b.length);
  const uint64_t longer = std::max(m_a.length, m_b.length);
  KeptAreaDiff& kept = m_bytes.keptArea;
  kept.end = std::max<uint64_t>(common, kRebuiltAreaEnd);
  kept.oneSided = longer > kept.end;
  DifferenceList outside(kListedRanges), inKeptArea(kListedRanges);
  bool anyDiffers = false;
  std::vector<uint8_t> bufA(kComparePiece), bufB(kComparePiece);
  m_fileA.Seek(0);
  m_fileB.Seek(0);
  for (uint64_t at = 0; at < common;) {
    const size_t n = size_t(std::min<uint64_t>(common - at, kComparePiece));
    m_fileA.ReadExactly(bufA.data(), n);
    m_fileB.ReadExactly(bufB.data(), n);
    if (std::memcmp(bufA.data(), bufB.data(), n) != 0) {
      anyDiffers = true;
      // The rebuilt area's part of the piece, byte by byte: only the bytes
      // no record holds count here, those in records were compared as records.
      const size_t rebuilt = size_t(std::min<uint64_t>(n, at < kRebuiltAreaEnd ? kRebuiltAreaEnd - at : 0));
      for (size_t i = 0; i < rebuilt; ++i)
        if (bufA[i] != bufB[i] && !m_covered[size_t(at + i)]) outside.Add(at + i, at + i);
      inKeptArea.AddUnequal(bufA.data() + rebuilt, bufB.data() + rebuilt, n - rebuilt, at + rebuilt);
    }
    at += n;
  }
  m_bytes.outsideRecords = outside.Finish();
  kept.bytes = inKeptArea.Finish();
  if (longer > common) {
    const bool bIsLonger = m_b.length > m_a.length;
    CFile& file = bIsLonger ? m_fileB : m_fileA;
    std::optional<uint64_t> boot;
    if (const auto found = ReadBootRecord(file, longer); found && found->offset >= common)
      boot = found->offset;
    m_bytes.tail = ImageTail{bIsLonger ? ImageSide::B : ImageSide::A, common, longer - common, boot};
  }
  m_identical = !anyDiffers && m_a.length == m_b.length;
  return m_bytes;
}

}  // namespace tarn
