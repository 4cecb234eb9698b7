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

void WriteSide(JsonWriter& json, const std::string& path, const ImageFacts& f) {
  json.BeginObject();
  json.Member("path", path);
  json.Member("length", f.length);
  json.Member("format", f.newFormat ? "new" : "old");
  json.Member("format_given", f.formatGiven);
  WriteVersionMember(json, f);
  json.End();
}

void WriteRecord(JsonWriter& json, const RecordDiff& d) {
  json.BeginObject();
  json.Member("status", StatusName(d.status));
  json.Member("signature", SignatureName(d.sig));
  for (const char* member : {"offset", "size", "sha256"}) {
    for (const auto* side : {&d.a, &d.b}) {
      json.Key(std::string(member) + (side == &d.a ? "_a" : "_b"));
      if (!*side) {
        json.Null();
      } else if (member[1] == 'f') {
        json.Number((*side)->offset);
      } else if (member[1] == 'i') {
        json.Number((*side)->size);
      } else if ((*side)->digest) {
        json.String(HexOf(*(*side)->digest));
      } else {
        json.Null();
      }
    }
  }
  json.End();
}

std::string RecordLine(const RecordDiff& d) {
  const std::string sig = SignatureName(d.sig);
  switch (d.status) {
    case RecordStatus::Changed:
      return "changed   " + sig + " at " + Hex(d.a->offset) + ": " + Hex(d.a->size) + " bytes in A, " +
             Hex(d.b->size) + " in B, other bytes";
    case RecordStatus::Moved:
      return "moved     " + sig + " from " + Hex(d.a->offset) + " in A to " + Hex(d.b->offset) + " in B, " +
             Hex(d.a->size) + " bytes";
    case RecordStatus::OnlyA:
      return "only_a    " + sig + " at " + Hex(d.a->offset) + ", " + Hex(d.a->size) + " bytes";
    case RecordStatus::OnlyB:
      return "only_b    " + sig + " at " + Hex(d.b->offset) + ", " + Hex(d.b->size) + " bytes";
    case RecordStatus::Same:
      break;
  }
  return "";
}

std::string SideLine(const char* name, const std::string& path, const ImageFacts& f) {
  return std::string(name) + "         " + Visible(path) + ": " + Hex(f.length) + " bytes, " +
         (f.newFormat ? "new" : "old") + " format; " + FormatReason(f);
}

// What a bound left undone, in words; empty when nothing was.
std::string LimitsNote(const DiffTotals& t) {
  std::string note;
  if (t.digestsSkipped)
    note += "the digests of " + std::to_string(t.digestsSkipped) +
            " records were left out (their blocks overlap too much to hash them all)";
  if (t.unmatchedDropped)
    note += std::string(note.empty() ? "" : "; ") + std::to_string(t.unmatchedDropped) +
            " records were not looked for elsewhere (too many waited for a match)";
  if (!note.empty()) note += ": records shown only on one side may have moved";
  return note;
}

void PrintKeptArea(const KeptAreaDiff& k) {
  std::cout << "Kept area ";
  if (k.end <= k.start) {
    std::cout << "none: an image ends at " << Hex(k.start) << "\n";
    return;
  }
  const std::string span = Hex(k.start) + " to " + Hex(k.end - 1);
  if (k.Identical()) {
    std::cout << "identical from " << span << "\n";
    return;
  }
  std::cout << Hex(k.differingBytes) << " bytes differ from " << span << " in "
            << k.ranges.size() + k.moreRanges << " ranges:";
  for (const ByteRange& r : k.ranges) std::cout << " " << Hex(r.start) << "-" << Hex(r.end);
  if (k.moreRanges) std::cout << " and " << k.moreRanges << " more";
  std::cout << "\n";
}

}  // namespace

int RunDiff(const std::vector<std::string>& args) {
  const Command& command = CommandNamed("diff");
  Arguments a;
  if (const auto ended = ReadArguments(command, args, a)) return *ended;
  if (a.positional.size() != 2) return UsageError("diff takes IMAGE_A and IMAGE_B", command);
  std::optional<bool> givenFormat;
  if (const auto ended = ReadFormat(command, a, givenFormat)) return *ended;
  const std::string& pathA = a.positional[0];
  const std::string& pathB = a.positional[1];
  const bool json = a.Has("--json");

  JsonWriter writer(std::cout);
  if (json) writer.BeginObject();
  CFile fileA, fileB;
  std::optional<Failure> failure = OpenImageToView(pathA, fileA);
  if (!failure) failure = OpenImageToView(pathB, fileB);
  bool identical = false;
  if (!failure) {
    const std::string* reading = &pathA;
    try {
      ImageComparison diff(fileA, fileB, givenFormat, givenFormat);
      reading = &pathB;
      if (json) {
        writer.Key("diff").BeginObject(JsonWriter::Layout::Lines);
        writer.Key("a");
        WriteSide(writer, pathA, diff.A());
        writer.Key("b");
        WriteSide(writer, pathB, diff.B());
        writer.Key("records").BeginArray(JsonWriter::Layout::Lines);
      } else {
        std::cout << SideLine("A", pathA, diff.A()) << "\n" << SideLine("B", pathB, diff.B()) << "\n";
      }
      const DiffTotals& totals = diff.CompareRecords([&](const RecordDiff& d) {
        if (json)
          WriteRecord(writer, d);
        else if (d.status != RecordStatus::Same)
          std::cout << RecordLine(d) << "\n";
      });
      const KeptAreaDiff& kept = diff.CompareBytes();
      identical = diff.Identical();
      if (json) {
        writer.End();
        writer.Key("kept_area").BeginObject();
        writer.Member("identical", kept.Identical());
        writer.Member("differing_bytes", kept.differingBytes);
        writer.Key("ranges").BeginArray();
        for (const ByteRange& r : kept.ranges) {
          writer.BeginObject();
          writer.Member("start", r.start);
          writer.Member("end", r.end);
          writer.End();
        }
        writer.End();
        writer.Member("more_ranges", kept.moreRanges);
        writer.End();
        writer.Member("identical", identical);
        writer.Key("limits").BeginObject();
        writer.Member("complete", LimitsNote(totals).empty());
        writer.Member("digests_skipped", totals.digestsSkipped);
        writer.Member("unmatched_not_searched", totals.unmatchedDropped);
        writer.End();
        writer.End();
      } else {
        PrintKeptArea(kept);
        const std::string note = LimitsNote(totals);
        if (!note.empty()) std::cout << "Limits    " << note << "\n";
        std::cout << "Summary   " << totals.count[0] << " same, " << totals.count[1] << " changed, "
                  << totals.count[2] << " moved, " << totals.count[3] << " only in A, " << totals.count[4]
                  << " only in B; the files " << (identical ? "are identical" : "differ") << "\n";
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
