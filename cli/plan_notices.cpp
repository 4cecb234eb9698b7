/*
 * Turns what a rebuild plan leads to, beyond its error, into notices. Each notice has a stable
 * kind, a message naming the image, and the facts that message quotes; WriteNoticesMember writes
 * these as JSON objects. A plan that does not fit yields at most its too-large notice. One that
 * fits yields the others in a fixed order: no records, lost version, each block's notices in plan
 * order, then removed records that stay in the kept area.
 */
#include "cli/plan_notices.h"

#include "cli/layout_view.h"
#include "image/messages.h"

namespace tarn::cli {
namespace {

using msg::Hex;

Notice TooLarge(const RebuildPlan& plan) {
  // neededBytes includes the filler, so the blocks alone take needed minus filler. With 0x41000
  // needed and 0x1000 filler the text says 0x40000, then names the filler apart.
  std::string text =
      "The blocks need " + Hex(plan.neededBytes - plan.fillerBytes) + " bytes on 16-byte boundaries";
  if (plan.fillerBytes) text += ", and the $PAD filler " + Hex(plan.fillerBytes) + " more";
  text += "; the rebuilt area below " + Hex(kRebuiltAreaEnd) + " holds " + Hex(kRebuiltAreaEnd) + ".";
  // The uint64_t casts fix these facts to the variant's number alternative, so they are written as
  // JSON numbers.
  return {"does_not_fit",
          text,
          {{"needed_bytes", plan.neededBytes},
           {"filler_bytes", uint64_t(plan.fillerBytes)},
           {"available_bytes", uint64_t(kRebuiltAreaEnd)}}};
}

Notice LostVersion(const std::string& imageName, const ImageFacts& facts, uint64_t offset) {
  // The $VER record is cleared with the rebuilt area, so the message says the output reads as the
  // format opposite the image's, and gives the --format that reads it as before.
  const bool outputNew = !facts.newFormat;
  return {"lost_version",
          "$VER record at " + Hex(offset) + " in " + imageName +
              " lies in the rebuilt area, which is cleared: the output reads as " + FormatName(outputNew) +
              " format, not " + FormatName(facts.newFormat) + "; read it with --format " +
              FormatName(facts.newFormat) + ".",
          {{"offset", offset}, {"output_format", FormatName(outputNew)}}};
}

void BlockNotices(const std::string& imageName, const ImageFacts& facts, const PlannedBlock& b,
                  std::vector<Notice>& notices) {
  const std::string sig = SignatureName(b.sig);
  // The three checks are independent, so one block can add up to three notices.
  if (b.AlsoKept())
    notices.push_back({"kept_record_collected",
                       sig + " record at " + Hex(b.source) + " in " + imageName +
                           " lies in the kept area and is also collected: the output holds " +
                           std::to_string(b.copiesInOutput) + " copies of it.",
                       {{"signature", sig}, {"offset", b.source}, {"copies", uint64_t(b.copiesInOutput)}}});
  if (b.replaces && *b.replaces >= kRebuiltAreaEnd)
    notices.push_back({"replaced_record_stays",
                       sig + " record at " + Hex(*b.replaces) + " in " + imageName + ", which " + b.file +
                           " replaces, lies in the kept area: it stays there, as the kept area is copied "
                           "unchanged; only its copy in the rebuilt area is replaced.",
                       {{"signature", sig}, {"offset", *b.replaces}, {"file", b.file}}});
  if (b.leftOut)
    notices.push_back(
        {"bytes_left_out",
         b.file + " is longer than its " + sig + " block (" + Hex(b.size) + " bytes in the " +
             FormatName(facts.newFormat) + " format): its last " + Hex(b.leftOut) + " bytes are left out.",
         {{"signature", sig}, {"file", b.file}, {"size", uint64_t(b.size)}, {"left_out", b.leftOut}}});
}

}  // namespace

std::vector<Notice> PlanNotices(const std::string& imageName, const ImageFacts& facts,
                                const RebuildPlan& plan) {
  std::vector<Notice> notices;
  if (plan.tooLarge) notices.push_back(TooLarge(plan));
  // A plan that stops, too large or otherwise, returns here with at most the too-large notice.
  if (!plan.Completes()) return notices;
  if (plan.noImageRecords)
    notices.push_back({"no_records",
                       imageName + " holds no $IMG, $EMG, $BMP or $PAL record: nothing of it is collected.",
                       {}});
  if (plan.lostVersion) notices.push_back(LostVersion(imageName, facts, *plan.lostVersion));
  for (const PlannedBlock& b : plan.blocks) BlockNotices(imageName, facts, b, notices);
  // Only removed records at or above kRebuiltAreaEnd get a notice, since the kept area is copied
  // with them still in it.
  for (const RemovedRecord& r : plan.removed)
    if (r.offset >= kRebuiltAreaEnd)
      notices.push_back(
          {"removed_record_stays",
           SignatureName(r.sig) + " record at " + Hex(r.offset) + " in " + imageName +
               ", which --remove names, lies in the kept area: it stays there, as the kept area "
               "is copied unchanged; only its copy in the rebuilt area is left out.",
           {{"signature", SignatureName(r.sig)}, {"offset", r.offset}}});
  return notices;
}

void WriteNoticesMember(JsonWriter& json, const std::vector<Notice>& notices) {
  json.Key("notices").BeginArray(JsonWriter::Layout::Lines);
  for (const Notice& n : notices) {
    json.BeginObject();
    // Kind and message come first, then each fact in the notice's order, written as a number or a
    // string by the alternative it holds.
    json.Member("kind", n.kind);
    json.Member("message", n.message);
    for (const auto& [name, value] : n.facts)
      std::holds_alternative<uint64_t>(value) ? json.Member(name, std::get<uint64_t>(value))
                                              : json.Member(name, std::get<std::string>(value));
    json.End();
  }
  json.End();
}

}  // namespace tarn::cli
