#include <cstdint>
#include <deque>
#include <iostream>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/console_ui.h"
#include "cli/layout_view.h"
#include "cli/plan_notices.h"
#include "cli/report.h"
#include "image/digest.h"
#include "image/messages.h"
#include "image/standard_streams.h"
#include "image/transfer.h"

namespace tarn::cli {
namespace {

// The console, and what a JSON report needs of the run: its one error (with
// the system's reason), its notices, its plan, and whether the output is
// kept. In a dry run the question is answered as the real run would have it
// answered, without asking: at a terminal the answer is not known, and the
// run goes on as after Yes.
class ReportingUi : public TransferUi {
 public:
  ReportingUi(ConsoleUi& console, bool dryRun) : m_console(console), m_dryRun(dryRun) {}
  void Error(const std::string& text) override {
    failure.message = msg::WithoutAbortLine(text);
    m_console.Error(text);
  }
  bool Ask(const std::string& text) override {
    outputExists = true;
    if (!m_dryRun) {
      declined = !m_console.Ask(text);
      return !declined;
    }
    wouldAsk = m_console.WouldPrompt();
    declined = !wouldAsk && !m_console.Ask(text);
    return !declined;
  }
  void Finish(const std::string& text) override { m_console.Finish(text); }
  void Reason(const std::string& text) override {
    failure.reason = text;
    m_console.Reason(text);
  }
  void Notice(const std::string& text) override {
    // The one that follows the No says why the output is kept.
    if (declined && keptNotice.empty()) keptNotice = text;
    notices.push_back({"run", msg::WithoutAbortLine(text), {}});
    m_console.Notice(text);
  }
  void Planned(const std::string& imageName, const ImageFacts& facts, const RebuildPlan& made) override {
    for (cli::Notice& notice : PlanNotices(imageName, facts, made)) notices.push_back(std::move(notice));
    plan = made;
    planned = true;
    m_console.Planned(imageName, facts, made);
  }
  Failure failure;
  std::vector<cli::Notice> notices;
  RebuildPlan plan;
  bool planned = false;    // the run got as far as a plan
  std::string keptNotice;  // why the run keeps the output
  bool outputExists = false, wouldAsk = false, declined = false;

 private:
  ConsoleUi& m_console;
  bool m_dryRun;
};

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// OFFSET as info shows it (0x1CB10), or in decimal. A number with a leading
// zero is refused: extract's file names (00031000-IMG.rle) read as hex, and
// a copied "00031000" would otherwise be taken as decimal 31000. Empty, or
// the problem for a usage error.
std::string ReadOffset(const std::string& option, const std::string& text, uint64_t& out) {
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const std::string digits = hex ? text.substr(2) : text;
  const std::string expected = option + " takes an offset such as 0x1CB10 or 117520, not '" + text + "'";
  if (digits.empty()) return expected;
  bool allHex = true;
  for (char c : digits) allHex = allHex && IsHexDigit(c);
  if (!hex && digits.size() > 1 && digits[0] == '0' && allHex)
    return option + " " + text + " is ambiguous with its leading zero: write 0x" + text + " for hex";
  const uint64_t base = hex ? 16 : 10;
  out = 0;
  for (char c : digits) {
    if (!IsHexDigit(c) || (!hex && (c < '0' || c > '9'))) return expected;
    const uint64_t d = c <= '9' ? uint64_t(c - '0') : uint64_t((c | 0x20) - 'a' + 10);
    if (out > (UINT64_MAX - d) / base) return expected;
    out = out * base + d;
  }
  return "";
}

// The supplied files and edits of the command line, in the order given, each
// file with a slot of its own.
struct Request {
  TransferRequest transfer;
  CFile input, output;
  std::deque<CFile> slots;

