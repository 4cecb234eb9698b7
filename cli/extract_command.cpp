#include <iostream>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/report.h"
#include "image/extract.h"
#include "image/messages.h"

namespace tarn::cli {

int RunExtract(const std::vector<std::string>& args) {
  const Command& command = CommandNamed("extract");
  Arguments a;
  if (const auto ended = ReadArguments(command, args, {{"--json", false}}, a)) return *ended;
  if (a.positional.size() != 2) return UsageError("extract takes IMAGE and DIR", command);
  const std::string& path = a.positional[0];
  const std::string& folder = a.positional[1];
  const bool json = a.Has("--json");

  CFile file;
  if (!OpenImageToView(path, file)) return kExitFailed;
  if (json) std::cout << "{\"records\": [";
  bool first = true;
  auto report = [&](const ExtractedRecord& r) {
    if (!r.error.empty()) std::cerr << Visible(r.error, true) << std::endl;
    if (!r.unflushed.empty()) std::cerr << "tarn-cli: " << Visible(r.unflushed, true) << std::endl;
    if (json) {
      std::cout << (first ? "" : ",") << "\n  {\"signature\": " << JsonString(SignatureName(r.sig))
                << ", \"offset\": " << r.offset << ", \"size\": " << r.size << ", "
                << (r.error.empty() ? JsonMember("file", r.file) : JsonMember("error", r.error)) << "}";
    } else if (r.error.empty()) {
      std::cout << SignatureName(r.sig) << " at " << msg::Hex(r.offset) << ", " << msg::Hex(r.size)
                << " bytes: " << Visible(r.file) << "\n";
    }
    first = false;
  };
  ExtractResult result = ExtractResult::Stopped;
  std::string stop;
  try {
    result = ExtractRecords(file, path, folder, report, &stop);
  } catch (const CFileException& e) {
    stop = e.what();
  }
  if (json) std::cout << (first ? "]}\n" : "\n]}\n");
  if (result == ExtractResult::Stopped) std::cerr << "tarn-cli: " << Visible(stop) << std::endl;
  if (!StandardOutputWritten()) return kExitFailed;
  return result == ExtractResult::AllWritten ? kExitCompleted : kExitFailed;
}

}  // namespace tarn::cli
