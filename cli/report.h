// Text that reaches a terminal or a JSON reader, whatever bytes a path or an
// image holds: control characters shown, JSON always valid UTF-8.
#pragma once

#include <string>

namespace tarn::cli {

// text with every control character written as \xNN (a newline too, unless
// keepNewlines), so that no byte of a path or an image can steer a terminal.
std::string Visible(const std::string& text, bool keepNewlines = false);

bool IsUtf8(const std::string& text);
// A JSON string literal of text: bytes that are not UTF-8 become U+FFFD.
std::string JsonString(const std::string& text);
// "name": "text", followed by "name_bytes": "<hex>" when text is not UTF-8.
std::string JsonMember(const std::string& name, const std::string& text);

// Flushes standard output; false, with a message on standard error, when
// what was printed could not all be written.
bool StandardOutputWritten();

}  // namespace tarn::cli
