/*
 * Turns an image's facts and a rebuild plan into the text and JSON that info and the dry run show.
 * Text rows use fixed widths that grow with the image's length, so each table lines up. JSON goes
 * through the caller's JsonWriter, and each function writes one member or one object into whatever
 * container is open. A plan that does not fit is shown as far as it got: first the block that
 * found no room, then those placed above it.
 */
#include "cli/layout_view.h"

#include <algorithm>
#include <iomanip>

#include "cli/report.h"
#include "image/messages.h"

namespace tarn::cli {
namespace {

using msg::Hex;

// When a format was given, newFormat holds the given one, so the rule's own verdict is read from
// foundNewFormat. The sign printed shows that verdict; it does not compare the numbers again.
std::string VersionRule(const ImageFacts& f) {
  if (!f.versionOffset) return "no $VER record";
  const bool found = f.formatGiven ? f.foundNewFormat : f.newFormat;
  const std::string digits(reinterpret_cast<const char*>(f.versionDigits), sizeof f.versionDigits);
  return "$VER at " + Hex(*f.versionOffset) + " states " + Visible(digits) + " (" +
         std::to_string(f.version) + (found ? " >= " : " < ") + std::to_string(kFirstNewFormatVersion) + ")";
}

// Columns as wide as the image's longest offset, however long the image is.
int OffsetWidth(const ImageFacts& f) { return int(std::max<size_t>(10, Hex(f.length).size())); }

void Row(std::ostream& out, const ImageFacts& f, const std::string& a, const std::string& b,
         const std::string& c, const std::string& d) {
  // Offset columns get at least 10 characters and the size column at least 9, both widened to the
  // image length's hex form; d comes last and is not padded.
  const int w = OffsetWidth(f), sizeWidth = int(std::max<size_t>(9, Hex(f.length).size()));
  out << "  " << std::left << std::setw(w) << a << "  " << std::setw(w) << b << "  " << std::setw(sizeWidth)
      << c << "  " << d << "\n";
}

// The source is named by the supplied file when there is one, else by its offset in the image. A
// replaced record in the kept area is flagged because the kept area is copied unchanged, so the
// old record survives there.
std::string BlockContent(const PlannedBlock& b) {
  std::string content = SignatureName(b.sig) + " from " + (b.file.empty() ? Hex(b.source) : Visible(b.file));
  if (b.replaces)
    content += ", in place of the record at " + Hex(*b.replaces) +
               (*b.replaces >= kRebuiltAreaEnd ? " (which stays in the kept area)" : "");
  return content;
}

// A rebuild that does not fit: the blocks placed from the top down, and the
// one that found no room below them.
void PrintPlacedSoFar(std::ostream& out, const ImageFacts& f, const RebuildPlan& plan) {
  // Without blocks, a group had too many records to keep: there is nothing to show.
  if (plan.blocks.empty()) return;
  // unplacedBlocks serves as the index of the lowest placed block, and the block just below it is
  // the one that found no room. With 3 blocks and a value of 2, blocks[2] is placed and blocks[1]
  // failed below blocks[2].start; with no block placed the bound is kRebuiltAreaEnd.
  const size_t placed = plan.unplacedBlocks;
  const uint32_t lowest = placed < plan.blocks.size() ? plan.blocks[placed].start : kRebuiltAreaEnd;
  const std::string noRoom = " (no room below " + Hex(lowest) + ")";
  Row(out, f, "START", "END", "SIZE", "CONTENT");
  if (placed > 0) {
    const PlannedBlock& b = plan.blocks[placed - 1];
    Row(out, f, "-", "-", Hex(b.size), BlockContent(b) + noRoom);
  } else {
    // At 0 every block was placed, so what found no room is the $PAD filler that goes below them.
    Row(out, f, "-", "-", Hex(plan.fillerBytes), "$PAD filler" + noRoom);
  }
  for (size_t i = placed; i < plan.blocks.size(); ++i) {
    const PlannedBlock& b = plan.blocks[i];
    Row(out, f, Hex(b.start), Hex(b.start + b.size - 1), Hex(b.size), BlockContent(b));
  }
}

}  // namespace

const char* FormatName(bool newFormat) { return newFormat ? "new" : "old"; }

std::string FormatReason(const ImageFacts& f) {
  if (!f.formatGiven) return VersionRule(f);
  return std::string("as given (--format ") + (f.newFormat ? "new" : "old") + "), where the image reads as " +
         (f.foundNewFormat ? "new" : "old") + ": " + VersionRule(f);
}

void PrintImageText(std::ostream& out, const std::string& path, const ImageFacts& f) {
  const HeaderFormat format = FormatOf(f.newFormat);
  out << "Image     " << Visible(path) << "\n"
      << "Length    " << Hex(f.length) << " (" << f.length << " bytes)\n"
      << "Format    " << (f.newFormat ? "new" : "old") << ": " << format.headerSize << "-byte headers, "
      << Hex(format.paletteBlockSize) << "-byte palettes; " << FormatReason(f) << "\n";
}

void WriteImageMembers(JsonWriter& json, const std::string& path, const ImageFacts& f) {
  json.Member("image", path);
  json.Member("length", f.length);
  json.Member("format", f.newFormat ? "new" : "old");
  json.Member("format_given", f.formatGiven);
  json.Member("header_size", FormatOf(f.newFormat).headerSize);
  WriteVersionMember(json, f);
}

void WriteVersionMember(JsonWriter& json, const ImageFacts& f) {
  json.Key("version");
  // Key is already written, so exactly one value must follow on every path: null here, the object
  // otherwise.
  if (!f.versionOffset) return json.Null();
  const std::string digits(reinterpret_cast<const char*>(f.versionDigits), sizeof f.versionDigits);
  json.BeginObject();
  json.Member("offset", *f.versionOffset);
  json.Member("digits", digits);
  json.Member("value", f.version);
  json.End();
}

void PrintRecordsHeader(std::ostream& out, const ImageFacts& f) {
  const int w = OffsetWidth(f);
  // These widths (9, w, w + 1, 7) must match the ones PrintRecordRow pads its cells to, or the
  // header and the rows drift apart.
  out << "  " << std::left << std::setw(9) << "SIGNATURE"
      << "  " << std::setw(w) << "OFFSET"
      << "  " << std::setw(w + 1) << "BLOCK"
      << "  " << std::setw(7) << "AREA"
      << "  NOTE\n";
}

void PrintRecordRow(std::ostream& out, const ImageFacts& f, const RecordRow& row) {
  const int w = OffsetWidth(f);
  // A record that is not collected only decides the format and shows no block size; a collected
  // one shows the bytes its extent needs, with a note when those run past the image's end.
  const char* note = !row.collected ? "decides the format, never copied"
                     : row.Whole()  ? ""
                                    : "runs past the end of the image";
  out << "  " << std::left << std::setw(9) << SignatureName(row.record.sig) << "  " << std::setw(w)
      << Hex(row.record.offset) << "  " << std::setw(w + 1) << (row.collected ? Hex(row.extent.needed) : "-")
      << "  " << std::setw(7) << (row.InKeptArea() ? "kept" : "rebuilt") << "  " << note << "\n";
}

void PrintRebuildText(std::ostream& out, const std::string& title, const ImageFacts& f,
                      const RebuildPlan& plan) {
  out << "Rebuild   " << title << "\n";
  // Only a too-large plan has placed blocks to show; any other stop shows just its error, with the
  // abort line stripped.
  if (!plan.Completes()) {
    if (plan.tooLarge) PrintPlacedSoFar(out, f, plan);
    out << "  does not fit: " << Visible(msg::WithoutAbortLine(plan.error), true) << "\n";
    return;
  }
  Row(out, f, "START", "END", "SIZE", "CONTENT");
  // In the new format the $PAD filler covers everything below the lowest block, from 0 to T - 1,
  // so its size is T itself.
  if (f.newFormat) Row(out, f, Hex(0), Hex(plan.top - 1), Hex(plan.top), "$PAD filler, T = " + Hex(plan.top));
  for (const PlannedBlock& b : plan.blocks)
    Row(out, f, Hex(b.start), Hex(b.start + b.size - 1), Hex(b.size), BlockContent(b));
  // Bytes from kRebuiltAreaEnd up are copied unchanged; an image no longer than that gets no
  // kept-area row.
  if (f.length > kRebuiltAreaEnd)
    Row(out, f, Hex(kRebuiltAreaEnd), Hex(f.length - 1), Hex(f.length - kRebuiltAreaEnd),
        "kept area, copied unchanged");
  for (const RemovedRecord& r : plan.removed)
    out << "Removed   " << SignatureName(r.sig) << " at " << Hex(r.offset) << " (" << Hex(r.size)
        << " bytes): not collected"
        << (r.offset >= kRebuiltAreaEnd ? "; it stays in the kept area, which is copied unchanged" : "")
        << "\n";
  out << "Free      " << Hex(plan.freeBytes) << " bytes below the lowest block\n";
}

void WriteFromMember(JsonWriter& json, const PlannedBlock& b) {
  json.Key("from").BeginObject();
  b.file.empty() ? json.Member("image_offset", b.source) : json.Member("file", b.file);
  json.End();
}

namespace {

// offset: where the block goes; nothing for one that found no room.
void WriteBlock(JsonWriter& json, const PlannedBlock& b, std::optional<uint64_t> offset) {
  json.BeginObject();
  json.Member("signature", SignatureName(b.sig));
  // An empty offset writes "offset": null through Member's optional overload, while "replaces"
  // below is left out entirely when unset.
  json.Member("offset", offset);
  json.Member("size", b.size);
  WriteFromMember(json, b);
  if (b.replaces) json.Member("replaces", *b.replaces);
  json.End();
}

// As PrintPlacedSoFar: the block that found no room, then those placed.
void WriteBlocksSoFar(JsonWriter& json, const RebuildPlan& plan) {
  const size_t placed = plan.unplacedBlocks;
  // The bound check keeps a count past the blocks from indexing beyond them. When placed is 0 the
  // filler found no room, and no entry stands for it here; filler_bytes in the rebuild object
  // carries its size.
  if (placed > 0 && placed <= plan.blocks.size()) WriteBlock(json, plan.blocks[placed - 1], std::nullopt);
  for (size_t i = placed; i < plan.blocks.size(); ++i) WriteBlock(json, plan.blocks[i], plan.blocks[i].start);
}

}  // namespace

void WriteRebuildJson(JsonWriter& json, const RebuildPlan& plan) {
  json.BeginObject();
  // A plan that does not fit reports what it needed against the rebuilt area, which holds
  // kRebuiltAreaEnd bytes from 0.
  json.Member("fits", plan.Completes());
  if (plan.Completes()) {
    json.Member("lowest_block", plan.top);
    json.Member("free_bytes", plan.freeBytes);
  } else {
    json.Member("needed_bytes", plan.neededBytes);
    json.Member("filler_bytes", plan.fillerBytes);
    json.Member("available_bytes", kRebuiltAreaEnd);
  }
  json.Key("blocks").BeginArray(JsonWriter::Layout::Lines);
  if (plan.Completes())
    for (const PlannedBlock& b : plan.blocks) WriteBlock(json, b, b.start);
  else
    WriteBlocksSoFar(json, plan);
  json.End();
  json.Key("removed").BeginArray(JsonWriter::Layout::Lines);
  for (const RemovedRecord& r : plan.removed) {
    json.BeginObject();
    json.Member("signature", SignatureName(r.sig));
    json.Member("offset", r.offset);
    json.Member("size", r.size);
    json.End();
  }
  json.End();
  // Closes the rebuild object itself; each BeginObject or BeginArray in this function has exactly
  // one End.
  json.End();
}

}  // namespace tarn::cli
