// Text that reaches a terminal or a JSON reader, whatever bytes a path or an
// image holds: control characters shown, JSON always valid UTF-8.
#pragma once

#include <string>
#include <vector>

#include "cli/json_writer.h"

namespace tarn::cli {

// Why a command stopped: its message and, when the system gave one, the
// system's own reason ("in.rom: Permission denied").
struct Failure {
  std::string message;
  std::string reason;
};
// On standard error (ForStandardError): the message, then the reason on a
// line of its own.
void PrintFailure(const Failure& failure);

// Remembers this run's arguments, so that a name given there with a control
// character or a newline in it shows escaped wherever a message quotes it.
void QuoteNamesFrom(const std::vector<std::string>& args);
// text as standard error shows it: the names of QuoteNamesFrom escaped,
// every other control character but the newlines that end its lines too,
// and each line after "tarn-cli: ", save the Windows program's own texts
// (msg::IsProgramText), which stay as they are. Ends in a newline.
std::string ForStandardError(const std::string& text);
// The system's reason for a failure as its line on standard error.
std::string ReasonLine(const std::string& reason);
// The version of the JSON reports' shape, the first member of every one: a
// reader checks it before it trusts a member's meaning.
inline constexpr int kJsonSchema = 1;
// Opens a command's JSON report with its "schema" member.
void BeginJsonReport(JsonWriter& json, JsonWriter::Layout layout = JsonWriter::Layout::Inline);
// Ends a command's JSON report, whatever was open when it stopped, with its
// "error" member: {"message", "reason"}, or null when the command completed.
void EndJsonReport(JsonWriter& json, const Failure* failure);

// text with every control character written as \xNN (a newline too, unless
// keepNewlines), so that no byte of a path or an image can steer a terminal.
std::string Visible(const std::string& text, bool keepNewlines = false);

bool IsUtf8(const std::string& text);
// The length of the UTF-8 sequence at text[i], or 0 when none starts there
// (overlong forms, surrogates and values past U+10FFFF included).
size_t Utf8SequenceAt(const std::string& text, size_t i);

// Flushes standard output; false, with a message on standard error, when
// what was printed could not all be written.
bool StandardOutputWritten();

}  // namespace tarn::cli
