// What info and the dry run show of an image and of the rebuild it would get,
// as text and as JSON.
#pragma once

#include <ostream>
#include <string>

#include "image/plan.h"

namespace tarn::cli {

// The Image, Length and Format lines.
void PrintImageText(std::ostream& out, const std::string& path, const ImageFacts& facts);
// "new", and the members that say why, for a JSON object.
std::string ImageJsonMembers(const std::string& path, const ImageFacts& facts);

// The Rebuild section: where every block goes, or why the rebuild stops.
void PrintRebuildText(std::ostream& out, const std::string& title, const ImageFacts& facts,
                      const RebuildPlan& plan);
// The same as a JSON object.
void PrintRebuildJson(std::ostream& out, const ImageFacts& facts, const RebuildPlan& plan);

}  // namespace tarn::cli
