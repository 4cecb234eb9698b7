#include "cli/report.h"

#include <cstdint>
#include <cstdio>
#include <iostream>

namespace tarn::cli {

size_t Utf8SequenceAt(const std::string& s, size_t i) {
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
    const size_t n = Utf8SequenceAt(text, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

void PrintFailure(const Failure& f) {
  std::cerr << (f.own ? "tarn-cli: " : "") << Visible(f.message, true) << "\n";
  if (!f.reason.empty()) std::cerr << "tarn-cli: " << Visible(f.reason) << "\n";
  std::cerr << std::flush;
}

void EndJsonReport(JsonWriter& json, const Failure* failure) {
  if (json.Depth() == 0) json.BeginObject();
  json.EndToTop();
  json.Key("error");
  if (!failure) {
    json.Null();
  } else {
    json.BeginObject();
    json.Member("message", failure->message);
    json.Key("reason");
    failure->reason.empty() ? json.Null() : json.String(failure->reason);
    json.End();
  }
  json.End();
}

bool StandardOutputWritten() {
  std::cout.flush();
  const bool written = std::cout.good() && std::fflush(stdout) == 0 && !std::ferror(stdout);
  if (!written) std::cerr << "tarn-cli: cannot write to standard output" << std::endl;
  return written;
}

}  // namespace tarn::cli
