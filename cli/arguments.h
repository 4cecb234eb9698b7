// The command line after a command's name: options from a fixed list, each
// at most once unless it is one that repeats, and the positional arguments.
// A value follows its option as the next argument or after '=' in the same
// one (--module=m.rle); "--" ends the options, and "-" alone is an argument.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tarn::cli {

// What the bash completion offers for an option's value.
struct ValueCompletion {
  enum Kind { kNothing, kFiles, kWords };
  Kind kind = kNothing;
  // kFiles: the file name ending offered first ("rle"; "" for any file);
  // kWords: the words, separated by spaces. A value "OFFSET=FILE" is
  // completed after its '='.
  const char* text = "";
};

// One option of a command, declared once: the parser, the command's help,
// the bash completion and the checks of the manual page and README all read it.
struct Option {
  const char* name;   // "--logo"
  const char* value;  // the value's name in the help ("FILE"); nullptr for a flag
  const char* help;   // its help, lines separated by '\n', without the indentation
  bool repeats = false;
  char shortName = '\0';  // 'q' for "-q"; none when '\0'
  ValueCompletion completes = {};
  bool TakesValue() const { return value != nullptr; }
};

struct Arguments {
  std::vector<std::string> positional;
  // Every option given, by its long name, in the order given; a flag's value is empty.
  std::vector<std::pair<std::string, std::string>> given;
  bool help = false;  // -h or --help: nothing else counts

  bool Has(const std::string& option) const;
  // The value of an option given once.
  const std::string& Value(const std::string& option) const;
};

// Empty when args parse; otherwise the problem, for a usage error.
std::string ParseArguments(const std::vector<std::string>& args, const std::vector<Option>& known,
                           Arguments& out);

}  // namespace tarn::cli
