// What info and the dry run show of an image and of the rebuild it would get,
// as text and as JSON.
#pragma once

#include <ostream>
#include <string>

#include "cli/json_writer.h"
#include "image/plan.h"

namespace tarn::cli {

// "new" or "old": a header format's name in every view.
const char* FormatName(bool newFormat);

// The Image, Length and Format lines.
void PrintImageText(std::ostream& out, const std::string& path, const ImageFacts& facts);
// "image", "length", "format" and the members that say why, into the open object.
void WriteImageMembers(JsonWriter& json, const std::string& path, const ImageFacts& facts);

// "$VER at 0x40 states 326 (326 >= 325)", or "no $VER record"; a format
// given in place of the rule says so first.
std::string FormatReason(const ImageFacts& facts);
// "version": {"offset", "digits", "value"}, or null without a $VER record.
void WriteVersionMember(JsonWriter& json, const ImageFacts& facts);

// The table of records found on paragraphs: its header, then one row each.
void PrintRecordsHeader(std::ostream& out, const ImageFacts& facts);
void PrintRecordRow(std::ostream& out, const ImageFacts& facts, const RecordRow& row);

// The Rebuild section: where every block goes, or why the rebuild stops.
void PrintRebuildText(std::ostream& out, const std::string& title, const ImageFacts& facts,
                      const RebuildPlan& plan);
// The same as one JSON object, for a plan that was made: one that fits, or
// one that does not, with its blocks so far and the bytes needed and
// available. A run stopped before it had a plan has none to show.
void WriteRebuildJson(JsonWriter& json, const RebuildPlan& plan);
// "from": {"image_offset": N} or {"file": PATH}, where a block's bytes come from.
void WriteFromMember(JsonWriter& json, const PlannedBlock& block);

}  // namespace tarn::cli
