#include "cli/plan_notices.h"

#include "image/messages.h"

namespace tarn::cli {
namespace {

using msg::Hex;

const char* FormatName(bool newFormat) { return newFormat ? "new" : "old"; }

std::string TooLarge(const RebuildPlan& plan) {
  std::string text =
      "The blocks need " + Hex(plan.neededBytes - plan.fillerBytes) + " bytes on 16-byte boundaries";
  if (plan.fillerBytes) text += ", and the $PAD filler " + Hex(plan.fillerBytes) + " more";
  return text + "; the rebuilt area below " + Hex(kRebuiltAreaEnd) + " holds " + Hex(kRebuiltAreaEnd) + ".";
}

}  // namespace

std::vector<std::string> PlanNotices(const std::string& imageName, const ImageFacts& facts,
                                     const RebuildPlan& plan) {
  std::vector<std::string> notices;
  if (plan.tooLarge) notices.push_back(TooLarge(plan));
  if (!plan.Completes()) return notices;
  if (plan.noImageRecords)
    notices.push_back(imageName + " holds no $IMG, $EMG, $BMP or $PAL record: nothing of it is collected.");
  if (plan.lostVersion) {
    const bool outputNew = !facts.newFormat;
    notices.push_back("$VER record at " + Hex(*plan.lostVersion) + " in " + imageName +
                      " lies in the rebuilt area, which is cleared: the output reads as " +
                      FormatName(outputNew) + " format, not " + FormatName(facts.newFormat) +
                      "; read it with --format " + FormatName(facts.newFormat) + ".");
  }
  for (const PlannedBlock& b : plan.blocks) {
    if (b.AlsoKept())
      notices.push_back(SignatureName(b.sig) + " record at " + Hex(b.source) + " in " + imageName +
                        " lies in the kept area and is also collected: the output holds " +
                        std::to_string(b.copiesInOutput) + " copies of it.");
    if (b.replaces && *b.replaces >= kRebuiltAreaEnd)
      notices.push_back(SignatureName(b.sig) + " record at " + Hex(*b.replaces) + " in " + imageName +
                        ", which " + b.file +
                        " replaces, lies in the kept area: it stays there, as the kept area is copied "
                        "unchanged; only its copy in the rebuilt area is replaced.");
    if (b.leftOut)
      notices.push_back(b.file + " is longer than its " + SignatureName(b.sig) + " block (" + Hex(b.size) +
                        " bytes in the " + FormatName(facts.newFormat) + " format): its last " +
                        Hex(b.leftOut) + " bytes are left out.");
  }
  for (const RemovedRecord& r : plan.removed)
    if (r.offset >= kRebuiltAreaEnd)
      notices.push_back(SignatureName(r.sig) + " record at " + Hex(r.offset) + " in " + imageName +
                        ", which --remove names, lies in the kept area: it stays there, as the kept area is "
                        "copied unchanged; only its copy in the rebuilt area is left out.");
  return notices;
}

}  // namespace tarn::cli
