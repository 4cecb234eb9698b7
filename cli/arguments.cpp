#include "cli/arguments.h"

namespace tarn::cli {

bool Arguments::Has(const std::string& option) const {
  for (const auto& [name, value] : given)
    if (name == option) return true;
  return false;
}

const std::string& Arguments::Value(const std::string& option) const {
  for (const auto& [name, value] : given)
    if (name == option) return value;
  static const std::string none;
  return none;
}

std::string ParseArguments(const std::vector<std::string>& args, const std::vector<KnownOption>& known,
                           Arguments& out) {
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // "-" alone names standard input in many tools; here it is just a name.
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      out.positional.push_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    if (arg == "--help" || arg == "-h") {
      out.help = true;
      return "";
    }
    const KnownOption* option = nullptr;
    for (const KnownOption& k : known)
      if (arg == k.name) option = &k;
    if (!option) return "unknown option '" + arg + "'";
    if (!option->repeats && out.Has(arg)) return arg + " is given twice";
    if (option->takesValue && i + 1 >= args.size()) return arg + " needs a value";
    out.given.emplace_back(arg, option->takesValue ? args[++i] : "");
  }
  return "";
}

}  // namespace tarn::cli
