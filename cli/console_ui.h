// The transfer's three kinds of message on a terminal: errors on standard
// error, completion on standard output, and the one question answered by a
// flag or at the prompt. What the transfer passes over, and the detail of an
// error, follow on standard error on lines of their own.
#pragma once

#include <string>
#include <vector>

#include "image/transfer.h"

namespace tarn::cli {

// Whether the standard stream is a terminal (on Windows: a console).
bool IsTerminal(CFile::StandardStream which);

enum class ReplaceAnswer { Ask, Yes, No };

// Says on standard error that the run was interrupted, and by what, when a
// console interrupt ends it (Windows: Ctrl+C, Ctrl+Break, the console
// closing, a logoff or shutdown), before CFile's handler removes the
// temporary file and ends the process. Install after
// CFile::RemoveTemporaryOnInterrupt, so that it runs first. On POSIX systems
// a signal ends the run as it ends any program, and this does nothing.
void SayWhenInterrupted();

class ConsoleUi : public TransferUi {
 public:
  // Quiet: notices are held back, and said only if the run does not
  // complete (they may be what explains its failure); errors never are.
  ConsoleUi(ReplaceAnswer answer, bool quiet = false) : m_answer(answer), m_quiet(quiet) {}
  void Error(const std::string& text) override;
  bool Ask(const std::string& text) override;
  void Finish(const std::string& text) override;
  void Reason(const std::string& text) override;
  void Notice(const std::string& text) override;
  void Planned(const std::string& imageName, const ImageFacts& facts, const RebuildPlan& plan) override;
  // Whether Ask would put the question to someone at a terminal.
  bool WouldPrompt() const;
  // The completion line goes to standard error: standard output holds the image.
  void FinishOnStandardError() { m_finishOnStandardError = true; }
  // Says the notices held back when result is not a completed run.
  void End(TransferResult result);

 private:
  ReplaceAnswer m_answer;
  bool m_quiet;
  bool m_finishOnStandardError = false;
  std::vector<std::string> m_heldNotices;
};

}  // namespace tarn::cli
