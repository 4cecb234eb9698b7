#include "cli/report.h"

#include <cstdint>
#include <cstdio>
#include <iostream>

namespace tarn::cli {
namespace {

// The length of the UTF-8 sequence at s[i], or 0 when none starts there
// (overlong forms, surrogates and values past U+10FFFF included).
size_t SequenceAt(const std::string& s, size_t i) {
  const auto byte = [&](size_t k) -> uint8_t { return i + k < s.size() ? uint8_t(s[i + k]) : uint8_t(0); };
  const uint8_t b0 = byte(0);
  if (b0 < 0x80) return 1;
  auto cont = [&](size_t k) { return (byte(k) & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(1) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    const uint8_t b1 = byte(1);
    if ((b0 == 0xE0 && b1 < 0xA0) || (b0 == 0xED && b1 > 0x9F)) return 0;
    return cont(1) && cont(2) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    const uint8_t b1 = byte(1);
    if ((b0 == 0xF0 && b1 < 0x90) || (b0 == 0xF4 && b1 > 0x8F)) return 0;
    return cont(1) && cont(2) && cont(3) ? 4 : 0;
  }
  return 0;
}

}  // namespace

std::string Visible(const std::string& text, bool keepNewlines) {
  std::string out;
  for (unsigned char c : text) {
    if ((c < 0x20 && !(keepNewlines && c == '\n')) || c == 0x7F) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    } else {
      out += char(c);
    }
  }
  return out;
}

bool IsUtf8(const std::string& text) {
  for (size_t i = 0; i < text.size();) {
    const size_t n = SequenceAt(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const size_t n = SequenceAt(text, i);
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

std::string JsonMember(const std::string& name, const std::string& text) {
  std::string out = "\"" + name + "\": " + JsonString(text);
  if (IsUtf8(text)) return out;
  out += ", \"" + name + "_bytes\": \"";
  for (unsigned char c : text) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02x", c);
    out += hex;
  }
  return out + "\"";
}

bool StandardOutputWritten() {
  std::cout.flush();
  const bool written = std::cout.good() && std::fflush(stdout) == 0 && !std::ferror(stdout);
  if (!written) std::cerr << "tarn-cli: cannot write to standard output" << std::endl;
  return written;
}

}  // namespace tarn::cli
