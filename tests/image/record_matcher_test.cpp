/*
 * Feeds a RecordMatcher scripted walk steps and checks its reports, turned into text lines,
 * against the expected order. Each record is reported once: as same or changed where the walk
 * pairs it, as moved when an unpaired record meets one of equal digest and size in the other
 * image, as copied when it equals a record that settled as same, or alone. Match sends the steps
 * in order and then calls Finish, which reports what still waits. The totals are checked to count
 * each report once and to be complete unless the waiting limit dropped a record.
 */
#include "image/record_matcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarn::test {
namespace {

// A record side whose digest stands for its bytes: equal contents, equal digests.
RecordSide Side(uint64_t offset, uint8_t contents, uint64_t size = 0x40) {
  // Only the first digest byte varies, so sides built with equal contents carry equal digests; the
  // size is kept apart, and a differing size alone keeps two records from matching, as the second
  // case shows.
  Sha256Digest digest{};
  digest[0] = contents;
  return {offset, size, digest};
}
// A side with no digest, which the matcher reports alone at once and never pairs.
RecordSide Unhashed(uint64_t offset) { return {offset, 0x40, std::nullopt}; }

// What the matcher is told, in the order the walk tells it.
struct Step {
  enum Kind { Same, Changed, OnlyInA, OnlyInB } kind;
  RecordSide a, b;  // Only*: the record in a
};

// "moved a:0x100 b:0x200" and the like, in the order reported.
std::string Line(const RecordDiff& d) {
  // Offsets print in decimal and an absent side as '-', so a record at 0x100 in a and nothing in b
  // reads "a:256 b:-".
  auto at = [](const std::optional<RecordSide>& s) {
    return s ? std::to_string(s->offset) : std::string("-");
  };
  std::string line = std::string(StatusName(d.status)) + " a:" + at(d.a) + " b:" + at(d.b);
  // copyIn is set only on copied reports and names the image that holds the copy; that copy's
  // offset fills that image's column and the source's offset the other.
  if (d.copyIn) line += *d.copyIn == ImageSide::A ? " in a" : " in b";
  return line;
}

// Lines in report order, and the totals the matcher updates through the reference it is given.
struct Matched {
  std::vector<std::string> lines;
  DiffTotals totals;
};

// limit is how many unpaired records may wait; records at or past common are reported alone at
// once, so with 0x40000 a record at offset 0x40000 already lies past it.
Matched Match(const std::vector<Step>& steps, size_t limit = 8, uint64_t common = 0x40000) {
  Matched run;
  RecordMatcher matcher(common, limit, run.totals,
                        [&](const RecordDiff& d) { run.lines.push_back(Line(d)); });
  for (const Step& s : steps) {
    switch (s.kind) {
      case Step::Same:
        matcher.Same(Signature::Img, s.a, s.b);
        break;
      case Step::Changed:
        matcher.Changed(Signature::Img, s.a, s.b, std::nullopt);
        break;
      case Step::OnlyInA:
        matcher.Unpaired(Signature::Img, s.a, ImageSide::A);
        break;
      case Step::OnlyInB:
        // OnlyInB also passes s.a: the side argument, not the field, says which image holds the
        // record.
        matcher.Unpaired(Signature::Img, s.a, ImageSide::B);
        break;
    }
  }
  // Finish must come last: records still waiting for a partner are reported only here, all of a's
  // before b's, each side in offset order.
  matcher.Finish();
  return run;
}

TEST(RecordMatcher, MatchesEachRecordOnceAsMovedCopiedOrAlone) {
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::vector<std::string> lines;
  };
  const RecordSide none{};
  // A moved pair forms whichever image reports first; copies that wait for their source are
  // reported right after the source's "same" line.
  const Case cases[] = {
      {"moved either way",
       {{Step::OnlyInA, Side(0x100, 1), none},
        {Step::OnlyInB, Side(0x200, 1), none},
        {Step::OnlyInB, Side(0x300, 2), none},
        {Step::OnlyInA, Side(0x400, 2), none}},
       {"moved a:256 b:512", "moved a:1024 b:768"}},
      {"the same bytes in another size are another record",
       {{Step::OnlyInA, Side(0x100, 1), none}, {Step::OnlyInB, Side(0x200, 1, 0x50), none}},
       {"only_a a:256 b:-", "only_b a:- b:512"}},
      {"a copy found after its source settled",
       {{Step::Same, Side(0x30100, 3), Side(0x30100, 3)}, {Step::OnlyInB, Side(0x2F000, 3), none}},
       {"same a:196864 b:196864", "copied a:196864 b:192512 in b"}},
      {"copies waiting when their source settles, in either image",
       {{Step::OnlyInA, Side(0x100, 3), none},
        {Step::OnlyInB, Side(0x200, 4), none},
        {Step::Same, Side(0x30100, 3), Side(0x30100, 3)},
        {Step::Same, Side(0x30200, 4), Side(0x30200, 4)}},
       {"same a:196864 b:196864", "copied a:256 b:196864 in a", "same a:197120 b:197120",
        "copied a:197120 b:512 in b"}},
      {"a changed record is no source of copies",
       {{Step::Changed, Side(0x100, 5), Side(0x100, 6)}, {Step::OnlyInB, Side(0x200, 5), none}},
       {"changed a:256 b:256", "only_b a:- b:512"}},
      {"what never matched, on its side in offset order",
       {{Step::OnlyInA, Side(0x100, 9), none},
        {Step::OnlyInA, Side(0x80, 8), none},
        {Step::OnlyInB, Side(0x90, 7), none}},
       {"only_a a:128 b:-", "only_a a:256 b:-", "only_b a:- b:144"}},
      {"no digest: alone at once, never matched",
       {{Step::OnlyInA, Unhashed(0x100), none}, {Step::OnlyInB, Unhashed(0x200), none}},
       {"only_a a:256 b:-", "only_b a:- b:512"}},
      {"in the longer image's tail: alone at once",
       {{Step::OnlyInB, Side(0x40000, 1), none}, {Step::OnlyInA, Side(0x100, 1), none}},
       {"only_b a:- b:262144", "only_a a:256 b:-"}},
  };
  for (const Case& c : cases) {
    const Matched run = Match(c.steps);
    EXPECT_EQ(run.lines, c.lines) << c.name;
    uint64_t counted = 0;
    // Summing every status count must give the number of lines, and Complete holds because nothing
    // was dropped at the limit.
    for (uint64_t n : run.totals.count) counted += n;
    EXPECT_EQ(counted, c.lines.size()) << c.name << ": each report counted once";
    EXPECT_TRUE(run.totals.Complete()) << c.name;
  }
}

// Past the limit a record is reported on its side at once, and the totals say so.
TEST(RecordMatcher, RecordsPastTheWaitingLimitAreReportedAloneAndCounted) {
  const RecordSide none{};
  // With limit 2, 0x100 and 0x200 wait; 0x300 finds no room and is reported at once as only_a, so
  // the later b record at 0x400 with the same digest has nothing to pair with and comes out at
  // Finish after the two waiting a records.
  const Matched run = Match({{Step::OnlyInA, Side(0x100, 1), none},
                             {Step::OnlyInA, Side(0x200, 2), none},
                             {Step::OnlyInA, Side(0x300, 3), none},
                             {Step::OnlyInB, Side(0x400, 3), none}},
                            2);
  EXPECT_EQ(run.lines, (std::vector<std::string>{"only_a a:768 b:-", "only_a a:256 b:-", "only_a a:512 b:-",
                                                 "only_b a:- b:1024"}));
  // The record reported at once for lack of room is counted, and the totals no longer claim that
  // every match was found.
  EXPECT_EQ(run.totals.unmatchedDropped, 1u);
  EXPECT_FALSE(run.totals.Complete());
}

}  // namespace
}  // namespace tarn::test
