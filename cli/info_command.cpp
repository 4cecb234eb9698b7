/*
 * Runs the info command and holds the opening helpers the diff and extract commands also call. An
 * image opens from a path, shared with other readers but not writers, or from standard input
 * spooled once, and anything shorter than kRebuiltAreaEnd is refused. info scans the image,
 * applies a given --format, plans a rebuild with the image's own logo and palette and reads the
 * boot record, then prints text or writes JSON. Both views stream record rows from a RecordStream
 * over the same file. Exceptions become Failures through FailureOf; each is printed on standard
 * error and set as the JSON report's error.
 */
#include <iomanip>
#include <iostream>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/console_ui.h"
#include "cli/layout_view.h"
#include "cli/plan_notices.h"
#include "cli/report.h"
#include "image/digest.h"
#include "image/messages.h"
#include "image/plan.h"
#include "image/record_stream.h"
#include "image/standard_streams.h"

namespace tarn::cli {
namespace {

using msg::Hex;

const char* AreaOf(const RecordRow& row) { return row.InKeptArea() ? "kept" : "rebuilt"; }

std::string BootRecordText(const std::optional<BootRecord>& boot, uint64_t length) {
  // The boot record is looked for kBootAreaSize bytes before the image's end, and the text names
  // that offset when none is there.
  if (!boot) return "no $KVT record at " + Hex(length - kBootAreaSize);
  return "$KVT at " + Hex(boot->offset) + ": divisor code " + std::to_string(boot->divisor) + ", checksum " +
         (boot->checksumOk ? "right" : "wrong");
}

// Rows stream from a second pass over the image: the first one has to find
// the $VER record, wherever it is, before any block has a size.
void PrintText(CFile& file, const std::string& path, const ImageFacts& facts, const RebuildPlan& plan,
               const std::optional<BootRecord>& boot) {
  std::ostream& out = std::cout;
  PrintImageText(out, path, facts);
  out << "Boot      " << BootRecordText(boot, facts.length) << "\n";
  out << "\nRecords   " << facts.recordCount << " found on paragraphs\n";
  PrintRecordsHeader(out, facts);
  RecordStream records(file, facts);
  while (const std::optional<RecordRow> row = records.Next()) PrintRecordRow(out, facts, *row);
  out << "\n";
  PrintRebuildText(out, "with the image's own logo and palette", facts, plan);
}

void WriteJson(JsonWriter& json, CFile& file, const std::string& path, const ImageFacts& facts,
               const RebuildPlan& plan, const std::optional<BootRecord>& boot) {
  WriteImageMembers(json, path, facts);
  json.Member("sha256", HexOf(DigestOfFile(file)));
  json.Key("boot_record");
  if (boot) {
    json.BeginObject();
    json.Member("offset", boot->offset);
    json.Member("divisor", boot->divisor);
    json.Member("checksum_ok", boot->checksumOk);
    json.End();
  } else {
    json.Null();
  }
  // The digests read the blocks through a reader of their own, between the
  // pieces the stream reads.
  RangeReader blocks(file);
  // DigestAllowance bounds how many bytes the digester hashes, derived from the image's length.
  BlockDigester digester(blocks, DigestAllowance(facts.length));
  json.Key("records").BeginArray(JsonWriter::Layout::Lines);
  RecordStream records(file, facts);
  while (const std::optional<RecordRow> row = records.Next()) {
    json.BeginObject();
    json.Member("signature", SignatureName(row->record.sig));
    json.Member("offset", row->record.offset);
    json.Member("area", AreaOf(*row));
    json.Member("collected", row->collected);
    if (row->collected) {
      // Size, fit and digest exist only for collected rows.
      json.Member("size", row->extent.needed);
      json.Member("fits", row->extent.Fits());
      // A digest is absent where the digester passed the record over, and "sha256" is then null.
      const std::optional<Sha256Digest> digest = digester.Digest(*row);
      json.Key("sha256");
      digest ? json.String(HexOf(*digest)) : json.Null();
    }
    json.End();
  }
  json.End();
  // A record whose block fits but has no digest was passed over for the bound.
  json.Key("digests").BeginObject();
  // "complete" is true only when the digester skipped no record.
  json.Member("complete", digester.Skipped() == 0);
  json.Member("skipped", digester.Skipped());
  json.Member("hashed_bytes", digester.Hashed());
  json.Member("limit_bytes", DigestAllowance(facts.length));
  json.End();
  // A rebuild stopped before its blocks were placed (a record that runs past
  // the image's end) has no plan to show: its notice says why.
  json.Key("rebuild");
  // A plan that neither completes nor is too large writes null, and its reason goes first among
  // the notices below.
  plan.Completes() || plan.tooLarge ? WriteRebuildJson(json, plan) : json.Null();
  std::vector<Notice> notices = PlanNotices(path, facts, plan);
  if (!plan.Completes() && !plan.tooLarge)
    notices.insert(notices.begin(), {"rebuild_stopped", msg::WithoutAbortLine(plan.error), {}});
  WriteNoticesMember(json, notices);
}

}  // namespace

std::optional<Failure> OpenStandardInput(CFile& file) {
  // The flag is static, so it holds across calls in one run: diff given "-" for both images is
  // refused on the second.
  static bool taken = false;
  if (taken) return Failure{"- is given twice: standard input can be read once.", ""};
  taken = true;
  // Reading a terminal would wait for typed input, so a terminal on standard input is refused.
  if (IsTerminal(CFile::StandardStream::Input))
    return Failure{
        "- names standard input, which is a terminal: pipe the image in, or write ./- for a file "
        "named -.",
        ""};
  std::string error;
  if (!SpoolStandardInput(file, &error)) return Failure{msg::OpenError(kStandardStreamName), error};
  return std::nullopt;
}

std::optional<Failure> OpenImageToView(const std::string& path, CFile& file) {
  std::string error;
  if (IsStandardStream(path)) {
    if (auto failure = OpenStandardInput(file)) return failure;
  } else if (!file.Open(path.c_str(), CFile::modeRead | CFile::shareDenyWrite, &error)) {
    // Shared with other readers: views of one image may run side by side.
    return Failure{msg::OpenError(path), path + ": " + error};
  }
  try {
    const uint64_t length = file.GetLength();
    // An image at least kRebuiltAreaEnd bytes long opens with no failure. A shorter one fails with
    // its length in the message.
    if (length >= kRebuiltAreaEnd) return std::nullopt;
    return Failure{path + " is " + Hex(length) + " bytes long; a ROM image holds at least " +
                       Hex(kRebuiltAreaEnd) + " bytes.",
                   ""};
  } catch (const std::exception& e) {
    return FailureOf(e, path);
  }
}

Failure FailureOf(const std::exception& e, const std::string& path) {
  if (const auto* file = dynamic_cast<const CFileException*>(&e))
    return {file->what(), file->m_strReason.empty() ? "" : file->m_strFileName + ": " + file->m_strReason};
  // Running out of memory is reported against the image being read, not with the exception's own
  // text.
  if (dynamic_cast<const std::bad_alloc*>(&e)) return {"not enough memory to read " + path, ""};
  return {e.what(), ""};
}

int RunInfo(const std::vector<std::string>& args) {
  const Command& command = CommandNamed("info");
  Arguments a;
  if (const auto ended = ReadArguments(command, args, a)) return *ended;
  if (a.positional.size() != 1) return UsageError("info takes exactly one IMAGE", command);
  std::optional<bool> givenFormat;
  if (const auto ended = ReadFormat(command, a, givenFormat)) return *ended;
  const std::string& path = a.positional[0];
  const bool json = a.Has("--json");

  JsonWriter writer(std::cout);
  if (json) BeginJsonReport(writer, JsonWriter::Layout::Lines);
  CFile file;
  std::optional<Failure> failure = OpenImageToView(path, file);
  if (!failure) {
    try {
      ImageFacts facts = ScanImage(file, BootPatch{});
      // The given format replaces the scanned one before planning, so the plan and both views use
      // it.
      if (givenFormat) facts.GiveFormat(*givenFormat);
      const RebuildPlan plan = PlanOwnRebuild(facts, path);
      const std::optional<BootRecord> boot = ReadBootRecord(file, facts.length);
      json ? WriteJson(writer, file, path, facts, plan, boot) : PrintText(file, path, facts, plan, boot);
    } catch (const std::exception& e) {
      failure = FailureOf(e, path);
    }
  }
  if (failure) PrintFailure(*failure);
  if (json) EndJsonReport(writer, failure ? &*failure : nullptr);
  // When standard output could not be written, the run fails even if the image was read without
  // error.
  if (!StandardOutputWritten()) return kExitFailed;
  return failure ? kExitFailed : kExitCompleted;
}

}  // namespace tarn::cli
