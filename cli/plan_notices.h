// What a rebuild's plan records beyond its one error, in the command line's
// words: each a line of its own after the transfer's texts, and in JSON an
// object with its kind and the facts it names.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "cli/json_writer.h"
#include "image/plan.h"

namespace tarn::cli {

struct Notice {
  using Fact = std::pair<std::string, std::variant<uint64_t, std::string>>;
  std::string kind;  // "lost_version", ...: what a script tells notices apart by
  std::string message;
  std::vector<Fact> facts;  // the numbers and names the message quotes
};

std::vector<Notice> PlanNotices(const std::string& imageName, const ImageFacts& facts,
                                const RebuildPlan& plan);

// "notices": [{"kind", "message", ...facts}].
void WriteNoticesMember(JsonWriter& json, const std::vector<Notice>& notices);

}  // namespace tarn::cli
