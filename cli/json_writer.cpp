/*
 * Writes JSON to a stream one token at a time, keeping a stack of open objects and arrays. Each
 * key or value first calls Separate, which writes the comma and, in a Lines container, a new line
 * indented two spaces for each enclosing Lines container. Key sets m_keyed, so the value that
 * follows gets no separator of its own. End closes the innermost container, writing null for a key
 * left without a value, and writes a new line after the outermost.
 */
#include "cli/json_writer.h"

#include <cstdio>

#include "cli/report.h"

namespace tarn::cli {

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    // A byte that starts no valid UTF-8 sequence is replaced by U+FFFD and skipped alone, so the
    // output stays valid UTF-8.
    const size_t n = Utf8SequenceAt(text, i);
    const auto c = uint8_t(text[i]);
    if (n == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD
      i += 1;
      continue;
    }
    if (c == '"' || c == '\\') {
      out += '\\';
      out += char(c);
    } else if (c < 0x20 || c == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", c);
      out += esc;
    } else {
      out.append(text, i, n);
    }
    i += n;
  }
  return out + "\"";
}

size_t JsonWriter::LinesAround() const {
  size_t lines = 0;
  for (const Open& o : m_open)
    if (o.layout == Layout::Lines) ++lines;
  return lines;
}

void JsonWriter::Indent(size_t lines) { m_out << '\n' << std::string(2 * lines, ' '); }

void JsonWriter::Separate() {
  if (m_keyed) {
    m_keyed = false;
    return;
  }
  if (m_open.empty()) return;
  Open& o = m_open.back();
  if (o.layout == Layout::Lines) {
    // The first member of a container gets no comma; Inline containers separate later members with
    // ", ".
    if (!o.empty) m_out << ',';
    Indent(LinesAround());
  } else if (!o.empty) {
    m_out << ", ";
  }
  o.empty = false;
}

void JsonWriter::Begin(char open, char close, Layout layout) {
  Separate();
  m_out << open;
  m_open.push_back({close, layout});
}

void JsonWriter::BeginObject(Layout layout) { Begin('{', '}', layout); }
void JsonWriter::BeginArray(Layout layout) { Begin('[', ']', layout); }

void JsonWriter::End() {
  if (m_open.empty()) return;
  if (m_keyed) {
    // A value that never came (the run stopped while making it).
    m_out << "null";
    m_keyed = false;
  }
  const Open o = m_open.back();
  // The closing bracket sits one level out from the members; an empty container closes on its own
  // line, as "{}" or "[]".
  if (o.layout == Layout::Lines && !o.empty) Indent(LinesAround() - 1);
  m_open.pop_back();
  m_out << o.close;
  if (m_open.empty()) m_out << '\n';
}

void JsonWriter::EndToTop() {
  while (m_open.size() > 1) End();
  if (m_keyed && !m_open.empty()) {
    m_out << "null";
    m_keyed = false;
  }
}

JsonWriter& JsonWriter::Key(const std::string& name) {
  Separate();
  m_out << JsonString(name) << ": ";
  m_keyed = true;
  return *this;
}

void JsonWriter::Value(const std::string& literal) {
  Separate();
  m_out << literal;
}

void JsonWriter::String(const std::string& text) { Value(JsonString(text)); }
void JsonWriter::Bool(bool value) { Value(value ? "true" : "false"); }
void JsonWriter::Null() { Value("null"); }

void JsonWriter::Member(const std::string& name, const std::string& text) {
  Key(name).String(text);
  // Text that is not valid UTF-8 also gets a name_bytes member with every raw byte in hex. "a\xFF"
  // is written as "a" and U+FFFD, followed by name_bytes "61ff".
  if (IsUtf8(text)) return;
  std::string hex;
  for (unsigned char c : text) {
    char digits[4];
    std::snprintf(digits, sizeof digits, "%02x", c);
    hex += digits;
  }
  Key(name + "_bytes").String(hex);
}

}  // namespace tarn::cli
