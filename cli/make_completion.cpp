// tarn-make-completion FILE: writes tarn-cli's bash completion into FILE,
// made from the table of commands and options, so that the completion offers
// exactly what the parser takes. The build runs it; the package ships FILE.
#include <cctype>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "cli/commands.h"

namespace tarn::cli {
namespace {

// Joins words with separator between them.
std::string Join(const std::vector<std::string>& words, const std::string& separator) {
  std::string out;
  for (const std::string& word : words) out += (out.empty() ? "" : separator) + word;
  return out;
}

bool IsOffsetAndFile(const Option& option) { return option.TakesValue() && std::strchr(option.value, '='); }

std::string FilesAction(const ValueCompletion& completes) {
  return *completes.text ? std::string("_filedir ") + completes.text : "_filedir";
}

// What the completion does with the value of option: a bash command list.
std::string ValueAction(const Option& option) {
  // OFFSET=FILE: there is nothing to offer for an offset (info shows them);
  // the file after '=' is completed further on.
  if (IsOffsetAndFile(option)) return "return";
  switch (option.completes.kind) {
    case ValueCompletion::kFiles:
      return FilesAction(option.completes) + "\nreturn";
    case ValueCompletion::kWords:
      return std::string("COMPREPLY=($(compgen -W '") + option.completes.text + "' -- \"$cur\"))\nreturn";
    case ValueCompletion::kNothing:
      break;
  }
  return "return";
}

// Every option that takes a value, in any command, once each, in table order.
std::vector<std::string> ValueOptions() {
  std::vector<std::string> names;
  std::set<std::string> seen;
  for (const Command& command : Commands())
    for (const Option& option : command.options)
      if (option.TakesValue() && seen.insert(option.name).second) names.push_back(option.name);
  return names;
}

std::vector<std::string> CommandNames(bool withOptionLike) {
  std::vector<std::string> names;
  for (const Command& command : Commands())
    if (withOptionLike || command.name[0] != '-') names.push_back(command.name);
  return names;
}

// The arguments before the first '[' of the synopsis: "IMAGE DIR".
std::vector<std::string> Operands(const Command& command) {
  std::istringstream words(command.synopsis);
  std::vector<std::string> operands;
  std::string word;
  while (words >> word && word[0] != '[') operands.push_back(word);
  return operands;
}

// Case arms keyed by "COMMAND OPTION" (or "COMMAND N" for the Nth operand),
// one per action, the patterns in table order.
class Arms {
 public:
  void Add(const std::string& key, const std::string& action) {
    if (!patterns_.count(action)) order_.push_back(action);
    patterns_[action].push_back("\"" + key + "\"");
  }
  // An action of several lines (separated by '\n') keeps the arm's indentation.
  std::string Text(const std::string& indent) const {
    std::string out;
    for (const std::string& action : order_) {
      out += indent + Join(patterns_.at(action), " | ") + ")\n";
      std::istringstream lines(action);
      for (std::string line; std::getline(lines, line);) out += indent + "  " + line + "\n";
      out += indent + "  ;;\n";
    }
    return out;
  }

