/*
 * Runs the diff command. It reads the arguments and an optional --format for each image, then
 * opens both images. It builds one ImageComparison over them and passes it to the text or JSON
 * view, which says whether the files are identical. A failure to open or read either image is
 * printed on standard error and, with --json, closes the report as its error. The exit status is
 * then 2, and it is also 2 whenever standard output was not written, even after a clean
 * comparison.
 */
#include <iostream>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/diff_views.h"
#include "cli/report.h"
#include "image/image_diff.h"
#include "image/messages.h"

namespace tarn::cli {
namespace {

// diff's exit statuses are those of cmp and diff.
constexpr int kExitSame = 0;
constexpr int kExitDiffer = 1;
constexpr int kExitTrouble = 2;

// --format old|new reads both images in that format; --format old,new
// gives A's, then B's.
std::optional<int> ReadFormats(const Command& command, const Arguments& a,
                               std::optional<bool> (&formats)[2]) {
  // Without --format, both entries stay unset and ImageComparison receives empty optionals.
  if (!a.Has(kFormatOption)) return std::nullopt;
  const std::string& value = a.Value(kFormatOption);
  const size_t comma = value.find(',');
  // "old,new" splits at the comma into "old" and "new". "new" has no comma, so both words are the
  // whole value. "old,new,x" gives "old" and "new,x", and the second word is refused.
  const std::string words[2] = {value.substr(0, comma),
                                comma == std::string::npos ? value : value.substr(comma + 1)};
  for (int side : {0, 1}) {
    if (words[side] != "old" && words[side] != "new")
      return UsageError(
          "--format takes old or new, or one for each image (old,new), not '" + Visible(value) + "'",
          command);
    // True picks the new format and false the old one, for A at index 0 and B at index 1.
    formats[side] = words[side] == "new";
  }
  return std::nullopt;
}

}  // namespace

int RunDiff(const std::vector<std::string>& args) {
  const Command& command = CommandNamed("diff");
  Arguments a;
  if (const auto ended = ReadArguments(command, args, a)) return *ended;
  if (a.positional.size() != 2) return UsageError("diff takes IMAGE_A and IMAGE_B", command);
  std::optional<bool> givenFormats[2];
  if (const auto ended = ReadFormats(command, a, givenFormats)) return *ended;
  const std::string& pathA = a.positional[0];
  const std::string& pathB = a.positional[1];
  const bool json = a.Has("--json");

  JsonWriter writer(std::cout);
  if (json) BeginJsonReport(writer);
  CFile fileA, fileB;
  std::optional<Failure> failure = OpenImageToView(pathA, fileA);
  if (!failure) failure = OpenImageToView(pathB, fileB);
  bool identical = false;
  if (!failure) {
    // A failure while the comparison is being built is blamed on A's path; one thrown while a view
    // runs is blamed on B's.
    const std::string* reading = &pathA;
    try {
      ImageComparison diff(fileA, fileB, givenFormats[0], givenFormats[1]);
      reading = &pathB;
      identical =
          json ? WriteDiffJson(writer, diff, pathA, pathB) : PrintDiffText(std::cout, diff, pathA, pathB);
    } catch (const std::exception& e) {
      failure = FailureOf(e, *reading);
    }
  }
  if (failure) PrintFailure(*failure);
  if (json) EndJsonReport(writer, failure ? &*failure : nullptr);
  // A run whose output did not reach standard output cannot report a difference, so it counts as
  // trouble.
  if (!StandardOutputWritten() || failure) return kExitTrouble;
  return identical ? kExitSame : kExitDiffer;
}

}  // namespace tarn::cli
