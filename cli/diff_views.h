// diff's two views of one comparison, apart as info's are: each runs the
// comparison's record and byte passes and says what they find, and returns
// whether the files are identical. Both throw CFileException on a failed read.
#pragma once

#include <ostream>
#include <string>

#include "cli/json_writer.h"
#include "image/image_diff.h"

namespace tarn::cli {

// One line for each image, one for every record that is not the same, the
// bytes outside records, the kept area, the tail, the limits and a summary.
bool PrintDiffText(std::ostream& out, ImageComparison& diff, const std::string& pathA,
                   const std::string& pathB);
// "diff": {"a", "b", "records", "outside_records", "kept_area", "tail", "identical", "limits"}.
bool WriteDiffJson(JsonWriter& json, ImageComparison& diff, const std::string& pathA,
                   const std::string& pathB);

}  // namespace tarn::cli
