// Text that reaches a terminal or a JSON reader, whatever bytes a path or an
// image holds: control characters shown, JSON always valid UTF-8.
#pragma once

#include <string>

#include "cli/json_writer.h"

namespace tarn::cli {

// Why a command stopped: its message and, when the system gave one, the
// system's own reason ("in.rom: Permission denied").
struct Failure {
  std::string message;
  std::string reason;
  bool own = false;  // a message of tarn-cli's own, shown after "tarn-cli: "
};
// On standard error: the message, then the reason on a line of its own.
void PrintFailure(const Failure& failure);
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
