// The transfer's three kinds of message on a terminal: errors on standard
// error, completion on standard output, and the one question answered by a
// flag or at the prompt. What the transfer passes over, and the detail of an
// error, follow on standard error on lines of their own.
#pragma once

#include "image/transfer.h"

namespace tarn::cli {

enum class ReplaceAnswer { Ask, Yes, No };

class ConsoleUi : public TransferUi {
 public:
  explicit ConsoleUi(ReplaceAnswer answer) : m_answer(answer) {}
  void Error(const std::string& text) override;
  bool Ask(const std::string& text) override;
  void Finish(const std::string& text) override;
  void Reason(const std::string& text) override;
  void Notice(const std::string& text) override;
  void Planned(const std::string& imageName, const ImageFacts& facts, const RebuildPlan& plan) override;
  // Whether Ask would put the question to someone at a terminal.
  bool WouldPrompt() const;

 private:
  ReplaceAnswer m_answer;
};

}  // namespace tarn::cli
