#include "cli/console_ui.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "cli/plan_notices.h"
#include "cli/report.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace tarn::cli {
bool IsTerminal(CFile::StandardStream which) {
  const bool input = which == CFile::StandardStream::Input;
#ifdef _WIN32
  // The NUL device counts as a character device to _isatty; only a console has a mode.
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(input ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE), &mode) != 0;
#else
  return isatty(input ? STDIN_FILENO : STDOUT_FILENO) != 0;
#endif
}

namespace {

bool InputIsATerminal() { return IsTerminal(CFile::StandardStream::Input); }

#ifdef _WIN32
const char* InterruptText(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
      return "tarn-cli: interrupted by Ctrl+C\n";
    case CTRL_BREAK_EVENT:
      return "tarn-cli: interrupted by Ctrl+Break\n";
    case CTRL_CLOSE_EVENT:
      return "tarn-cli: interrupted: the console was closed\n";
    default:
      return "tarn-cli: interrupted: the session is ending\n";
  }
}

// On the handler's own thread: straight to the handle, not through the C
// library, whose locks the main thread may hold.
BOOL WINAPI SayInterrupted(DWORD event) {
  const char* text = InterruptText(event);
  DWORD written = 0;
  WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, DWORD(std::strlen(text)), &written, nullptr);
  return FALSE;  // the next handler removes the temporary file and ends the process
}
#endif

}  // namespace

void SayWhenInterrupted() {
#ifdef _WIN32
  SetConsoleCtrlHandler(SayInterrupted, TRUE);
#endif
}

// A path or record bytes in a message must not steer the terminal.
void ConsoleUi::Error(const std::string& text) { std::cerr << ForStandardError(text) << std::flush; }

void ConsoleUi::Notice(const std::string& text) {
  if (m_quiet) {
    m_heldNotices.push_back(text);
    return;
  }
  std::cerr << ForStandardError(text) << std::flush;
}

void ConsoleUi::End(TransferResult result) {
  if (result == TransferResult::Completed) return;
  for (const std::string& notice : m_heldNotices) std::cerr << ForStandardError(notice);
  std::cerr << std::flush;
}

void ConsoleUi::Reason(const std::string& text) { std::cerr << ReasonLine(text) << std::flush; }

void ConsoleUi::Planned(const std::string& imageName, const ImageFacts& facts, const RebuildPlan& plan) {
  for (const cli::Notice& notice : PlanNotices(imageName, facts, plan)) Notice(notice.message);
}

void ConsoleUi::Finish(const std::string& text) {
  (m_finishOnStandardError ? std::cerr : std::cout) << text << std::endl;
}

bool ConsoleUi::WouldPrompt() const { return m_answer == ReplaceAnswer::Ask && InputIsATerminal(); }

bool ConsoleUi::Ask(const std::string& text) {
  if (m_answer != ReplaceAnswer::Ask) return m_answer == ReplaceAnswer::Yes;
  if (!InputIsATerminal()) {
    // A script that did not say must not lose the file.
    std::cerr << text << "\ntarn-cli: No: standard input is not a terminal (use --yes to replace)."
              << std::endl;
    return false;
  }
  std::cerr << text << " [y/N] " << std::flush;
  std::string reply;
  if (!std::getline(std::cin, reply)) return false;
  return reply == "y" || reply == "Y" || reply == "yes" || reply == "Yes" || reply == "YES";
}

}  // namespace tarn::cli