 private:
  std::vector<std::string> order_;
  std::map<std::string, std::vector<std::string>> patterns_;
};

std::string ValueArms() {
  Arms arms;
  for (const Command& command : Commands())
    for (const Option& option : command.options)
      if (option.TakesValue()) arms.Add(std::string(command.name) + " " + option.name, ValueAction(option));
  return arms.Text("    ");
}

// A FILE after OFFSET=, for each option that takes one: with '=' in the
// word when '=' breaks no words, as words of their own otherwise.
std::string OffsetFileArms() {
  std::string joined, splitArms;
  for (const Command& command : Commands())
    for (const Option& option : command.options) {
      if (!IsOffsetAndFile(option)) continue;
      joined += std::string("      ") + option.name + ")\n        local offset=${cur%%=*}\n" +
                "        cur=${cur#*=}\n        " + FilesAction(option.completes) +
                "\n        COMPREPLY=(\"${COMPREPLY[@]/#/$offset=}\")\n        return\n        ;;\n";
      // --replace OFFSET = FILE, and --replace = OFFSET = FILE.
      splitArms += std::string("    [[ $cword -ge 3 && ${words[cword - 3]} == ") + option.name + " ]] && " +
                   FilesAction(option.completes) + "\n";
      splitArms += std::string("    [[ $cword -ge 5 && ${words[cword - 3]} == = && ${words[cword - 4]} == ") +
                   option.name + " ]] && " + FilesAction(option.completes) + "\n";
    }
  return "  if [[ $cur == *=* ]]; then\n    case $prev in\n" + joined + "    esac\n  fi\n" +
         "  if [[ $prev == = ]]; then\n" + splitArms + "    return\n  fi\n";
}

std::string OptionArms() {
  std::string out;
  for (const Command& command : Commands()) {
    std::vector<std::string> words;
    for (const Option& option : command.options) {
      words.push_back(option.name);
      if (option.shortName) words.push_back(std::string{'-', option.shortName});
    }
    words.push_back("--help");
    out += std::string("      ") + command.name + ")\n        COMPREPLY=($(compgen -W '" + Join(words, " ") +
           "' -- \"$cur\"))\n        ;;\n";
  }
  return out;
}

// An operand named DIR is a folder; every other one a file.
std::string OperandArms() {
  Arms arms;
  for (const Command& command : Commands()) {
    const std::vector<std::string> operands = Operands(command);
    for (size_t i = 0; i < operands.size(); ++i)
      if (operands[i] == "DIR") arms.Add(std::string(command.name) + " " + std::to_string(i), "_filedir -d");
  }
  return arms.Text("    ") + "    *)\n      _filedir\n      ;;\n";
}

std::string BashCompletion() {
  const std::string valueOptions = Join(ValueOptions(), " | ");
  return "# bash completion for tarn-cli                             -*- shell-script -*-\n"
         "# Made by tarn-make-completion from tarn-cli's table of commands and options.\n"
         "\n"
         "_tarn_cli() {\n"
         "  local cur prev words cword\n"
         "  _init_completion || return\n"
         "\n"
         "  if [[ $cword -eq 1 ]]; then\n"
         "    COMPREPLY=($(compgen -W '" +
         Join(CommandNames(true), " ") +
         " help --help' -- \"$cur\"))\n"
         "    return\n"
         "  fi\n"
         "\n"
         "  local command=${words[1]}\n"
         "  if [[ $command == help ]]; then\n"
         "    [[ $cword -eq 2 ]] && COMPREPLY=($(compgen -W '" +
         Join(CommandNames(false), " ") +
         "' -- \"$cur\"))\n"
         "    return\n"
         "  fi\n"
         "\n"
         "  # OPTION=VALUE: '=' breaks words, so the option is two words back.\n"
         "  if [[ $prev == = && $cword -ge 3 ]]; then\n"
         "    case ${words[cword - 2]} in\n"
         "      " +
         valueOptions +
         ") prev=${words[cword - 2]} ;;\n"
         "    esac\n"
         "  fi\n" +
         OffsetFileArms() + "  case \"$command $prev\" in\n" + ValueArms() +
         "  esac\n"
         "\n"
         "  if [[ $cur == -* ]]; then\n"
         "    case $command in\n" +
         OptionArms() +
         "    esac\n"
         "    return\n"
         "  fi\n"
         "\n"
         "  # Which operand this is: values of options are none.\n"
         "  local i operands=0\n"
         "  for ((i = 2; i < cword; i++)); do\n"
         "    case ${words[i]} in\n"
         "      " +
         valueOptions +
         ")\n"
         "        [[ ${words[i + 1]} == = ]] && ((i++))\n"
         "        ((i++))\n"
         "        ;;\n"
         "      =) ((i++)) ;; # the FILE of OFFSET=FILE, split at its '='\n"
         "      -*) ;;\n"
         "      *) ((operands++)) ;;\n"
         "    esac\n"
         "  done\n"
         "  case \"$command $operands\" in\n" +
         OperandArms() +
         "  esac\n"
         "} &&\n"
         "  complete -F _tarn_cli tarn-cli\n";
}

}  // namespace
}  // namespace tarn::cli

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: tarn-make-completion FILE\n";
    return 2;
  }
  std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
  out << tarn::cli::BashCompletion();
  out.close();
  if (!out) {
    std::cerr << "tarn-make-completion: cannot write " << argv[1] << "\n";
    return 1;
  }
  return 0;
}
