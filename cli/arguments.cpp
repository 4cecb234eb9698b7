/*
 * Parses a command's arguments left to right against its option list, recording each option under
 * its long name with its value and collecting everything else as positional arguments. Parsing
 * stops at the first problem and returns its text, or at -h or --help.
 */
#include "cli/arguments.h"

namespace tarn::cli {
namespace {

const Option* FindOption(const std::string& name, const std::vector<Option>& known) {
  for (const Option& k : known)
    if (name == k.name || (k.shortName && name == std::string{'-', k.shortName})) return &k;
  return nullptr;
}

}  // namespace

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

std::string ParseArguments(const std::vector<std::string>& args, const std::vector<Option>& known,
                           Arguments& out) {
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // "-" alone names a standard stream: an argument, not an option.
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
    // "--name=value" carries its value; a short option never does.
    const size_t equals = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
    const bool attached = equals != std::string::npos;
    const std::string name = arg.substr(0, equals);
    const Option* option = FindOption(name, known);
    if (!option) return "unknown option '" + name + "'";
    if (attached && !option->TakesValue()) return name + " takes no value";
    // Checked by long name, so "-q" after "--quiet" counts as given twice.
    if (!option->repeats && out.Has(option->name)) return name + " is given twice";
    if (option->TakesValue() && !attached && i + 1 >= args.size()) return name + " needs a value";
    // A separate value is the next argument whatever it looks like: "--logo --yes" takes "--yes"
    // as the file.
    std::string value = !option->TakesValue() ? "" : attached ? arg.substr(equals + 1) : args[++i];
    if (option->TakesValue() && attached && value.empty()) return name + " needs a value after '='";
    out.given.emplace_back(option->name, std::move(value));
  }
  return "";
}

}  // namespace tarn::cli
