/*
 * Checks the exact text the writer produces, byte for byte. Objects and arrays opened with
 * Layout::Lines put each element on its own line, indented two spaces per level. Other containers
 * stay on one line with ", " between entries. Strings that are not valid UTF-8 are written with
 * replacement characters and paired with a hex copy of their raw bytes. A run cut short can still
 * be closed into one well-formed object.
 */
#include "cli/json_writer.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tarn::cli {
namespace {

using Layout = JsonWriter::Layout;

TEST(JsonWriter, PlacesCommasAndLinesAsTheReportsDo) {
  std::ostringstream out;
  JsonWriter json(out);
  json.BeginObject(Layout::Lines);
  // The uint64_t 0x40000 is written in decimal, 262144.
  json.Member("length", uint64_t(0x40000));
  json.Key("version").BeginObject();
  json.Member("offset", 16);
  json.Member("digits", "326");
  json.End();
  json.Key("records").BeginArray(Layout::Lines);
  for (int i = 0; i < 2; ++i) {
    json.BeginObject();
    json.Member("offset", i);
    json.Member("fits", i == 0);
    json.End();
  }
  json.End();
  json.Key("rebuild").BeginObject();
  json.Member("fits", true);
  // An empty Lines array still prints as "[]", not split over two lines.
  json.Key("blocks").BeginArray(Layout::Lines);
  json.End();
  json.Key("more").BeginArray(Layout::Lines);
  json.Null();
  json.End();
  json.End();
  // An empty optional is written as null rather than leaving the member out.
  json.Member("missing", std::optional<uint64_t>());
  json.End();
  EXPECT_EQ(out.str(),
            "{\n"
            "  \"length\": 262144,\n"
            "  \"version\": {\"offset\": 16, \"digits\": \"326\"},\n"
            "  \"records\": [\n"
            "    {\"offset\": 0, \"fits\": true},\n"
            "    {\"offset\": 1, \"fits\": false}\n"
            "  ],\n"
            "  \"rebuild\": {\"fits\": true, \"blocks\": [], \"more\": [\n"
            "    null\n"
            "  ]},\n"
            "  \"missing\": null\n"
            "}\n");
}

TEST(JsonWriter, StringsStayUtf8AndKeepTheirBytesBeside) {
  std::ostringstream out;
  JsonWriter json(out);
  json.BeginObject();
  // The invalid byte 0xFF becomes U+FFFD (EF BF BD) in "image", and a sibling member "image_bytes"
  // is added holding the raw bytes as lower-case hex, "61ff2e726f6d".
  json.Member("image", "a\xFF.rom");
  json.Member("ok", "\xC3\xA9\"\\\x1B\x7F");  // é, a quote, a backslash, ESC, DEL
  // The overlong pair C0 AF is not accepted: each of its two bytes becomes its own U+FFFD.
  json.Member("overlong", "\xC0\xAF");
  json.End();
  EXPECT_EQ(out.str(),
            "{\"image\": \"a\xEF\xBF\xBD.rom\", \"image_bytes\": \"61ff2e726f6d\", "
            "\"ok\": \"\xC3\xA9\\\"\\\\\\u001b\\u007f\", "
            "\"overlong\": \"\xEF\xBF\xBD\xEF\xBF\xBD\", \"overlong_bytes\": \"c0af\"}\n");
}

TEST(JsonWriter, ARunThatStopsHalfWayStillClosesOneObject) {
  std::ostringstream out;
  JsonWriter json(out);
  json.BeginObject();
  json.Key("records").BeginArray(Layout::Lines);
  json.BeginObject();
  json.Key("signature");  // stopped before the value
  // EndToTop writes null for the key left without a value and closes the inner object and the
  // array. The outer object stays open for the "error" member.
  json.EndToTop();
  json.NullMember("error");
  json.End();
  EXPECT_EQ(out.str(), "{\"records\": [\n  {\"signature\": null}\n], \"error\": null}\n");
  EXPECT_EQ(json.Depth(), 0u);
}

}  // namespace
}  // namespace tarn::cli
