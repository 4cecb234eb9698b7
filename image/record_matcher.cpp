/*
 * Sorts each record handed in into a status, counts it in the shared totals and reports it.
 * Records at their own offset in both images are settled; unpaired ones wait, keyed by digest and
 * size, until the other side brings the same bytes (moved) or a settled record holds them
 * (copied). Finish must come last, to report what still waits.
 */
#include "image/record_matcher.h"

#include <algorithm>

namespace tarn {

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

RecordMatcher::RecordMatcher(uint64_t common, size_t waitingLimit, DiffTotals& totals, Report report)
    : m_common(common), m_limit(waitingLimit), m_totals(totals), m_report(std::move(report)) {}

void RecordMatcher::Emit(RecordDiff diff) {
  ++m_totals.count[int(diff.status)];
  m_report(diff);
}

void RecordMatcher::Alone(Signature sig, const RecordSide& mine, int side) {
  RecordDiff diff{side == 0 ? RecordStatus::OnlyA : RecordStatus::OnlyB, sig, {}, {}, {}, {}};
  (side == 0 ? diff.a : diff.b) = mine;
  Emit(diff);
}

// copy: a record of one image only; source: the record both hold.
void RecordMatcher::Copied(Signature sig, const RecordSide& copy, const RecordSide& source, int copySide) {
  Emit({RecordStatus::Copied,
        sig,
        copySide == 0 ? copy : source,
        copySide == 0 ? source : copy,
        copySide == 0 ? ImageSide::A : ImageSide::B,
        {}});
}

void RecordMatcher::Same(Signature sig, const RecordSide& a, const RecordSide& b) {
  Emit({RecordStatus::Same, sig, a, b, {}, {}});
  // Settling after the emit lets waiting records that match these bytes be reported as copies of
  // this one.
  Settle(sig, a);
}

void RecordMatcher::Changed(Signature sig, const RecordSide& a, const RecordSide& b,
                            std::optional<ByteDifferences> where) {
  Emit({RecordStatus::Changed, sig, a, b, {}, std::move(where)});
}

// Matched as moved with one that waits on the other side, as a copy of one
// settled there, or left waiting, or reported on its side.
void RecordMatcher::Unpaired(Signature sig, const RecordSide& mine, ImageSide imageSide) {
  const int side = imageSide == ImageSide::A ? 0 : 1, other = 1 - side;
  // Without a digest nothing can match, and past m_common the shorter image has no place to pair,
  // so these go out alone at once.
  if (!mine.digest || mine.offset >= m_common) return Alone(sig, mine, side);
  const Key key{*mine.digest, mine.size};
  // Equal digest and size waiting on the other side means the same block at another offset: one
  // moved diff for both.
  if (const auto match = m_waiting[other].find(key); match != m_waiting[other].end()) {
    const RecordSide& theirs = match->second.side;
    Emit({RecordStatus::Moved, sig, side == 0 ? mine : theirs, side == 0 ? theirs : mine, {}, {}});
    m_waiting[other].erase(match);
    return;
  }
  if (const auto source = m_settled[other].find(key); source != m_settled[other].end())
    return Copied(sig, mine, source->second.side, side);
  // At the limit the record is reported alone and counted as dropped instead of waiting.
  if (m_waiting[side].size() >= m_limit) {
    ++m_totals.unmatchedDropped;
    return Alone(sig, mine, side);
  }
  m_waiting[side].emplace(key, Waiting{sig, mine});
}

void RecordMatcher::Settle(Signature sig, const RecordSide& both) {
  if (!both.digest) return;
  const Key key{*both.digest, both.size};
  for (int side : {0, 1}) {
    // Looked up again after each erase, since the multimap may hold several records with these
    // bytes and each becomes a copy.
    for (auto match = m_waiting[side].find(key); match != m_waiting[side].end();
         match = m_waiting[side].find(key)) {
      Copied(sig, match->second.side, both, side);
      m_waiting[side].erase(match);
    }
    if (m_settled[side].size() < m_limit)
      m_settled[side].emplace(key, Waiting{sig, both});
    else
      ++m_totals.unmatchedDropped;
  }
}

void RecordMatcher::Finish() {
  for (int side : {0, 1}) {
    std::vector<Waiting> left;
    for (auto& entry : m_waiting[side]) left.push_back(entry.second);
    m_waiting[side].clear();
    // The multimap orders by digest, so leftovers are sorted to come out in image order.
    std::sort(left.begin(), left.end(),
              [](const Waiting& x, const Waiting& y) { return x.side.offset < y.side.offset; });
    for (const Waiting& w : left) Alone(w.sig, w.side, side);
  }
}

}  // namespace tarn
