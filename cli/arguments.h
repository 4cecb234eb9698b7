// The command line after a command's name: options from a fixed list, each
// at most once, and the positional arguments; "--" ends the options.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tarn::cli {

struct KnownOption {
  const char* name;
  bool takesValue;
};

struct Arguments {
  std::vector<std::string> positional;
  std::map<std::string, std::string> options;  // a flag's value is empty
  bool help = false;                           // -h or --help: nothing else counts

  bool Has(const std::string& option) const { return options.count(option) != 0; }
  const std::string& Value(const std::string& option) const { return options.at(option); }
};

// Empty when args parse; otherwise the problem, for a usage error.
std::string ParseArguments(const std::vector<std::string>& args, const std::vector<KnownOption>& known,
                           Arguments& out);

}  // namespace tarn::cli
