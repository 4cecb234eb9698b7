#include <iostream>
#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/report.h"
#include "image/digest.h"
#include "image/extract.h"
#include "image/messages.h"

namespace tarn::cli {

int RunExtract(const std::vector<std::string>& args) {
  const Command& command = CommandNamed("extract");
  Arguments a;
  if (const auto ended = ReadArguments(command, args, a)) return *ended;
  if (a.positional.size() != 2) return UsageError("extract takes IMAGE and DIR", command);
  std::optional<bool> givenFormat;
  if (const auto ended = ReadFormat(command, a, givenFormat)) return *ended;
  const std::string& path = a.positional[0];
  const std::string& folder = a.positional[1];
  const bool json = a.Has("--json");
  const bool quiet = a.Has(kQuietOption);
  const ExistingFiles existing = a.Has("--force") ? ExistingFiles::Replace : ExistingFiles::Refuse;

  JsonWriter writer(std::cout);
  if (json) {
    BeginJsonReport(writer);
    writer.Key("records").BeginArray(JsonWriter::Layout::Lines);
  }
  // The first record that was not written stands for all of them in the
  // JSON's "error"; each is on standard error and in its own row.
  std::optional<Failure> firstReported;
  // Quiet: a record's name that may not outlive a power cut is said only
  // if the run fails.
  std::vector<Failure> heldNotices;
  CFile file;
  RangeReader blocks(file);
  auto report = [&](const ExtractedRecord& r) {
    if (!r.error.empty()) {
      PrintFailure({msg::WithoutAbortLine(r.error), ""});
      if (!firstReported) firstReported = Failure{msg::WithoutAbortLine(r.error), ""};
    }
    if (!r.unflushed.empty()) {
      const Failure notice{r.unflushed, ""};
      quiet ? heldNotices.push_back(notice) : PrintFailure(notice);
    }
    if (json) {
      writer.BeginObject();
      writer.Member("signature", SignatureName(r.sig));
      writer.Member("offset", r.offset);
      writer.Member("size", r.size);
      if (r.error.empty()) {
        writer.Member("file", r.file);
        // Read back from the image, whose writers are shut out: the bytes the file was given.
        writer.Member("sha256", HexOf(DigestOfRange(blocks, r.offset, r.size)));
      } else {
        writer.Member("error", msg::WithoutAbortLine(r.error));
      }
      writer.End();
    } else if (r.error.empty()) {
      std::cout << SignatureName(r.sig) << " at " << msg::Hex(r.offset) << ", " << msg::Hex(r.size)
                << " bytes: " << Visible(r.file) << "\n";
    }
  };
  std::optional<Failure> failure = OpenImageToView(path, file);
  bool saidEach = false;  // each record that was not written is on standard error already
  if (!failure) {
    std::string stop;
    try {
      const ExtractResult result = ExtractRecords(file, path, folder, givenFormat, report, &stop, existing);
      if (result == ExtractResult::Stopped) failure = Failure{stop, ""};
      if (result == ExtractResult::SomeReported) {
        failure = firstReported;
        saidEach = true;
      }
    } catch (const std::exception& e) {
      failure = FailureOf(e, path);
    }
  }
  if (failure && !saidEach) PrintFailure(*failure);
  if (failure)
    for (const Failure& notice : heldNotices) PrintFailure(notice);
  if (json) EndJsonReport(writer, failure ? &*failure : nullptr);
  if (!StandardOutputWritten()) return kExitFailed;
  return failure ? kExitFailed : kExitCompleted;
}

}  // namespace tarn::cli
