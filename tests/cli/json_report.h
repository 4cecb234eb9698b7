// A command's JSON report as the tests read it: parsed, never matched as text.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "image/digest.h"
#include "tests/cli/run_program.h"
#include "tests/image/test_files.h"

namespace tarn::test {

using nlohmann::json;

// The one object a run printed; every report begins with "schema": 1.
inline json ReportOf(const ProgramRun& run) {
  json report = json::parse(run.out, nullptr, false);
  EXPECT_FALSE(report.is_discarded()) << "not one JSON object:\n" << run.out;
  if (report.is_discarded()) return json::object();
  EXPECT_EQ(report.value("schema", 0), 1) << run.out;
  return report;
}

// The lower-case hex SHA-256 of size bytes of bytes from offset on.
inline std::string DigestOf(const Bytes& bytes, size_t offset, size_t size) {
  Sha256 sha;
  sha.Update(bytes.data() + offset, size);
  return HexOf(sha.Finish());
}
inline std::string DigestOf(const Bytes& bytes) { return DigestOf(bytes, 0, bytes.size()); }

// The elements of list whose member name equals value.
inline json Where(const json& list, const std::string& name, const json& value) {
  json found = json::array();
  for (const json& e : list)
    if (e.contains(name) && e.at(name) == value) found.push_back(e);
  return found;
}

}  // namespace tarn::test