  void Supply(AskKind kind, const std::string& path, uint64_t offset = 0) {
    slots.emplace_back();
    transfer.asked.push_back({kind, path, offset, 0, &slots.back()});
  }
};

// Fills request from a; empty, or the problem for a usage error.
std::string ReadRequest(const Arguments& a, Request& request) {
  TransferRequest& t = request.transfer;
  t.inputRom = a.positional[0];
  t.outputRom = a.positional[1];
  t.input = &request.input;
  t.output = &request.output;
  for (const auto& [option, value] : a.given) {
    if (option == "--module") request.Supply(AskKind::InsertModule, value);
    if (option != "--remove" && option != "--replace") continue;
    const size_t equals = option == "--replace" ? value.find('=') : std::string::npos;
    if (option == "--replace" && (equals == std::string::npos || equals + 1 == value.size()))
      return "--replace takes OFFSET=FILE, not '" + value + "'";
    const std::string offsetText = value.substr(0, equals);
    uint64_t offset = 0;
    const std::string problem = ReadOffset(option, offsetText, offset);
    if (!problem.empty()) return problem;
    if (option == "--remove")
      t.asked.push_back({AskKind::RemoveRecord, "", offset});
    else
      request.Supply(AskKind::ReplaceRecord, value.substr(equals + 1), offset);
  }
  // Either file switches the logo over; the transfer names the one that is missing.
  if (a.Has("--logo") || a.Has("--palette")) {
    request.Supply(AskKind::SupplyLogo, a.Value("--logo"));
    request.Supply(AskKind::SupplyPalette, a.Value("--palette"));
  }
  if (a.Has("--dram-divisor")) {
    const std::string& v = a.Value("--dram-divisor");
    if (v.size() != 1 || v[0] < '0' || v[0] > '7')
      return "--dram-divisor takes a code from 0 to 7, not '" + v + "'";
    t.asked.push_back({AskKind::SetDivisor, "", 0, uint8_t(v[0] - '0')});
  }
  return EditListProblem(EditsOf(t.asked));
}

int ExitStatusOf(TransferResult result, const Command& command) {
  // The request contradicted itself: a usage error, shown as the others are.
  if (result == TransferResult::Contradicts) std::cerr << TryHelpLine(command);
  // A completion line that could not be written is not a completion the user saw.
  if (!StandardOutputWritten()) return kExitFailed;
  switch (result) {
    case TransferResult::Completed:
      return kExitCompleted;
    case TransferResult::Declined:
      return kExitDeclined;
    case TransferResult::Contradicts:
      return kExitUsage;
    case TransferResult::Failed:
      break;
  }
  return kExitFailed;
}

// Standard input that could not be spooled stops the run before the transfer.
int StandardInputFailed(const Failure& failure, bool json) {
  PrintFailure(failure);
  if (json) {
    JsonWriter writer(std::cout);
    BeginJsonReport(writer);
    writer.Key("rebuild").Null();
    EndJsonReport(writer, &failure);
  }
  StandardOutputWritten();
  return kExitFailed;
}

// The output's length and SHA-256, read back from where the run placed it.
void WriteOutputObject(JsonWriter& json, const std::string& path) {
  json.BeginObject();
  json.Member("path", path);
  CFile file;
  std::optional<uint64_t> length;
  std::optional<std::string> sha256;
  try {
    if (file.Open(path.c_str(), CFile::modeRead | CFile::shareDenyWrite)) {
      length = file.GetLength();
      sha256 = HexOf(DigestOfFile(file));
    }
  } catch (const std::exception&) {
    // Written and placed, but not read back: the digest stays unknown.
  }
  json.Member("length", length);
  json.Member("sha256", sha256);
  json.End();
}

// {"schema", "rebuild", "notices", "output_kept", then for a real run
// "written" and "output", "error"}.
void WriteRunJson(const ReportingUi& ui, TransferResult result, bool dryRun, const std::string& outputPath) {
  JsonWriter json(std::cout);
  BeginJsonReport(json);
  json.Key("rebuild");
  // A run that stopped before it had a plan has none to show: "error" says why.
  if (ui.planned && (ui.plan.Completes() || ui.plan.tooLarge))
    WriteRebuildJson(json, ui.plan);
  else
    json.Null();
  WriteNoticesMember(json, ui.notices);
  // Why the output is (or would be) left as it is; null when it is written.
  json.Key("output_kept");
  ui.declined ? json.String(ui.keptNotice) : json.Null();
  if (!dryRun) {
    const bool written = result == TransferResult::Completed;
    json.Member("written", written);
    json.Key("output");
    written ? WriteOutputObject(json, outputPath) : json.Null();
  }
  const Failure* failure = &ui.failure;
  if (result == TransferResult::Completed) failure = nullptr;
  const Failure kept{ui.keptNotice, ""};
  if (result == TransferResult::Declined && ui.failure.message.empty()) failure = &kept;
  EndJsonReport(json, failure);
}

int DryRun(const TransferRequest& request, ReplaceAnswer answer, bool quiet, bool json,
           const Command& command) {
  ConsoleUi console(answer, quiet);
  ReportingUi ui(console, true);
  TransferPreview preview;
  const TransferResult result = PreviewTransfer(request, ui, preview);
  console.End(result);
  if (json) {
    WriteRunJson(ui, result, true, request.outputRom.str());
    return ExitStatusOf(result, command);
  }
  // The plan is shown whole even where a real run would keep the output: the
  // result is still the real run's, which stops at the question. A plan that
  // does not fit is shown as far as it got.
  const bool wholePlan = ui.failure.message.empty() && result != TransferResult::Failed;
  if (wholePlan || preview.plan.tooLarge) {
    PrintImageText(std::cout, request.inputRom.str(), preview.image);
    if (ui.outputExists)
      std::cout << "Output    " << Visible(request.outputRom.str()) << " exists; a real run "
                << (ui.declined   ? "keeps it: the answer to the question would be No"
                    : ui.wouldAsk ? "asks at the terminal before it replaces it"
                                  : "replaces it")
                << "\n";
    std::cout << "\n";
    PrintRebuildText(std::cout, "into " + Visible(request.outputRom.str()) + " (dry run: nothing written)",
                     preview.image, preview.plan);
  }
  return ExitStatusOf(result, command);
}

int RealRun(const TransferRequest& request, ReplaceAnswer answer, bool quiet, bool json,
            const Command& command) {
  ConsoleUi console(answer, quiet);
  // Standard output holds the image, or the JSON report.
  if (request.outputToStandardOutput || json) console.FinishOnStandardError();
  ReportingUi ui(console, false);
  const TransferResult result = RunTransfer(request, ui);
  console.End(result);
  if (json) WriteRunJson(ui, result, false, request.outputRom.str());
  return ExitStatusOf(result, command);
}

}  // namespace

int RunRebuild(const std::vector<std::string>& args) {
  const Command& command = CommandNamed("rebuild");
  Arguments a;
  if (const auto ended = ReadArguments(command, args, a)) return *ended;
  if (a.Has("--yes") && a.Has("--no")) return UsageError("--yes and --no exclude each other", command);
  if (a.positional.size() != 2)
    return UsageError(a.positional.size() < 2 ? "INPUT and OUTPUT are needed" : "too many arguments",
                      command);

  Request request;
  const std::string problem = ReadRequest(a, request);
  if (!problem.empty()) return UsageError(problem, command);
  if (const auto ended = ReadFormat(command, a, request.transfer.settings.newFormat)) return *ended;
  // Its inputs are only read: runs that share them may go on side by side.
  request.transfer.settings.shareInputs = true;
  // A script must not read "complete" for a request that was not carried out.
  request.transfer.settings.refuseUnmetRequests = true;
  request.transfer.settings.checkFreeSpace = true;

  const ReplaceAnswer answer = a.Has("--yes")  ? ReplaceAnswer::Yes
                               : a.Has("--no") ? ReplaceAnswer::No
                                               : ReplaceAnswer::Ask;
  const bool quiet = a.Has(kQuietOption), dryRun = a.Has("--dry-run"), json = a.Has("--json");
  TransferRequest& t = request.transfer;
  t.outputToStandardOutput = IsStandardStream(t.outputRom.str());
  // The image and its report cannot share standard output.
  if (t.outputToStandardOutput && !dryRun && json)
    return UsageError("--json prints to standard output, which OUTPUT - takes for the image", command);
  // An image is no text to show: a terminal would be sent its bytes.
  if (t.outputToStandardOutput && !dryRun && IsTerminal(CFile::StandardStream::Output))
    return UsageError("standard output is a terminal: redirect it, or write ./- for a file named -", command);
  if (IsStandardStream(t.inputRom.str())) {
    if (const std::optional<Failure> failure = OpenStandardInput(request.input))
      return StandardInputFailed(*failure, json);
    t.inputOpened = true;
  }
  if (dryRun) return DryRun(t, answer, quiet, json, command);
  return RealRun(t, answer, quiet, json, command);
}

}  // namespace tarn::cli
