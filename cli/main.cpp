// tarn-cli: the ROM image transfer for scripts and CI, and read-only views of an image.
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "classlib/file.h"
#include "classlib/standard_streams.h"
#include "cli/commands.h"
#include "cli/console_ui.h"
#include "cli/report.h"

int main(int argc, char** argv) {
  using namespace tarn::cli;
  // Before anything opens a file: a closed stream's descriptor must not
  // become the new image's, with this run's messages written into it.
  if (!OpenClosedStandardStreams()) {
    std::cerr << "tarn-cli: a standard stream is closed and the null device cannot be opened in its place\n";
    return kExitFailed;
  }
#ifdef SIGXFSZ
  // Past a file-size limit a write must fail with an error the transfer
  // reports and cleans up after, not end the process with the new image
  // half-written beside the output.
  std::signal(SIGXFSZ, SIG_IGN);
#endif
#ifdef SIGPIPE
  // A reader that went away makes the write of a message fail, which the
  // exit status reports; the transfer itself still ends as it should.
  std::signal(SIGPIPE, SIG_IGN);
#endif
  // Ended from outside, the run still leaves no temporary file behind.
  CFile::RemoveTemporaryOnInterrupt();
  SayWhenInterrupted();
  std::vector<std::string> args(argv + 1, argv + argc);
  QuoteNamesFrom(args);
  // "tarn-cli --json" and an unknown command with --json still get their error object.
  NoteJsonAsked(args);
  if (args.empty()) return ToolUsageError("no command given");
  const std::string name = args.front();
  args.erase(args.begin());
  if (name == "help" && args.size() == 1) {
    // "help COMMAND" is COMMAND --help.
    if (const Command* command = FindCommand(args.front())) return command->run({"--help"});
    return ToolUsageError("unknown command '" + Visible(args.front()) + "'");
  }
  if (name == "help" && args.size() > 1) return ToolUsageError("help takes at most one COMMAND");
  if (name == "--help" || name == "-h" || name == "help") {
    std::cout << ToolUsage();
    return StandardOutputWritten() ? kExitCompleted : kExitFailed;
  }
  if (const Command* command = FindCommand(name)) return command->run(args);
  return ToolUsageError("unknown command '" + Visible(name) + "'");
}
