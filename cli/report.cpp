/*
 * Turns messages, failure reasons and JSON report endings into output a terminal or a JSON reader
 * can take, whatever bytes the names in them hold. Utf8SequenceAt measures one UTF-8 sequence,
 * IsUtf8 walks a whole string with it, and Visible rewrites control bytes as \xNN. QuoteNamesFrom
 * has to run before anything is printed: it fills a static list of argument names that hold
 * control characters, and WithNamesEscaped escapes those names whole, newlines included, before
 * ForStandardError or ReasonLine escape the rest. EndJsonReport closes whatever the writer still
 * holds open and appends the "error" member.
 */
#include "cli/report.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <iostream>

#include "classlib/path.h"
#include "image/messages.h"

namespace tarn::cli {

size_t Utf8SequenceAt(const std::string& s, size_t i) {
  // Reading past the end gives 0, which is never a continuation byte, so a sequence cut short by
  // the end of the string yields 0 instead of reading out of range.
  const auto byte = [&](size_t k) -> uint8_t { return i + k < s.size() ? uint8_t(s[i + k]) : uint8_t(0); };
  const uint8_t b0 = byte(0);
  if (b0 < 0x80) return 1;
  auto cont = [&](size_t k) { return (byte(k) & 0xC0) == 0x80; };
  // 0xC0 and 0xC1 are left to the final return 0, since they could only begin overlong two-byte
  // forms.
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    const uint8_t b1 = byte(1);
    // After E0 the next byte must be at least A0, or the form is overlong; after ED it must be at
    // most 9F, or it encodes a surrogate. For example, ED A0 80 gives 0.
    if ((b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xED && b1 > 0x9F)) return 0;
    return cont(1) && cont(2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    const uint8_t b1 = byte(1);
    // After F0 a byte below 90 would be overlong, and after F4 a byte above 8F would pass
    // U+10FFFF.
    if ((b0 == 0xF0 && b1 < 0x90) || (b0 == 0xF4 && b1 > 0x8F)) return 0;
    return cont(1) && cont(2) && cont(3) ? 4 : 0;
  }
  // Continuation bytes 80–BF and lead bytes F5–FF start no sequence.
  return 0;
}

std::string Visible(const std::string& text, bool keepNewlines) {
  std::string out;
  for (unsigned char c : text) {
    // Only bytes below 0x20 and DEL are escaped; bytes from 0x80 up pass through unchanged, so
    // UTF-8 text stays readable. A tab becomes "\x09".
    if ((c < 0x20 && !(keepNewlines && c == '\n')) || c == 0x7F) {
      char esc[8];
      // The 8-byte buffer holds the four characters of "\xNN" and the terminator.
      std::snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    } else {
      out += char(c);
    }
  }
  return out;
}

bool IsUtf8(const std::string& text) {
  // An empty string passes, because the loop never runs.
  for (size_t i = 0; i < text.size();) {
    const size_t n = Utf8SequenceAt(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

namespace {

// The arguments that hold a control character, and the parts of them that
// messages quote on their own (the FILE of OFFSET=FILE, a path's folder),
// longest first, so that a name is escaped whole before a part of it.
std::vector<std::string>& QuotedNames() {
  static std::vector<std::string> names;
  return names;
}

// True when Visible changes anything, that is, when text holds a byte below 0x20 (the newline
// included, since keepNewlines is false) or DEL.
bool HasControlCharacter(const std::string& text) { return Visible(text) != text; }

// text with each quoted name in it escaped, newlines included.
std::string WithNamesEscaped(const std::string& text) {
  std::string out;
  // At each position the first listed name that matches wins. Because the list is sorted longest
  // first, that is the longest match: with the names "a\nb/c" and "a\nb", the text "open a\nb/c"
  // has its whole path escaped.
  for (size_t i = 0; i < text.size();) {
    const std::string* found = nullptr;
    for (const std::string& name : QuotedNames())
      if (text.compare(i, name.size(), name) == 0) {
        found = &name;
        break;
      }
    if (found) {
      // Visible is called without keepNewlines, so a newline inside the name is escaped and cannot
      // split the message into lines that ForStandardError later prefixes.
      out += Visible(*found);
      i += found->size();
    } else {
      out += text[i++];
    }
  }
  return out;
}

}  // namespace

void QuoteNamesFrom(const std::vector<std::string>& args) {
  std::vector<std::string>& names = QuotedNames();
  for (const std::string& arg : args) {
    // Without '=', find returns npos, and npos + 1 wraps to 0, so afterEquals is the whole
    // argument.
    const std::string afterEquals = arg.substr(arg.find('=') + 1);
    for (const std::string& name :
         {arg, afterEquals, FolderName(FolderOf(arg)), FolderName(FolderOf(afterEquals))})
      if (HasControlCharacter(name)) names.push_back(name);
  }
  // Longest first, so that a name containing a shorter listed name is matched before that shorter
  // part.
  std::sort(names.begin(), names.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

std::string ForStandardError(const std::string& text) {
  // Program texts are escaped but neither split nor prefixed; only a final newline is added.
  if (msg::IsProgramText(text)) return Visible(WithNamesEscaped(text), true) + "\n";
  std::string out;
  const std::string shown = Visible(WithNamesEscaped(msg::WithoutAbortLine(text)), true);
  // The `<=` makes text without a newline still give one line. "a\nb" gives "tarn-cli:
  // a\ntarn-cli: b\n", a trailing newline gives a last empty "tarn-cli: " line, and empty text
  // gives "tarn-cli: \n".
  for (size_t start = 0; start <= shown.size();) {
    const size_t end = std::min(shown.find('\n', start), shown.size());
    out += "tarn-cli: " + shown.substr(start, end - start) + "\n";
    start = end + 1;
  }
  return out;
}

std::string ReasonLine(const std::string& reason) {
  // The reason's newlines are escaped as well, so it always fills exactly one line.
  return "tarn-cli: " + Visible(WithNamesEscaped(reason)) + "\n";
}

void PrintFailure(const Failure& f) {
  std::cerr << ForStandardError(f.message);
  if (!f.reason.empty()) std::cerr << ReasonLine(f.reason);
  std::cerr << std::flush;
}

void BeginJsonReport(JsonWriter& json, JsonWriter::Layout layout) {
  json.BeginObject(layout);
  json.Member("schema", kJsonSchema);
}

void EndJsonReport(JsonWriter& json, const Failure* failure) {
  // When nothing has been opened yet, the report is begun here, so the "schema" member still comes
  // first.
  if (json.Depth() == 0) BeginJsonReport(json);
  json.EndToTop();
  json.Key("error");
  if (!failure) {
    json.Null();
  } else {
    json.BeginObject();
    json.Member("message", failure->message);
    json.Key("reason");
    // An empty reason is written as null rather than "".
    failure->reason.empty() ? json.Null() : json.String(failure->reason);
    json.End();
  }
  json.End();
}

bool StandardOutputWritten() {
  std::cout.flush();
  // Both the C++ stream and the C stdio buffer are flushed and checked, since either one can hold
  // unwritten bytes or an error flag.
  const bool written = std::cout.good() && std::fflush(stdout) == 0 && !std::ferror(stdout);
  if (!written) std::cerr << "tarn-cli: cannot write to standard output" << std::endl;
  return written;
}

}  // namespace tarn::cli
