#include <algorithm>
#include <iostream>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/layout_view.h"
#include "cli/report.h"
#include "image/image_diff.h"
#include "image/messages.h"

namespace tarn::cli {
namespace {

using msg::Hex;

// diff's exit statuses are those of cmp and diff.
constexpr int kExitSame = 0;
constexpr int kExitDiffer = 1;
constexpr int kExitTrouble = 2;

// A changed record's line lists its first few differing ranges; JSON lists
// kListedRecordRanges.
constexpr size_t kShownRecordRanges = 4;

const char* FormatName(bool newFormat) { return newFormat ? "new" : "old"; }
const char* SideName(ImageSide side) { return side == ImageSide::A ? "a" : "b"; }
const char* SideLetter(ImageSide side) { return side == ImageSide::A ? "A" : "B"; }

// --format old|new reads both images in that format; --format old,new
// gives A's, then B's.
std::optional<int> ReadFormats(const Command& command, const Arguments& a,
                               std::optional<bool> (&formats)[2]) {
  if (!a.Has(kFormatOption)) return std::nullopt;
  const std::string& value = a.Value(kFormatOption);
  const size_t comma = value.find(',');
  const std::string words[2] = {value.substr(0, comma),
                                comma == std::string::npos ? value : value.substr(comma + 1)};
  for (int side : {0, 1}) {
    if (words[side] != "old" && words[side] != "new")
      return UsageError(
          "--format takes old or new, or one for each image (old,new), not '" + Visible(value) + "'",
          command);
    formats[side] = words[side] == "new";
  }
  return std::nullopt;
}

// The --format that reads both images as their blocks fit best; empty when
// neither fits another format better.
std::string SuggestedFormat(const ImageComparison& diff) {
  const auto a = diff.BetterFormat(ImageSide::A), b = diff.BetterFormat(ImageSide::B);
  if (!a && !b) return "";
  const bool formatA = a.value_or(diff.A().newFormat), formatB = b.value_or(diff.B().newFormat);
  return std::string("--format ") + FormatName(formatA) +
         (formatA == formatB ? "" : std::string(",") + FormatName(formatB));
}

void WriteSide(JsonWriter& json, const std::string& path, const ImageFacts& f, std::optional<bool> better) {
  json.BeginObject();
  json.Member("image", path);
  json.Member("length", f.length);
  json.Member("format", FormatName(f.newFormat));
  json.Member("format_given", f.formatGiven);
  WriteVersionMember(json, f);
  json.Key("better_format");
  if (better)
    json.String(FormatName(*better));
  else
    json.Null();
  json.End();
}

void WriteDifferences(JsonWriter& json, const ByteDifferences& d) {
  json.Member("differing_bytes", d.differingBytes);
  json.Key("ranges").BeginArray();
  for (const ByteRange& r : d.ranges) {
    json.BeginObject();
    json.Member("start", r.start);
    json.Member("end", r.end);
    json.End();
  }
  json.End();
  json.Member("more_ranges", d.moreRanges);
}

// "a" or "b": {"offset", "size", "sha256"}, or null where the record has no such side.
void WriteRecordSide(JsonWriter& json, const char* name, const std::optional<RecordSide>& side) {
  json.Key(name);
  if (!side) return json.Null();
  json.BeginObject();
  json.Member("offset", side->offset);
  json.Member("size", side->size);
  json.Key("sha256");
  side->digest ? json.String(HexOf(*side->digest)) : json.Null();
  json.End();
}

void WriteRecord(JsonWriter& json, const RecordDiff& d) {
  json.BeginObject();
  json.Member("status", StatusName(d.status));
  json.Member("signature", SignatureName(d.sig));
  WriteRecordSide(json, "a", d.a);
  WriteRecordSide(json, "b", d.b);
  json.Key("copy_in");
  d.copyIn ? json.String(SideName(*d.copyIn)) : json.Null();
  json.Key("differences");
  if (d.differences) {
    json.BeginObject();
    WriteDifferences(json, *d.differences);
    json.End();
  } else {
    json.Null();
  }
  json.End();
}

// " 0x10-0x11 0x5F-0x5F and 3 more": the first `shown` ranges listed.
std::string RangesText(const ByteDifferences& d, size_t shown) {
  std::string text;
  const size_t listed = std::min(shown, d.ranges.size());
  for (size_t i = 0; i < listed; ++i) text += " " + Hex(d.ranges[i].start) + "-" + Hex(d.ranges[i].end);
  const uint64_t more = d.ranges.size() - listed + d.moreRanges;
  if (more) text += " and " + std::to_string(more) + " more";
  return text;
}

// Where a changed record's blocks differ, from its start.
std::string WhereChanged(const RecordDiff& d) {
  if (!d.differences) return "other bytes (not located: see Limits)";
  const ByteDifferences& k = *d.differences;
  if (k.Identical()) return "the same bytes, other block sizes";
  return Hex(k.differingBytes) + " bytes differ in " + std::to_string(k.ranges.size() + k.moreRanges) +
         " ranges from its start:" + RangesText(k, kShownRecordRanges);
}

std::string RecordLine(const RecordDiff& d) {
  const std::string sig = SignatureName(d.sig);
  switch (d.status) {
    case RecordStatus::Changed:
      return "changed   " + sig + " at " + Hex(d.a->offset) + ": " + Hex(d.a->size) + " bytes in A, " +
             Hex(d.b->size) + " in B, " + WhereChanged(d);
    case RecordStatus::Moved:
      return "moved     " + sig + " from " + Hex(d.a->offset) + " in A to " + Hex(d.b->offset) + " in B, " +
             Hex(d.a->size) + " bytes";
    case RecordStatus::Copied: {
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
  if (!note.empty()) note += ": records shown only on one side may have moved";
  if (t.changedNotLocated)
    add("the differing bytes of " + std::to_string(t.changedNotLocated) +
        " changed records were not located (their blocks overlap too much to compare them all)");
  return note;
}

void PrintOutsideRecords(const ByteDifferences& d, uint64_t end) {
  std::cout << "Outside   every record below " << Hex(end) << ": ";
  if (d.Identical())
    std::cout << "identical\n";
  else
    std::cout << Hex(d.differingBytes) << " bytes differ in " << d.ranges.size() + d.moreRanges
              << " ranges:" << RangesText(d, kListedRanges) << "\n";
}

void PrintKeptArea(const KeptAreaDiff& k, const std::optional<ImageTail>& tail) {
  std::cout << "Kept area ";
  const std::string rest =
      k.oneSided ? std::string("; the rest only in ") + SideLetter(tail->longer) + " (see Tail)" : "";
  if (k.end <= k.start) {
    if (k.oneSided)
      std::cout << "only in " << SideLetter(tail->longer) << ": the other image ends at " << Hex(tail->start)
                << "\n";
    else
      std::cout << "none: an image ends at " << Hex(k.start) << "\n";
    return;
  }
  const std::string span = Hex(k.start) + " to " + Hex(k.end - 1);
  if (k.bytes.Identical())
    std::cout << (k.oneSided ? "equal from " : "identical from ") << span << rest << "\n";
  else
    std::cout << Hex(k.bytes.differingBytes) << " bytes differ from " << span << " in "
              << k.bytes.ranges.size() + k.bytes.moreRanges
              << " ranges:" << RangesText(k.bytes, kListedRanges) << rest << "\n";
}

void PrintTail(const ImageTail& t) {
  std::cout << "Tail      " << SideLetter(t.longer) << " is longer by " << Hex(t.size) << " bytes, from "
            << Hex(t.start) << " to " << Hex(t.start + t.size - 1);
  if (t.bootRecord) std::cout << ", its $KVT boot record at " << Hex(*t.bootRecord) << " among them";
  std::cout << "\n";
}

void WriteBytes(JsonWriter& writer, const ByteComparison& bytes) {
  writer.Key("outside_records").BeginObject();
  writer.Member("identical", bytes.outsideRecords.Identical());
  WriteDifferences(writer, bytes.outsideRecords);
  writer.End();
  writer.Key("kept_area").BeginObject();
  writer.Member("identical", bytes.keptArea.Identical());
  WriteDifferences(writer, bytes.keptArea.bytes);
  writer.End();
  writer.Key("tail");
  if (bytes.tail) {
    writer.BeginObject();
    writer.Member("longer", SideName(bytes.tail->longer));
    writer.Member("offset", bytes.tail->start);
    writer.Member("size", bytes.tail->size);
    writer.Key("boot_record");
    if (bytes.tail->bootRecord)
      writer.Number(*bytes.tail->bootRecord);
    else
      writer.Null();
    writer.End();
  } else {
    writer.Null();
  }
}

}  // namespace

int RunDiff(const std::vector<std::string>& args) {
  const Command& command = CommandNamed("diff");
  Arguments a;
  if (const auto ended = ReadArguments(command, args, a)) return *ended;
  if (a.positional.size() != 2) return UsageError("diff takes IMAGE_A and IMAGE_B", command);
  std::optional<bool> givenFormats[2];
  if (const auto ended = ReadFormats(command, a, givenFormats)) return *ended;
  const std::string& pathA = a.positional[0];
  const std::string& pathB = a.positional[1];
  const bool json = a.Has("--json");

  JsonWriter writer(std::cout);
  if (json) BeginJsonReport(writer);
  CFile fileA, fileB;
  std::optional<Failure> failure = OpenImageToView(pathA, fileA);
  if (!failure) failure = OpenImageToView(pathB, fileB);
  bool identical = false;
  if (!failure) {
    const std::string* reading = &pathA;
    try {
      ImageComparison diff(fileA, fileB, givenFormats[0], givenFormats[1]);
      reading = &pathB;
      if (json) {
        writer.Key("diff").BeginObject(JsonWriter::Layout::Lines);
        writer.Key("a");
        WriteSide(writer, pathA, diff.A(), diff.BetterFormat(ImageSide::A));
        writer.Key("b");
        WriteSide(writer, pathB, diff.B(), diff.BetterFormat(ImageSide::B));
        writer.Key("records").BeginArray(JsonWriter::Layout::Lines);
      } else {
        const std::string suggestion = SuggestedFormat(diff);
        std::cout << SideLine("A", pathA, diff.A(), diff.BetterFormat(ImageSide::A), suggestion) << "\n"
                  << SideLine("B", pathB, diff.B(), diff.BetterFormat(ImageSide::B), suggestion) << "\n";
      }
      const DiffTotals& totals = diff.CompareRecords([&](const RecordDiff& d) {
        if (json)
          WriteRecord(writer, d);
        else if (d.status != RecordStatus::Same)
          std::cout << RecordLine(d) << "\n";
      });
      const ByteComparison& bytes = diff.CompareBytes();
      identical = diff.Identical();
      if (json) {
        writer.End();
        WriteBytes(writer, bytes);
        writer.Member("identical", identical);
        writer.Key("limits").BeginObject();
        writer.Member("complete", LimitsNote(totals).empty());
        writer.Member("digests_skipped", totals.digestsSkipped);
        writer.Member("unmatched_not_searched", totals.unmatchedDropped);
        writer.Member("changed_not_located", totals.changedNotLocated);
        writer.End();
        writer.End();
      } else {
        PrintOutsideRecords(bytes.outsideRecords,
                            std::min<uint64_t>(std::min(diff.A().length, diff.B().length), kRebuiltAreaEnd));
        PrintKeptArea(bytes.keptArea, bytes.tail);
        if (bytes.tail) PrintTail(*bytes.tail);
        const std::string note = LimitsNote(totals);
        if (!note.empty()) std::cout << "Limits    " << note << "\n";
        const uint64_t* n = totals.count;
        std::cout << "Summary   " << n[int(RecordStatus::Same)] << " same, " << n[int(RecordStatus::Changed)]
                  << " changed, " << n[int(RecordStatus::Moved)] << " moved, " << n[int(RecordStatus::Copied)]
                  << " copied, " << n[int(RecordStatus::OnlyA)] << " only in A, "
                  << n[int(RecordStatus::OnlyB)] << " only in B; the files "
                  << (identical ? "are identical" : "differ") << "\n";
      }
    } catch (const std::exception& e) {
      failure = FailureOf(e, *reading);
    }
  }
  if (failure) PrintFailure(*failure);
  if (json) EndJsonReport(writer, failure ? &*failure : nullptr);
  if (!StandardOutputWritten() || failure) return kExitTrouble;
  return identical ? kExitSame : kExitDiffer;
}

}  // namespace tarn::cli
