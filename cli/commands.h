// The commands of tarn-cli, as one table: a row gives a command's name, the
// function that runs it, its synopsis and its help, so each is written once
// and --help lists exactly what exists.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "classlib/file.h"
#include "cli/arguments.h"
#include "cli/report.h"

namespace tarn::cli {

// Exit statuses, part of the tool's interface.
inline constexpr int kExitCompleted = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitDeclined = 3;

struct Command {
  const char* name;
  // Takes the arguments after the command's name.
  int (*run)(const std::vector<std::string>& args);
  const char* synopsis;  // the arguments, as in "tarn-cli NAME SYNOPSIS"
  std::string about;     // what it does, before its options in the help
  std::vector<Option> options;
  std::string notes;  // after the options: what else to know, the exit statuses
};

int RunRebuild(const std::vector<std::string>& args);
int RunInfo(const std::vector<std::string>& args);
int RunExtract(const std::vector<std::string>& args);
int RunDiff(const std::vector<std::string>& args);
int RunVersion(const std::vector<std::string>& args);

const std::vector<Command>& Commands();
const Command* FindCommand(const std::string& name);
const Command& CommandNamed(const std::string& name);

// The whole tool's usage: every command's synopsis and what the tool does.
std::string ToolUsage();
// One command's usage line and help.
std::string CommandUsage(const Command& command);

// Opens the image that a read-only command looks at. Why not, when it
// cannot be opened or is too short to be a ROM image.
std::optional<Failure> OpenImageToView(const std::string& path, CFile& file);
// Standard input, spooled into file, as an image a command reads ("-").
// Why not, when it is a terminal, was taken already, or cannot be read.
std::optional<Failure> OpenStandardInput(CFile& file);
// A failed read, or memory that could not be had, while path was looked at.
Failure FailureOf(const std::exception& e, const std::string& path);

// Reads the arguments of command into out. An exit status when the run ends
// here (a usage error, or --help shown); nothing when the command goes on.
std::optional<int> ReadArguments(const Command& command, const std::vector<std::string>& args,
                                 Arguments& out);

// --format old|new: the header format a command uses in place of the version rule.
inline constexpr const char* kFormatOption = "--format";
// --quiet (-q): no notices of what a completed run passed over; errors stay.
inline constexpr const char* kQuietOption = "--quiet";

// Reads --format of a, if given, into newFormat. An exit status when the
// value is neither (a usage error); nothing otherwise.
std::optional<int> ReadFormat(const Command& command, const Arguments& a, std::optional<bool>& newFormat);

// Remembers whether args (up to a --) ask for JSON: a usage error then also
// prints its error object on standard output.
void NoteJsonAsked(const std::vector<std::string>& args);

// Prints "tarn-cli: <problem>" and the line that says where the help is
// (TryHelpLine) to standard error; exit status 2.
int UsageError(const std::string& problem, const Command& command);
// The same for the command line as a whole: "Try 'tarn-cli --help'."
int ToolUsageError(const std::string& problem);
// "Try 'tarn-cli help NAME'.", with its newline.
std::string TryHelpLine(const Command& command);

}  // namespace tarn::cli
