#include "cli/arguments.h"

namespace tarn::cli {

std::string ParseArguments(const std::vector<std::string>& args, const std::vector<OptionSpec>& specs,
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
    const OptionSpec* spec = nullptr;
    for (const OptionSpec& s : specs)
      if (arg == s.name) spec = &s;
    if (!spec) return "unknown option '" + arg + "'";
    if (out.Has(arg)) return arg + " is given twice";
    if (spec->takesValue && i + 1 >= args.size()) return arg + " needs a value";
    out.options[arg] = spec->takesValue ? args[++i] : "";
  }
  return "";
}

}  // namespace tarn::cli
