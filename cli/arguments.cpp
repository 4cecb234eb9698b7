#include "cli/arguments.h"

namespace tarn::cli {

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
    if (out.Has(arg)) return arg + " is given twice";
    if (option->takesValue && i + 1 >= args.size()) return arg + " needs a value";
    out.options[arg] = option->takesValue ? args[++i] : "";
  }
  return "";
}

}  // namespace tarn::cli
