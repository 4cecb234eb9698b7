#include <iomanip>
#include <iostream>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/layout_view.h"
#include "cli/report.h"
#include "image/messages.h"
#include "image/plan.h"

namespace tarn::cli {
namespace {

using msg::Hex;

const char* AreaOf(uint64_t offset) { return offset < kRebuiltAreaEnd ? "rebuilt" : "kept"; }

// Rows stream from a second pass over the image: the first one has to find
// the $VER record, wherever it is, before any block has a size.
void PrintText(CFile& file, const std::string& path, const ImageFacts& facts, const RebuildPlan& plan) {
  std::ostream& out = std::cout;
  PrintImageText(out, path, facts);
  out << "\nRecords   " << facts.recordCount << " found on paragraphs\n";
  out << "  " << std::left << std::setw(9) << "SIGNATURE"
      << "  " << std::setw(10) << "OFFSET"
      << "  " << std::setw(11) << "BLOCK"
      << "  " << std::setw(7) << "AREA"
      << "  NOTE\n";
  ScanImage(file, BootPatch{}, [&](const FoundRecord& r) {
    const bool collected = r.sig != Signature::Ver;
    const RecordExtent e = MeasureRecord(r, facts.length, facts.newFormat);
    const char* note = !collected ? "decides the format, never copied"
                       : e.Fits() ? ""
                                  : "runs past the end of the image";
    out << "  " << std::setw(9) << SignatureName(r.sig) << "  " << std::setw(10) << Hex(r.offset) << "  "
        << std::setw(11) << (collected ? Hex(e.needed) : "-") << "  " << std::setw(7) << AreaOf(r.offset)
        << "  " << note << "\n";
  });
  out << "\n";
  PrintRebuildText(out, "with the image's own logo and palette", facts, plan);
}

void PrintJson(CFile& file, const std::string& path, const ImageFacts& facts, const RebuildPlan& plan) {
  std::ostream& out = std::cout;
  out << "{\n" << ImageJsonMembers(path, facts) << ",\n  \"records\": [";
  bool first = true;
  ScanImage(file, BootPatch{}, [&](const FoundRecord& r) {
    const bool collected = r.sig != Signature::Ver;
    out << (first ? "" : ",") << "\n    {\"signature\": " << JsonString(SignatureName(r.sig))
        << ", \"offset\": " << r.offset << ", \"area\": \"" << AreaOf(r.offset)
        << "\", \"collected\": " << (collected ? "true" : "false");
    if (collected) {
      const RecordExtent e = MeasureRecord(r, facts.length, facts.newFormat);
      out << ", \"block_size\": " << e.needed << ", \"fits\": " << (e.Fits() ? "true" : "false");
    }
    out << "}";
    first = false;
  });
  out << "\n  ],\n  \"rebuild\": ";
  PrintRebuildJson(out, facts, plan);
  out << "\n}\n";
}

}  // namespace

bool OpenImageToView(const std::string& path, CFile& file) {
  std::string error;
  if (!file.Open(path.c_str(), CFile::modeRead, &error)) {
    std::cerr << Visible(msg::OpenError(path)) << "\ntarn-cli: " << Visible(path) << ": " << error
              << std::endl;
    return false;
  }
  try {
    const uint64_t length = file.GetLength();
    if (length >= kRebuiltAreaEnd) return true;
    std::cerr << "tarn-cli: " << Visible(path) << " is " << Hex(length)
              << " bytes long; a ROM image holds at least " << Hex(kRebuiltAreaEnd) << " bytes." << std::endl;
  } catch (const CFileException& e) {
    std::cerr << Visible(e.what()) << std::endl;
  }
  return false;
}

int RunInfo(const std::vector<std::string>& args) {
  const Command& command = CommandNamed("info");
  Arguments a;
  if (const auto ended = ReadArguments(command, args, {{"--json", false}}, a)) return *ended;
  if (a.positional.size() != 1) return UsageError("info takes exactly one IMAGE", command);
  const std::string& path = a.positional[0];

  CFile file;
  if (!OpenImageToView(path, file)) return kExitFailed;
  try {
    const ImageFacts facts = ScanImage(file, BootPatch{});
    const RebuildPlan plan = PlanOwnRebuild(facts, path);
    a.Has("--json") ? PrintJson(file, path, facts, plan) : PrintText(file, path, facts, plan);
  } catch (const CFileException& e) {
    std::cerr << Visible(e.what()) << std::endl;
    return kExitFailed;
  } catch (const std::bad_alloc&) {
    std::cerr << "tarn-cli: not enough memory to read " << Visible(path) << std::endl;
    return kExitFailed;
  }
  return StandardOutputWritten() ? kExitCompleted : kExitFailed;
}

}  // namespace tarn::cli
