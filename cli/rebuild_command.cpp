#include <iostream>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/console_ui.h"
#include "cli/layout_view.h"
#include "cli/report.h"
#include "image/messages.h"
#include "image/transfer.h"

namespace tarn::cli {
namespace {

// The console, and the one error of a dry run (with the system's reason) for its JSON.
class DryRunUi : public TransferUi {
 public:
  explicit DryRunUi(TransferUi& console) : m_console(console) {}
  void Error(const std::string& text) override {
    failure.message = msg::WithoutAbortLine(text);
    m_console.Error(text);
  }
  bool Ask(const std::string& text) override { return m_console.Ask(text); }
  void Finish(const std::string& text) override { m_console.Finish(text); }
  void Reason(const std::string& text) override {
    failure.reason = text;
    m_console.Reason(text);
  }
  void Notice(const std::string& text) override { m_console.Notice(text); }
  Failure failure;

 private:
  TransferUi& m_console;
};

int DryRun(const TransferPaths& paths, const TransferSettings& settings, bool json) {
  CFile input, output, logo, palette, module;
  ConsoleUi console(ReplaceAnswer::No);
  DryRunUi ui(console);
  TransferPreview preview;
  const TransferResult result =
      PreviewTransfer(paths, settings, {input, output, logo, palette, module}, ui, preview);
  const bool completed = result == TransferResult::Completed;
  if (json) {
    JsonWriter writer(std::cout);
    writer.BeginObject();
    writer.Key("rebuild");
    if (completed) {
      WriteRebuildJson(writer, preview.image, preview.plan);
    } else {
      RebuildPlan stopped;
      stopped.error = ui.failure.message;
      WriteRebuildJson(writer, preview.image, stopped);
    }
    EndJsonReport(writer, completed ? nullptr : &ui.failure);
  } else if (completed) {
    PrintImageText(std::cout, paths.inputRom.str(), preview.image);
    std::cout << "\n";
    PrintRebuildText(std::cout, "into " + Visible(paths.outputRom.str()) + " (dry run: nothing written)",
                     preview.image, preview.plan);
  }
  const bool written = StandardOutputWritten();
  return result == TransferResult::Completed && written ? kExitCompleted : kExitFailed;
}

}  // namespace

int RunRebuild(const std::vector<std::string>& args) {
  const Command& command = CommandNamed("rebuild");
  Arguments a;
  if (const auto ended = ReadArguments(command, args,
                                       {{"--logo", true},
                                        {"--palette", true},
                                        {"--module", true},
                                        {"--dram-divisor", true},
                                        {"--yes", false},
                                        {"--no", false},
                                        {"--dry-run", false},
                                        {"--json", false}},
                                       a))
    return *ended;
  if (a.Has("--yes") && a.Has("--no")) return UsageError("--yes and --no exclude each other", command);
  if (a.Has("--json") && !a.Has("--dry-run")) return UsageError("--json needs --dry-run", command);
  if (a.positional.size() != 2)
    return UsageError(a.positional.size() < 2 ? "INPUT and OUTPUT are needed" : "too many arguments",
                      command);

  TransferPaths paths;
  TransferSettings settings;
  paths.inputRom = a.positional[0];
  paths.outputRom = a.positional[1];
  if (a.Has("--logo")) paths.logoFile = a.Value("--logo");
  if (a.Has("--palette")) paths.paletteFile = a.Value("--palette");
  if (a.Has("--module")) paths.moduleFile = a.Value("--module");
  if (a.Has("--dram-divisor")) {
    const std::string& v = a.Value("--dram-divisor");
    if (v.size() != 1 || v[0] < '0' || v[0] > '7')
      return UsageError("--dram-divisor takes a code from 0 to 7, not '" + v + "'", command);
    settings.dramDivisor = uint8_t(v[0] - '0');
    settings.options |= OPT_DRAM_DIVISOR;
  }
  // Either file switches the logo over; the transfer names the one that is missing.
  if (a.Has("--logo") || a.Has("--palette")) settings.options |= OPT_CHANGE_LOGO;
  if (a.Has("--dry-run")) return DryRun(paths, settings, a.Has("--json"));

  const ReplaceAnswer answer = a.Has("--yes")  ? ReplaceAnswer::Yes
                               : a.Has("--no") ? ReplaceAnswer::No
                                               : ReplaceAnswer::Ask;
  CFile input, output, logo, palette, module;
  ConsoleUi ui(answer);
  const TransferResult result = RunTransfer(paths, settings, {input, output, logo, palette, module}, ui);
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

}  // namespace tarn::cli
