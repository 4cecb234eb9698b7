/*
 * Writes diff's JSON view of one ImageComparison under a "diff" key. It holds each image's facts,
 * one object for every record the record pass reports (same ones included), and the byte
 * comparison outside records, in the kept area and in any tail. It ends with the overall
 * "identical" flag and a "limits" object counting what the comparison's bounds left undone.
 * Records are written from inside the pass's callback, so each goes out as the pass reports it.
 */
#include "cli/diff_views.h"
#include "cli/layout_view.h"

namespace tarn::cli {
namespace {

const char* SideName(ImageSide side) { return side == ImageSide::A ? "a" : "b"; }

// "better_format" is null when no other format fits this image's blocks better.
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

// "ranges" lists only the ranges held in d.ranges; "more_ranges" counts the differing ranges that
// were not kept.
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
  // Returning the void call writes null and leaves the function in one step.
  if (!side) return json.Null();
  json.BeginObject();
  json.Member("offset", side->offset);
  json.Member("size", side->size);
  json.Key("sha256");
  // The digest may be absent, and its member is then null.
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
  // "copy_in" names the image, "a" or "b", that holds the copy, or is null for records that were
  // not copied.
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

void WriteBytes(JsonWriter& writer, const ByteComparison& bytes) {
  writer.Key("outside_records").BeginObject();
  writer.Member("identical", bytes.outsideRecords.Identical());
  WriteDifferences(writer, bytes.outsideRecords);
  writer.End();
  // The kept area's flag comes from KeptAreaDiff itself, while its ranges come from its bytes
  // member.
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
    // "boot_record" is the offset of a boot record found in the tail, or null.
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

bool WriteDiffJson(JsonWriter& json, ImageComparison& diff, const std::string& pathA,
                   const std::string& pathB) {
  // The Lines layout puts each member of "diff" and each record on a line of its own.
  json.Key("diff").BeginObject(JsonWriter::Layout::Lines);
  json.Key("a");
  WriteSide(json, pathA, diff.A(), diff.BetterFormat(ImageSide::A));
  json.Key("b");
  WriteSide(json, pathB, diff.B(), diff.BetterFormat(ImageSide::B));
  json.Key("records").BeginArray(JsonWriter::Layout::Lines);
  // The totals are complete only once CompareRecords returns, so "limits" is written after the
  // records and bytes.
  const DiffTotals& totals = diff.CompareRecords([&](const RecordDiff& d) { WriteRecord(json, d); });
  json.End();
  WriteBytes(json, diff.CompareBytes());
  json.Member("identical", diff.Identical());
  json.Key("limits").BeginObject();
  json.Member("complete", totals.Complete());
  json.Member("digests_skipped", totals.digestsSkipped);
  json.Member("unmatched_not_searched", totals.unmatchedDropped);
  json.Member("changed_not_located", totals.changedNotLocated);
  json.End();
  json.End();
  return diff.Identical();
}

}  // namespace tarn::cli
