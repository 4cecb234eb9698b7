#include "cli/layout_view.h"

#include <iomanip>

#include "cli/report.h"
#include "image/messages.h"

namespace tarn::cli {
namespace {

using msg::Hex;

std::string FormatReason(const ImageFacts& f) {
  if (!f.versionOffset) return "no $VER record";
  const std::string digits(reinterpret_cast<const char*>(f.versionDigits), sizeof f.versionDigits);
  return "$VER at " + Hex(*f.versionOffset) + " states " + Visible(digits) + " (" +
         std::to_string(f.version) + (f.newFormat ? " >= " : " < ") + std::to_string(kFirstNewFormatVersion) +
         ")";
}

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

std::string ImageJsonMembers(const std::string& path, const ImageFacts& f) {
  std::string out = "  " + JsonMember("image", path) + ",\n  \"length\": " + std::to_string(f.length) +
                    ",\n  \"format\": \"" + (f.newFormat ? "new" : "old") +
                    "\",\n  \"header_size\": " + std::to_string(FormatOf(f.newFormat).headerSize) +
                    ",\n  \"version\": ";
  if (!f.versionOffset) return out + "null";
  const std::string digits(reinterpret_cast<const char*>(f.versionDigits), sizeof f.versionDigits);
  return out + "{\"offset\": " + std::to_string(*f.versionOffset) + ", " + JsonMember("digits", digits) +
         ", \"value\": " + std::to_string(f.version) + "}";
}

void PrintRebuildText(std::ostream& out, const std::string& title, const ImageFacts& f,
                      const RebuildPlan& plan) {
  out << "Rebuild   " << title << "\n";
  if (!plan.Completes()) {
    out << "  does not fit: " << Visible(plan.error, true) << "\n";
    return;
  }
  Row(out, "START", "END", "SIZE", "CONTENT");
  if (f.newFormat) Row(out, Hex(0), Hex(plan.top - 1), Hex(plan.top), "$PAD filler, T = " + Hex(plan.top));
  for (const PlannedBlock& b : plan.blocks)
    Row(out, Hex(b.start), Hex(b.start + b.size - 1), Hex(b.size),
        SignatureName(b.sig) + " from " + (b.file.empty() ? Hex(b.source) : Visible(b.file)));
  if (f.length > kRebuiltAreaEnd)
    Row(out, Hex(kRebuiltAreaEnd), Hex(f.length - 1), Hex(f.length - kRebuiltAreaEnd),
        "kept area, copied unchanged");
  out << "Free      " << Hex(plan.freeBytes) << " bytes below the lowest block\n";
}

void PrintRebuildJson(std::ostream& out, const ImageFacts& f, const RebuildPlan& plan) {
  out << "{\"fits\": " << (plan.Completes() ? "true" : "false");
  if (!plan.Completes()) {
    out << ", " << JsonMember("problem", plan.error) << "}";
    return;
  }
  out << ", \"filler_top\": " << (f.newFormat ? std::to_string(plan.top) : "null")
      << ", \"lowest_block\": " << plan.top << ", \"free_bytes\": " << plan.freeBytes << ", \"blocks\": [";
  for (size_t i = 0; i < plan.blocks.size(); ++i) {
    const PlannedBlock& b = plan.blocks[i];
    out << (i ? "," : "") << "\n    {\"signature\": " << JsonString(SignatureName(b.sig))
        << ", \"source\": " << b.source << ", \"start\": " << b.start << ", \"size\": " << b.size;
    if (!b.file.empty()) out << ", " << JsonMember("file", b.file);
    out << "}";
  }
  out << "\n  ]}";
}

}  // namespace tarn::cli
