/*
 * Prints diff's text view. The first two lines give each image's length, format and the reason for
 * that format, and, where another format fits its blocks better, the --format that would read both
 * images so. Then come a line for each record whose status is not Same, the bytes outside records,
 * the kept area, any tail, any limits and a summary of counts. Each line starts with a ten-column
 * label such as "changed   " or "Kept area ", so the text lines up. Byte spans are inclusive hex,
 * with a count of the ranges not listed.
 */
#include <algorithm>
#include <ostream>

#include "cli/diff_views.h"
#include "cli/layout_view.h"
#include "cli/report.h"
#include "image/messages.h"

namespace tarn::cli {
namespace {

using msg::Hex;

// A changed record's line lists its first few differing ranges; JSON lists
// kListedRecordRanges.
constexpr size_t kShownRecordRanges = 4;

const char* SideLetter(ImageSide side) { return side == ImageSide::A ? "A" : "B"; }

// The --format that reads both images as their blocks fit best; empty when
// neither fits another format better.
std::string SuggestedFormat(const ImageComparison& diff) {
  // An image with no better format keeps its own. If A fits new better and B has none while
  // reading as old, the result is "--format new,old". If both come out new, it is just "--format
  // new".
  const auto a = diff.BetterFormat(ImageSide::A), b = diff.BetterFormat(ImageSide::B);
  if (!a && !b) return "";
  const bool formatA = a.value_or(diff.A().newFormat), formatB = b.value_or(diff.B().newFormat);
  return std::string("--format ") + FormatName(formatA) +
         (formatA == formatB ? "" : std::string(",") + FormatName(formatB));
}

// " 0x10-0x11 0x5F-0x5F and 3 more": the first `shown` ranges listed.
std::string RangesText(const ByteDifferences& d, size_t shown) {
  std::string text;
  const size_t listed = std::min(shown, d.ranges.size());
  for (size_t i = 0; i < listed; ++i) text += " " + Hex(d.ranges[i].start) + "-" + Hex(d.ranges[i].end);
  // Ranges held but not shown are added to those never held. With 6 held, 4 shown and moreRanges
  // 3, this gives " and 5 more".
  const uint64_t more = d.ranges.size() - listed + d.moreRanges;
  if (more) text += " and " + std::to_string(more) + " more";
  return text;
}

// Where a changed record's blocks differ, from its start.
std::string WhereChanged(const RecordDiff& d) {
  if (!d.differences) return "other bytes (not located: see Limits)";
  const ByteDifferences& k = *d.differences;
  // A changed record whose located differences are empty has the same bytes but other block sizes.
  if (k.Identical()) return "the same bytes, other block sizes";
  return Hex(k.differingBytes) + " bytes differ in " + std::to_string(k.ranges.size() + k.moreRanges) +
         " ranges from its start:" + RangesText(k, kShownRecordRanges);
}

std::string RecordLine(const RecordDiff& d) {
  const std::string sig = SignatureName(d.sig);
  switch (d.status) {
    case RecordStatus::Changed:
      // A changed record is placed by its offset in A; both of its sizes are given.
      return "changed   " + sig + " at " + Hex(d.a->offset) + ": " + Hex(d.a->size) + " bytes in A, " +
             Hex(d.b->size) + " in B, " + WhereChanged(d);
    case RecordStatus::Moved:
      return "moved     " + sig + " from " + Hex(d.a->offset) + " in A to " + Hex(d.b->offset) + " in B, " +
             Hex(d.a->size) + " bytes";
    case RecordStatus::Copied: {
      // copyIn names the image that holds the copy; the source is the record's side in the other
      // image.
      const bool inA = *d.copyIn == ImageSide::A;
      const RecordSide& copy = inA ? *d.a : *d.b;
      const RecordSide& source = inA ? *d.b : *d.a;
      return "copied    " + sig + " from " + Hex(source.offset) + " to " + Hex(copy.offset) + " in " +
             SideLetter(*d.copyIn) + ", " + Hex(copy.size) + " bytes";
    }
    case RecordStatus::OnlyA:
      return "only_a    " + sig + " at " + Hex(d.a->offset) + ", " + Hex(d.a->size) + " bytes";
    case RecordStatus::OnlyB:
      return "only_b    " + sig + " at " + Hex(d.b->offset) + ", " + Hex(d.b->size) + " bytes";
    // Same records get an empty line, and PrintDiffText never prints them.
    case RecordStatus::Same:
      break;
  }
  return "";
}

std::string SideLine(const char* name, const std::string& path, const ImageFacts& f,
                     std::optional<bool> better, const std::string& suggestion) {
  std::string line = std::string(name) + "         " + Visible(path) + ": " + Hex(f.length) + " bytes, " +
                     FormatName(f.newFormat) + " format; " + FormatReason(f);
  if (better)
    line += "; its blocks fit the " + std::string(FormatName(*better)) + " format better (" + suggestion +
            " reads it so)";
  return line;
}

// What a bound left undone, in words; empty when nothing was.
std::string LimitsNote(const DiffTotals& t) {
  std::string note;
  auto add = [&](const std::string& part) { note += (note.empty() ? "" : "; ") + part; };
  if (t.digestsSkipped)
    add("the digests of " + std::to_string(t.digestsSkipped) +
        " records were left out (their blocks overlap too much to hash them all)");
  if (t.unmatchedDropped)
    add(std::to_string(t.unmatchedDropped) +
        " records were not looked for elsewhere (too many waited for a match)");
  // The warning about moves closes the notes on digests and unmatched records, which are what
  // leave a moved record unrecognised. The note on changed records not located follows it after a
  // semicolon.
  if (!note.empty()) note += ": records shown only on one side may have moved";
  if (t.changedNotLocated)
    add("the differing bytes of " + std::to_string(t.changedNotLocated) +
        " changed records were not located (their blocks overlap too much to compare them all)");
  return note;
}

void PrintOutsideRecords(std::ostream& out, const ByteDifferences& d, uint64_t end) {
  // end is the bound the caller passes, below which bytes outside every record were compared.
  out << "Outside   every record below " << Hex(end) << ": ";
  if (d.Identical())
    out << "identical\n";
  else
    out << Hex(d.differingBytes) << " bytes differ in " << d.ranges.size() + d.moreRanges
        << " ranges:" << RangesText(d, kListedRanges) << "\n";
}

void PrintKeptArea(std::ostream& out, const KeptAreaDiff& k, const std::optional<ImageTail>& tail) {
  out << "Kept area ";
  // A one-sided kept area continues only in the longer image, so tail is read only in that case.
  const std::string rest =
      k.oneSided ? std::string("; the rest only in ") + SideLetter(tail->longer) + " (see Tail)" : "";
  // An empty kept area, where end is not past start, gets a line of its own and no span.
  if (k.end <= k.start) {
    if (k.oneSided)
      out << "only in " << SideLetter(tail->longer) << ": the other image ends at " << Hex(tail->start)
          << "\n";
    else
      out << "none: an image ends at " << Hex(k.start) << "\n";
    return;
  }
  // k.end is one past the last byte, so the span printed is inclusive.
  const std::string span = Hex(k.start) + " to " + Hex(k.end - 1);
  if (k.bytes.Identical())
    out << (k.oneSided ? "equal from " : "identical from ") << span << rest << "\n";
  else
    out << Hex(k.bytes.differingBytes) << " bytes differ from " << span << " in "
        << k.bytes.ranges.size() + k.bytes.moreRanges << " ranges:" << RangesText(k.bytes, kListedRanges)
        << rest << "\n";
}

void PrintTail(std::ostream& out, const ImageTail& t) {
  out << "Tail      " << SideLetter(t.longer) << " is longer by " << Hex(t.size) << " bytes, from "
      << Hex(t.start) << " to " << Hex(t.start + t.size - 1);
  if (t.bootRecord) out << ", its $KVT boot record at " << Hex(*t.bootRecord) << " among them";
  out << "\n";
}

}  // namespace

bool PrintDiffText(std::ostream& out, ImageComparison& diff, const std::string& pathA,
                   const std::string& pathB) {
  const std::string suggestion = SuggestedFormat(diff);
  out << SideLine("A", pathA, diff.A(), diff.BetterFormat(ImageSide::A), suggestion) << "\n"
      << SideLine("B", pathB, diff.B(), diff.BetterFormat(ImageSide::B), suggestion) << "\n";
  // Records are printed as the pass reports them, ahead of the byte sections.
  const DiffTotals& totals = diff.CompareRecords([&](const RecordDiff& d) {
    if (d.status != RecordStatus::Same) out << RecordLine(d) << "\n";
  });
  const ByteComparison& bytes = diff.CompareBytes();
  // Bytes outside records are compared only below both images' lengths and below kRebuiltAreaEnd,
  // whichever is least.
  PrintOutsideRecords(out, bytes.outsideRecords,
                      std::min<uint64_t>(std::min(diff.A().length, diff.B().length), kRebuiltAreaEnd));
  PrintKeptArea(out, bytes.keptArea, bytes.tail);
  if (bytes.tail) PrintTail(out, *bytes.tail);
  const std::string note = LimitsNote(totals);
  if (!note.empty()) out << "Limits    " << note << "\n";
  // count is indexed by RecordStatus, one total for each status.
  const uint64_t* n = totals.count;
  out << "Summary   " << n[int(RecordStatus::Same)] << " same, " << n[int(RecordStatus::Changed)]
      << " changed, " << n[int(RecordStatus::Moved)] << " moved, " << n[int(RecordStatus::Copied)]
      << " copied, " << n[int(RecordStatus::OnlyA)] << " only in A, " << n[int(RecordStatus::OnlyB)]
      << " only in B; the files " << (diff.Identical() ? "are identical" : "differ") << "\n";
  return diff.Identical();
}

}  // namespace tarn::cli
