#include "cli/layout_view.h"

#include <iomanip>

#include "cli/report.h"
#include "image/messages.h"

namespace tarn::cli {
namespace {

using msg::Hex;

}  // namespace

std::string FormatReason(const ImageFacts& f) {
  if (!f.versionOffset) return "no $VER record";
  const std::string digits(reinterpret_cast<const char*>(f.versionDigits), sizeof f.versionDigits);
  return "$VER at " + Hex(*f.versionOffset) + " states " + Visible(digits) + " (" +
         std::to_string(f.version) + (f.newFormat ? " >= " : " < ") + std::to_string(kFirstNewFormatVersion) +
         ")";
}

namespace {

void Row(std::ostream& out, const std::string& a, const std::string& b, const std::string& c,
         const std::string& d) {
  out << "  " << std::left << std::setw(10) << a << "  " << std::setw(10) << b << "  " << std::setw(9) << c
      << "  " << d << "\n";
}

}  // namespace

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
  json.Member("header_size", FormatOf(f.newFormat).headerSize);
  WriteVersionMember(json, f);
}

void WriteVersionMember(JsonWriter& json, const ImageFacts& f) {
  json.Key("version");
  if (!f.versionOffset) return json.Null();
  const std::string digits(reinterpret_cast<const char*>(f.versionDigits), sizeof f.versionDigits);
  json.BeginObject();
  json.Member("offset", *f.versionOffset);
  json.Member("digits", digits);
  json.Member("value", f.version);
  json.End();
}

void PrintRebuildText(std::ostream& out, const std::string& title, const ImageFacts& f,
                      const RebuildPlan& plan) {
  out << "Rebuild   " << title << "\n";
  if (!plan.Completes()) {
    out << "  does not fit: " << Visible(msg::WithoutAbortLine(plan.error), true) << "\n";
    return;
  }
  Row(out, "START", "END", "SIZE", "CONTENT");
  if (f.newFormat) Row(out, Hex(0), Hex(plan.top - 1), Hex(plan.top), "$PAD filler, T = " + Hex(plan.top));
  for (const PlannedBlock& b : plan.blocks) {
    std::string content =
        SignatureName(b.sig) + " from " + (b.file.empty() ? Hex(b.source) : Visible(b.file));
    if (b.replaces)
      content += ", in place of the record at " + Hex(*b.replaces) +
                 (*b.replaces >= kRebuiltAreaEnd ? " (which stays in the kept area)" : "");
    Row(out, Hex(b.start), Hex(b.start + b.size - 1), Hex(b.size), content);
  }
  if (f.length > kRebuiltAreaEnd)
    Row(out, Hex(kRebuiltAreaEnd), Hex(f.length - 1), Hex(f.length - kRebuiltAreaEnd),
        "kept area, copied unchanged");
  for (const RemovedRecord& r : plan.removed)
    out << "Removed   " << SignatureName(r.sig) << " at " << Hex(r.offset) << " (" << Hex(r.size)
        << " bytes): not collected"
        << (r.offset >= kRebuiltAreaEnd ? "; it stays in the kept area, which is copied unchanged" : "")
        << "\n";
  out << "Free      " << Hex(plan.freeBytes) << " bytes below the lowest block\n";
}

void WriteRebuildJson(JsonWriter& json, const ImageFacts& f, const RebuildPlan& plan) {
  json.BeginObject();
  json.Member("fits", plan.Completes());
  if (!plan.Completes()) {
    json.Member("problem", msg::WithoutAbortLine(plan.error));
    return json.End();
  }
  json.Key("filler_top");
  f.newFormat ? json.Number(plan.top) : json.Null();
  json.Member("lowest_block", plan.top);
  json.Member("free_bytes", plan.freeBytes);
  json.Key("blocks").BeginArray(JsonWriter::Layout::Lines);
  for (const PlannedBlock& b : plan.blocks) {
    json.BeginObject();
    json.Member("signature", SignatureName(b.sig));
    json.Member("source", b.source);
    json.Member("start", b.start);
    json.Member("size", b.size);
    if (!b.file.empty()) json.Member("file", b.file);
    json.Key("from").BeginObject();
    if (b.file.empty())
      json.Member("image_offset", b.source);
    else
      json.Member("file", b.file);
    json.End();
    if (b.replaces) json.Member("replaces", *b.replaces);
    json.End();
  }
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
  json.End();
}

}  // namespace tarn::cli
