// Faults on the way in: an input that another program shortens while the
// transfer reads it, and memory that runs out.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "image/messages.h"
#include "tests/faults/fault_support.h"

namespace tarn::faults {
namespace {

// A kept area of many pieces, so that the input can shrink half-way through it.
constexpr size_t kImageLength = kRebuiltAreaEnd + 64 * kBootAreaSize;

// The shim in shrink_shim.cpp truncates the input at a moment the test picks:
// no race, the same moment on every run.
struct ShrinkCase {
  const char* name;
  const char* moment;
  size_t shrinkTo;
};
void PrintTo(const ShrinkCase& c, std::ostream* os) { *os << c.name; }

class InputShrinks : public testing::TestWithParam<ShrinkCase> {};

TEST_P(InputShrinks, StopsWithOneMessageAndWritesNothing) {
  const ShrinkCase& c = GetParam();
  TempDir dir;
  const std::string in = dir / "in.rom", out = dir / "out.rom";
  const Bytes image = TestImage(kImageLength);
  WriteBytes(in, image);

  ChildFaults faults;
  faults.environment = {{"LD_PRELOAD", TARN_SHRINK_SHIM},
                        {"TARN_SHRINK_PATH", in},
                        {"TARN_SHRINK_TO", std::to_string(c.shrinkTo)},
                        {"TARN_SHRINK_ON", c.moment},
                        // The shim comes before the sanitizer runtime, which is fine for it.
                        {"ASAN_OPTIONS", "verify_asan_link_order=0:halt_on_error=1:abort_on_error=1"}};
  const CliRun run = RunCli({"rebuild", in, out}, faults);

  EXPECT_EQ(run.status, 1) << run.err;
  EXPECT_EQ(run.err, "tarn-cli: Cannot read " + in + ": the file became shorter while it was read.\n");
  EXPECT_EQ(run.out, "");
  EXPECT_FALSE(StateOf(out).exists);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"in.rom"});
  // Shortened by the fault, and not touched otherwise.
  EXPECT_EQ(ReadBytes(in), Bytes(image.begin(), image.begin() + long(c.shrinkTo)));
}

INSTANTIATE_TEST_SUITE_P(Faults, InputShrinks,
                         testing::Values(ShrinkCase{"AfterItsLengthWasTaken", "read", kRebuiltAreaEnd / 2},
                                         ShrinkCase{"BelowTheKeptArea", "read", kRebuiltAreaEnd + 0x100},
                                         ShrinkCase{"WhileTheKeptAreaIsCopied", "read@0x230000",
                                                    kRebuiltAreaEnd + 0x100}),
                         [](const auto& test) { return std::string(test.param.name); });

#ifdef TARN_ADDRESS_SANITIZER
constexpr bool kAddressLimitsWork = false;
#else
constexpr bool kAddressLimitsWork = true;
#endif

// How a run under a memory limit ended, told apart without reading what
// another program printed. tarn-cli's own code ends with 0 to 3; the loader
// and the C++ run time, when they give up before that code runs, end the
// process with other statuses (127, an abort) and print whatever they print.
// A run that opened its input got that far whatever its status.
enum class Outcome { NeverStarted, Stopped, Completed };

bool IsOwnStatus(int status) { return status >= 0 && status <= 3; }

