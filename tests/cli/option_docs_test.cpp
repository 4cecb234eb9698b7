// Every option a command declares is written where users look for it: the
// command's synopsis, the manual page and the README. (The bash completion
// is made from the same table; tests/cli/completion_test.sh runs it.)
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "cli/commands.h"

namespace tarn::cli {
namespace {

std::string SourceFile(const std::string& path) {
  std::ifstream in(std::string(TARN_SOURCE_DIR) + "/" + path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// In the manual page's source every hyphen of an option is escaped.
std::string ManPageSpelling(const std::string& option) {
  std::string out;
  for (char c : option) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

TEST(OptionDocs, EveryOptionIsInTheSynopsisManualPageAndReadme) {
  const std::string man = SourceFile("cli/tarn-cli.1.in"), readme = SourceFile("README.md");
  ASSERT_FALSE(man.empty() || readme.empty()) << TARN_SOURCE_DIR;
  for (const Command& command : Commands()) {
    for (const Option& option : command.options) {
      SCOPED_TRACE(std::string(command.name) + " " + option.name);
      EXPECT_NE(std::string(command.synopsis).find(option.name), std::string::npos) << "synopsis";
      EXPECT_NE(man.find(ManPageSpelling(option.name)), std::string::npos) << "manual page";
      EXPECT_NE(readme.find(std::string("`") + option.name), std::string::npos) << "README";
    }
  }
}

}  // namespace
}  // namespace tarn::cli
