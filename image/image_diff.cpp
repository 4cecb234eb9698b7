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

}  // namespace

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

namespace {

// The walk over both images' records in step, by ascending offset: reads
// their bytes (digests, equality, where changed ones differ, within the
// allowances) and hands each record to the matcher.
class RecordWalk {
 public:
  RecordWalk(CFile& fileA, CFile& fileB, const ImageFacts& a, const ImageFacts& b, std::vector<bool>& covered,
             DiffTotals& totals, RecordMatcher& matcher)
      : m_streams{RecordStream(fileA, a), RecordStream(fileB, b)},
        m_readers{RangeReader(fileA), RangeReader(fileB)},
        m_digesters{BlockDigester(m_readers[0], DigestAllowance(a.length)),
                    BlockDigester(m_readers[1], DigestAllowance(b.length))},
        m_lengths{a.length, b.length},
        m_equal(fileA, fileB, std::min(a.length, b.length)),
        m_pair(fileA, fileB),
        m_locateAllowance(DigestAllowance(std::min(a.length, b.length))),
        m_covered(covered),
        m_totals(totals),
        m_matcher(matcher) {}

  void Run() {
    std::optional<RecordRow> a = m_streams[0].Next(), b = m_streams[1].Next();
    while (a || b) {
      const bool bothHere = a && b && a->record.offset == b->record.offset;
      if (bothHere && a->record.sig == b->record.sig) {
        Paired(*a, *b);
      } else if (!b || (a && a->record.offset <= b->record.offset)) {
        Unpaired(*a, ImageSide::A);
        if (bothHere) Unpaired(*b, ImageSide::B);
      } else {
        Unpaired(*b, ImageSide::B);
      }
      const bool stepA = a && (!b || a->record.offset <= b->record.offset);
      const bool stepB = b && (!a || b->record.offset <= a->record.offset);
      if (stepA) a = m_streams[0].Next();
      if (stepB) b = m_streams[1].Next();
    }
    m_matcher.Finish();
  }

 private:
  // Records of one signature at one offset in both images.
  void Paired(const RecordRow& a, const RecordRow& b) {
    const Span spanA = SpanOf(a, m_lengths[0]), spanB = SpanOf(b, m_lengths[1]);
    Cover(spanA);
    Cover(spanB);
    const bool same =
        spanA.size == spanB.size && spanA.end == spanB.end && m_equal.Equal(spanA.offset, spanA.end);
    const RecordSide sideA{spanA.offset, spanA.size, Digest(spanA, 0)};
    // Equal bytes have equal digests: one is enough.
    const RecordSide sideB{spanB.offset, spanB.size, same ? sideA.digest : Digest(spanB, 1)};
    if (same)
      m_matcher.Same(a.record.sig, sideA, sideB);
    else
      m_matcher.Changed(a.record.sig, sideA, sideB, Locate(spanA, spanB));
  }

  void Unpaired(const RecordRow& row, ImageSide side) {
    const int s = side == ImageSide::A ? 0 : 1;
    const Span span = SpanOf(row, m_lengths[s]);
    Cover(span);
    m_matcher.Unpaired(row.record.sig, {span.offset, span.size, Digest(span, s)}, side);
  }

  std::optional<Sha256Digest> Digest(const Span& span, int side) {
    if (!span.Whole()) return std::nullopt;
    const uint64_t skippedBefore = m_digesters[side].Skipped();
    std::optional<Sha256Digest> d = m_digesters[side].Digest(span.offset, span.size);
    if (m_digesters[side].Skipped() != skippedBefore) ++m_totals.digestsSkipped;
    return d;
  }

  // Records come here in ascending offset, so each byte is marked once.
  void Cover(const Span& span) {
    const uint64_t end = std::min<uint64_t>(span.end, m_covered.size());
    for (uint64_t at = std::max(span.offset, m_coveredEnd); at < end; ++at) m_covered[size_t(at)] = true;
    m_coveredEnd = std::max(m_coveredEnd, end);
  }

  // Where two blocks at one offset differ, while the allowance lasts.
  std::optional<ByteDifferences> Locate(const Span& a, const Span& b) {
    const uint64_t shared = std::min(a.end, b.end), longer = std::max(a.end, b.end);
    if (shared - a.offset > m_locateAllowance) {
      ++m_totals.changedNotLocated;
      return std::nullopt;
    }
    m_locateAllowance -= shared - a.offset;
    DifferenceList found(kListedRecordRanges);
    m_pair.Compare(a.offset, shared, a.offset, found);
    if (longer > shared) found.Add(shared - a.offset, longer - 1 - a.offset);
    return found.Finish();
  }

  RecordStream m_streams[2];
  RangeReader m_readers[2];
  BlockDigester m_digesters[2];
  uint64_t m_lengths[2];
  EqualRanges m_equal;
  FilePairReader m_pair;
  uint64_t m_locateAllowance;
  std::vector<bool>& m_covered;  // the rebuilt area's bytes some record holds
  uint64_t m_coveredEnd = 0;
  DiffTotals& m_totals;
  RecordMatcher& m_matcher;
};

}  // namespace

const DiffTotals& ImageComparison::CompareRecords(const std::function<void(const RecordDiff&)>& each) {
  const uint64_t common = std::min(m_a.length, m_b.length);
  m_covered.assign(size_t(std::min<uint64_t>(common, kRebuiltAreaEnd)), false);
  RecordMatcher matcher(common, kWaitingLimit, m_totals, each);
  RecordWalk(m_fileA, m_fileB, m_a, m_b, m_covered, m_totals, matcher).Run();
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
