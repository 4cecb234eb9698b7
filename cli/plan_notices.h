// What a rebuild's plan records beyond its one error, in the command line's
// words: each a line of its own after the transfer's texts.
#pragma once

#include <string>
#include <vector>

#include "image/plan.h"

namespace tarn::cli {

std::vector<std::string> PlanNotices(const std::string& imageName, const ImageFacts& facts,
                                     const RebuildPlan& plan);

}  // namespace tarn::cli
