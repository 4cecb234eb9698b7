/*
 * Checks that the plain-text tables line up for a small image and for one past 4 GiB. This covers
 * the records table from PrintRecordsHeader/PrintRecordRow and the rebuild layout from
 * PrintRebuildText. A column is found by where its text starts, so the test does not depend on the
 * exact header words.
 */
#include "cli/layout_view.h"

#include <gtest/gtest.h>

#include <sstream>

namespace tarn::cli {
namespace {

// Every line of a table, as long as its columns line up, has its columns
// starting where the header's do.
std::vector<size_t> ColumnStarts(const std::string& line) {
  // A column starts at a non-space that follows two spaces, so a single space inside a cell does
  // not split it. For "OFF  SIZE", the only start found is 5.
  std::vector<size_t> starts;
  for (size_t i = 2; i < line.size(); ++i)
    if (line[i] != ' ' && line[i - 1] == ' ' && line[i - 2] == ' ') starts.push_back(i);
  return starts;
}

// getline splits on '\n', and a final newline adds no empty line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A 5 GiB image: offsets of eleven characters keep their columns.
TEST(LayoutView, ColumnsLineUpForImagesPast4GiB) {
  // The lengths are 0x40000 and 5 GiB, which is 5368709120, a ten-digit decimal.
  for (uint64_t length : {uint64_t(0x40000), uint64_t(5) << 30}) {
    SCOPED_TRACE(length);
    ImageFacts facts;
    facts.length = length;
    std::ostringstream records;
    PrintRecordsHeader(records, facts);
    PrintRecordRow(records, facts, RowOf({Signature::Img, 0x100, 0x10, true}, facts));
    // The second row sits near the end of the image, length - 0x30, so it has the widest offset.
    PrintRecordRow(records, facts, RowOf({Signature::Emg, length - 0x30, 0x10, true}, facts));
    const std::vector<std::string> recordLines = Lines(records.str());
    // The rows' last column (NOTE) is empty here.
    const std::vector<size_t> header = ColumnStarts(recordLines[0]);
    for (size_t i = 1; i < recordLines.size(); ++i)
      EXPECT_EQ(ColumnStarts(recordLines[i]), std::vector<size_t>(header.begin(), header.end() - 1))
          << recordLines[i];

    RebuildPlan plan;
    // The block is 0x30 bytes starting at 0x2FFD0, so it ends exactly at 0x30000.
    PlannedBlock block{};
    block.sig = Signature::Img;
    block.source = 0x100;
    block.size = 0x30;
    block.start = 0x2FFD0;
    plan.blocks.push_back(block);
    plan.top = 0x2FFD0;
    std::ostringstream layout;
    PrintRebuildText(layout, "title", facts, plan);
    const std::vector<std::string> layoutLines = Lines(layout.str());
    ASSERT_GE(layoutLines.size(), 5u);
    for (size_t i = 2; i + 1 < layoutLines.size(); ++i)
      EXPECT_EQ(ColumnStarts(layoutLines[i]).size(), 4u) << layoutLines[i];
    for (size_t i = 2; i + 1 < layoutLines.size(); ++i)
      EXPECT_EQ(ColumnStarts(layoutLines[i]).front(), ColumnStarts(layoutLines[1]).front()) << layoutLines[i];
    EXPECT_EQ(ColumnStarts(layoutLines[layoutLines.size() - 2]), ColumnStarts(layoutLines[1]))
        << "the kept area's row:\n"
        << layout.str();
  }
}

}  // namespace
}  // namespace tarn::cli
