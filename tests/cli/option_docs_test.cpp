// Every option a command declares is written where users look for it: the
// command's synopsis, the manual page, the README and the bash completion
// of that command.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>

#include "cli/commands.h"

namespace tarn::cli {
namespace {

std::string SourceFile(const std::string& path) {
  std::ifstream in(std::string(TARN_SOURCE_DIR) + "/" + path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The words the completion offers after "-" for command: its case arm's
// compgen list.
std::string CompletionWords(const std::string& script, const std::string& command) {
  std::istringstream lines(script);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos || line.back() != ')' || line.find('(') != std::string::npos) continue;
    std::istringstream labels(line.substr(first, line.size() - first - 1));
    std::string label;
    bool names = false;
    while (labels >> label) names = names || label == command;
    if (!names) continue;
    const size_t start = script.find("compgen -W '", script.find(line)) + 12;
    return " " + script.substr(start, script.find('\'', start) - start) + " ";
  }
  return "";
}

bool HasWord(const std::string& words, const std::string& word) {
  for (size_t at = words.find(word); at != std::string::npos; at = words.find(word, at + 1)) {
    const char after = at + word.size() < words.size() ? words[at + word.size()] : ' ';
    if (words[at - 1] <= ' ' && after <= ' ') return true;
  }
  return false;
}

// In the manual page's source every hyphen of an option is escaped.
std::string ManPageSpelling(const std::string& option) {
  std::string out;
  for (char c : option) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

TEST(OptionDocs, EveryOptionIsInTheSynopsisManualPageReadmeAndCompletion) {
  const std::string man = SourceFile("cli/tarn-cli.1.in"), readme = SourceFile("README.md"),
                    completion = SourceFile("cli/tarn-cli.bash-completion");
  ASSERT_FALSE(man.empty() || readme.empty() || completion.empty()) << TARN_SOURCE_DIR;
  for (const Command& command : Commands()) {
    if (command.options.empty()) continue;
    const std::string words = CompletionWords(completion, command.name);
    EXPECT_NE(words, "") << "no completion of " << command.name << "'s options";
    for (const Option& option : command.options) {
      SCOPED_TRACE(std::string(command.name) + " " + option.name);
      EXPECT_NE(std::string(command.synopsis).find(option.name), std::string::npos) << "synopsis";
      EXPECT_NE(man.find(ManPageSpelling(option.name)), std::string::npos) << "manual page";
      EXPECT_NE(readme.find(std::string("`") + option.name), std::string::npos) << "README";
      EXPECT_TRUE(HasWord(words, option.name)) << "completion:" << words;
      if (option.shortName) {
        EXPECT_TRUE(HasWord(words, std::string{'-', option.shortName})) << words;
      }
    }
  }
}

}  // namespace
}  // namespace tarn::cli