// Under every memory limit, from one too small to load the program to one
// that lets the transfer complete, a run either never started, or completed
// with the right image, or stopped with one message; none of them leaves
// anything behind or changes the input.
TEST(MemoryLimit, EveryRunCompletesOrStopsCleanly) {
  if (!kAddressLimitsWork)
    GTEST_SKIP() << "AddressSanitizer reserves more address space than any limit leaves";
  TempDir dir;
  const std::string in = dir / "in.rom", out = dir / "out.rom", expected = dir / "expected.rom";
  // A large image: its kept area streams through a buffer of its own.
  const size_t length = 4 * 1024 * 1024;
  WriteBytes(in, TestImage(length));
  const CliRun reference = RunCli({"rebuild", in, expected});
  ASSERT_EQ(reference.status, 0);
  const Bytes want = ReadBytes(expected);
  OpeningsOf openings(in);

  auto attempt = [&](rlim_t limit) {
    SCOPED_TRACE("limit " + std::to_string(limit / 1024) + " KiB");
    ChildFaults faults;
    faults.addressSpaceLimit = limit;
    openings.Take();
    const CliRun run = RunCli({"rebuild", in, out}, faults);
    const bool openedInput = openings.Take() > 0;
    EXPECT_NE(run.status, -1) << run.err;
    Outcome outcome = Outcome::NeverStarted;
    if (!openedInput && !IsOwnStatus(run.status)) {
      EXPECT_FALSE(StateOf(out).exists) << "a run that never started wrote the output";
    } else if (run.status == 0) {
      outcome = Outcome::Completed;
      EXPECT_EQ(run.err, reference.err) << "the notices of a run with all the memory it needs";
      EXPECT_EQ(ReadBytes(out), want);
      fs::remove(out);
    } else {
      outcome = Outcome::Stopped;
      EXPECT_EQ(run.status, 1) << "the run opened its input and then ended so: " << run.err;
      EXPECT_EQ(run.out, "");
      // One message of its own: what could not be done; or the file that
      // could not be opened, with the system's reason after it.
      const bool ownLine = run.err.rfind("tarn-cli: ", 0) == 0 && run.err.find('\n') + 1 == run.err.size();
      EXPECT_TRUE(ownLine || run.err.rfind(msg::OpenError(in) + "\n", 0) == 0) << run.err;
      EXPECT_FALSE(StateOf(out).exists);
    }
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"expected.rom", "in.rom"})) << "nothing left behind";
    EXPECT_EQ(ReadBytes(in), TestImage(length));
    return outcome;
  };

  // Up to where the program can start, only the loader and the run time are
  // tried: cross that in large steps, then go back one and walk in small ones.
  constexpr rlim_t kFirst = 1024 * 1024, kLast = 256 * 1024 * 1024, kStride = 256 * 1024, kStep = 16 * 1024;
  rlim_t limit = kFirst;
  while (limit < kLast && attempt(limit) == Outcome::NeverStarted) limit += kStride;
  std::map<Outcome, int> seen;
  Outcome highest = Outcome::NeverStarted;
  int completedInARow = 0;
  for (limit = std::max(kFirst, limit - kStride); limit < kLast && completedInARow < 4; limit += kStep) {
    const Outcome outcome = attempt(limit);
    // The same run with more memory: the program never does worse.
    EXPECT_GE(outcome, highest) << "at " << limit / 1024 << " KiB";
    highest = std::max(highest, outcome);
    completedInARow = outcome == Outcome::Completed ? completedInARow + 1 : 0;
    ++seen[outcome];
  }
  EXPECT_GT(seen[Outcome::Stopped], 0) << "no limit made an allocation of the transfer fail";
  EXPECT_GT(seen[Outcome::Completed], 0);
}

// A record on every other paragraph, each declaring a block of nearly the
// whole rebuilt area: all of them together cannot fit, and finding that out
// must not take a block's worth of memory for every record.
TEST(MemoryLimit, RecordsThatCannotFitTakeNoMemory) {
  TempDir dir;
  const std::string in = dir / "in.rom", out = dir / "out.rom";
  constexpr size_t kRecordsSpan = kAddressLimitsWork ? 0x100000 : 0x20000;
  RomBuilder image(kRecordsSpan + 2 * kRebuiltAreaEnd);
  for (uint32_t at = 0; at < kRecordsSpan; at += 2 * kParagraph)
    image.Record(at, Signature::Img, kRebuiltAreaEnd - 0x1000, kDataLengthEnd);
  WriteBytes(in, image.bytes());

  ChildFaults faults;
  if (kAddressLimitsWork) faults.addressSpaceLimit = 256 * 1024 * 1024;
  const CliRun run = RunCli({"rebuild", in, out}, faults);

  EXPECT_EQ(run.status, 1);
  EXPECT_EQ(run.err.rfind(std::string(msg::kTooLarge) + "\ntarn-cli: The blocks need ", 0), 0u) << run.err;
  EXPECT_LT(run.maxRssKiB, 256 * 1024);
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"in.rom"});
}

}  // namespace
}  // namespace tarn::faults
