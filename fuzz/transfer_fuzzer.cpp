// libFuzzer target over the whole transfer: each input becomes real files in a
// private folder and one run of tarn::RunTransfer, as the front ends make it.
// After every run the outcome, the one message, the output bytes and the state
// of every path are checked against the model in expected_transfer.cpp.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/program_request.h"
#include "fuzz/expected_transfer.h"
#include "fuzz/fuzz_case.h"
#include "image/extract.h"
#include "image/image_diff.h"
#include "image/messages.h"
#include "image/plan.h"
#include "image/transfer.h"
#include "tests/path_state.h"

namespace tarn::fuzz {
namespace {

using test::PathState;
using test::StateOf;

// Prints the broken rule and aborts. The abort ends the process with a signal, which both
// libFuzzer and the replay runner see as a failing input, with the message just before it.
[[noreturn]] void Violation(const std::string& what) {
  std::fprintf(stderr, "transfer_fuzzer: %s\n", what.c_str());
  std::abort();
}

// Every invariant in this file goes through here. The message is built before the call even when
// the rule holds, so each check costs a string.
void Check(bool holds, const std::string& what) {
  if (!holds) Violation(what);
}

// Stands in for a front end. It keeps each text the transfer shows, sorted by kind, and answers
// every question with the one answer fixed at construction, so checks can count errors, questions,
// completion boxes and notices afterwards.
class ScriptedUi : public TransferUi {
 public:
  explicit ScriptedUi(bool answer) : m_answer(answer) {}
  void Error(const std::string& text) override { errors.push_back(text); }
  bool Ask(const std::string& text) override {
    questions.push_back(text);
    return m_answer;
  }
  void Finish(const std::string& text) override { finishes.push_back(text); }
  void Notice(const std::string& text) override { notices.push_back(text); }

  std::vector<std::string> errors, questions, finishes, notices;

 private:
  bool m_answer;
};

// Reads in 64 KiB chunks until a read comes back short. For a file of 0x30000 bytes, three reads
// fill whole chunks, the fourth returns 0 and the last resize trims the spare chunk. A path that
// cannot be opened reads as no bytes.
Bytes ReadAll(const std::string& path) {
  Bytes bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    constexpr size_t kChunk = 1 << 16;
    for (size_t n = kChunk; n == kChunk;) {
      const size_t had = bytes.size();
      bytes.resize(had + kChunk);
      n = std::fread(bytes.data() + had, 1, kChunk, f);
      bytes.resize(had + n);
    }
    std::fclose(f);
  }
  return bytes;
}

// Empty bytes skip fwrite but still create an empty file. The fclose result is checked together
// with the write count, so an error at the final flush fails as well.
void WriteAll(const std::string& path, const Bytes& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  Check(f != nullptr, "cannot create " + path);
  const bool written = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  Check(std::fclose(f) == 0 && written, "cannot write " + path);
}

// Names in dir without "." and "..". A folder that cannot be opened gives an empty set. The set is
// ordered, so before and after snapshots compare equal regardless of readdir order.
std::set<std::string> Entries(const std::string& dir) {
  std::set<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (const dirent* e = ::readdir(d))
      if (std::string(e->d_name) != "." && std::string(e->d_name) != "..") names.insert(e->d_name);
    ::closedir(d);
  }
  return names;
}

// The folder of this process, on a memory file system where there is one:
// every run writes and flushes a whole image.
class Folder {
 public:
  // Prefers /dev/shm when it is writable, then $TMPDIR, then /tmp. mkdtemp rewrites the XXXXXX of
  // the pattern in place, which is why the string's own buffer is passed and then kept as the
  // path.
  Folder() {
    std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : (std::getenv("TMPDIR") ?: "/tmp");
    std::string pattern = base + "/tarn-fuzz-XXXXXX";
    Check(::mkdtemp(pattern.data()) != nullptr, "cannot make a temporary folder under " + base);
    m_path = pattern;
  }
  // Clearing first is needed because rmdir only removes an empty folder.
  ~Folder() {
    Clear();
    ::rmdir(m_path.c_str());
  }
  std::string Path(const std::string& name) const { return m_path + "/" + name; }
  const std::string& path() const { return m_path; }
  void Clear() const { ClearFolder(m_path); }
  // unlink removes files, fifos and symlinks (never a symlink's target). Where it fails the entry
  // is taken as a folder, emptied recursively and then removed.
  static void ClearFolder(const std::string& dir) {
    for (const std::string& name : Entries(dir)) {
      const std::string p = dir + "/" + name;
      if (::unlink(p.c_str()) == 0) continue;
      ClearFolder(p);
      ::rmdir(p.c_str());
    }
  }

 private:
  std::string m_path;
};

// One folder per process, made on first use and shared by every input. RunOne empties it at the
// start of each case, so one case's files never reach the next.
const Folder& TheFolder() {
  static const Folder folder;
  return folder;
}

// The content an Existing output starts with, so a run that must leave the output alone can be
// checked by its bytes.
const Bytes kOldOutput{'o', 'l', 'd', ' ', 'o', 'u', 't', 'p', 'u', 't'};

// Puts a supplied file in place; returns the path the transfer is given.
std::string Place(FileKind kind, const std::string& path, const std::string& previous, const Bytes& bytes,
                  std::set<std::string>& made, const std::string& name) {
  // Only paths this call actually creates go into made, which the final leftover check compares
  // against. Missing returns the path with nothing at it. SameAsPrevious (and the out-of-range
  // kCount) returns the previous path, so the transfer is handed another file's path.
  switch (kind) {
    case FileKind::Regular:
      WriteAll(path, bytes);
      break;
    case FileKind::Directory:
      Check(::mkdir(path.c_str(), 0755) == 0, "mkdir " + path);
      break;
    case FileKind::Fifo:
      Check(::mkfifo(path.c_str(), 0644) == 0, "mkfifo " + path);
      break;
    case FileKind::Missing:
      return path;
    case FileKind::SameAsPrevious:
    case FileKind::kCount:
      return previous;
  }
  made.insert(name);
  return path;
}

// Absent and SameAsInput create nothing here. For SameAsInput the caller has already made the
// output path equal the input path. The symlink and hard link make the output path another name
// for the input file.
void PlaceOutput(OutputKind kind, const std::string& path, const std::string& input) {
  switch (kind) {
    case OutputKind::Existing:
      WriteAll(path, kOldOutput);
      break;
    case OutputKind::SymlinkToInput:
      Check(::symlink(input.c_str(), path.c_str()) == 0, "symlink " + path);
      break;
    case OutputKind::HardLinkToInput:
      Check(::link(input.c_str(), path.c_str()) == 0, "link " + path);
      break;
    case OutputKind::Directory:
      Check(::mkdir(path.c_str(), 0755) == 0, "mkdir " + path);
      break;
    case OutputKind::Fifo:
      Check(::mkfifo(path.c_str(), 0644) == 0, "mkfifo " + path);
      break;
    case OutputKind::Absent:
    case OutputKind::SameAsInput:
    case OutputKind::kCount:
      break;
  }
}

using msg::Hex;

// Only builds a message: a length mismatch is reported before any byte, otherwise the first
// differing offset.
std::string FirstDifference(const Bytes& got, const Bytes& want) {
  if (got.size() != want.size()) return "length " + Hex(got.size()) + ", expected " + Hex(want.size());
  for (size_t i = 0; i < got.size(); ++i)
    if (got[i] != want[i]) return "byte " + Hex(i) + " is " + Hex(got[i]) + ", expected " + Hex(want[i]);
  return "no difference";
}

// The "?" covers a value outside the four enumerators, which the switch would otherwise let fall
// through.
const char* Name(TransferResult r) {
  switch (r) {
    case TransferResult::Completed:
      return "Completed";
    case TransferResult::Failed:
      return "Failed";
    case TransferResult::Declined:
      return "Declined";
    case TransferResult::Contradicts:
      return "Contradicts";
  }
  return "?";
}

// The bytes from the kept area on that the boot-record patch may change.
bool IsPatchByte(const FuzzCase& c, size_t length, size_t at) {
  // Without the divisor option nothing in the kept area may change. With it, only the divisor byte
  // and the checksum byte of the boot record, which sits at the image's last kBootAreaSize bytes.
  if (!c.Has(bit::kDramDivisor)) return false;
  const size_t kvt = length - kBootAreaSize;
  return at == kvt + kKvtDivisorOffset || at == kvt + kKvtChecksumOffset;
}

// The general rules run before the exact comparison: same length, then a kept area (from
// kRebuiltAreaEnd to the end) equal except for the patch bytes. A failure therefore names the rule
// broken, not just a byte. For a short image the kept-area loop does not run.
void CheckCompleted(const FuzzCase& c, const Bytes& input, const Bytes& output,
                    const ExpectedTransfer& want) {
  // The rules every output must keep, before the exact comparison says where it differs.
  Check(output.size() == input.size(), "output " + FirstDifference(output, input));
  for (size_t at = kRebuiltAreaEnd; at < input.size(); ++at)
    Check(output[at] == input[at] || IsPatchByte(c, input.size(), at), "kept area changed at " + Hex(at));
  Check(output == want.output, "output " + FirstDifference(output, want.output));
}

// The rebuild with the image's own records that info and extract show must
// agree with what the transfer did with them: the same blocks at the same
// paragraph starts, or the same reason why they do not fit.
void CheckOwnPlanAgrees(const FuzzCase& c, const CasePaths& paths, const Bytes& input, TransferResult got,
                        const std::string& error, const Bytes& output) {
  // A short image has no whole rebuilt area, so there is nothing to plan.
  if (input.size() < kRebuiltAreaEnd) return;
  CFile file;
  Check(file.Open(paths.input.c_str(), CFile::modeRead), "cannot open the input again");
  // A default BootPatch scans the image as it stands. This is the view info and extract take,
  // before any divisor patch.
  const ImageFacts facts = ScanImage(file, BootPatch{});
  const RebuildPlan plan = PlanOwnRebuild(facts, paths.input);
  for (const PlannedBlock& b : plan.blocks)
    Check(b.start % kParagraph == 0, "info places a block at " + Hex(b.start));

  // Only with no module, no logo change and no divisor does the transfer rebuild from the image's
  // own records alone. Only then must its result match this plan.
  const bool ownRecordsOnly =
      !c.Has(bit::kGiveModule) && !c.Has(bit::kChangeLogo) && !c.Has(bit::kDramDivisor);
  if (!ownRecordsOnly) return;
  if (got == TransferResult::Completed) {
    Check(plan.Completes(), "info says the image does not fit; the transfer completed");
    for (const PlannedBlock& b : plan.blocks)
      Check(std::equal(input.begin() + long(b.source), input.begin() + long(b.source + b.size),
                       output.begin() + long(b.start)),
            "the block from " + Hex(b.source) + " is not where info puts it, at " + Hex(b.start));
    // In the new format the output's dword at offset 8 holds the filler's start, shifted left by
    // 8.
    if (facts.newFormat)
      Check(ReadLe32(&output[8]) == (plan.top - kFillerSize) << 8, "info's top is not the filler's");
  } else if (got == TransferResult::Failed && error != msg::OpenError(paths.output)) {
    Check(!plan.Completes() && plan.error == error,
          "info says '" + plan.error + "', the transfer '" + error + "'");
  }
}

// The dry run's layout is the output the real run wrote: every planned block
// holds its source's bytes at its start, and the filler reaches the lowest.
void CheckPreviewIsOutput(const FuzzCase& c, const CaseFiles& files, const TransferPreview& preview,
                          const Bytes& output) {
  // Image blocks are cut from the image after the boot-record patch, so that is the source
  // compared against.
  const Bytes image = PatchedImage(c, files.image);
  for (const PlannedBlock& b : preview.plan.blocks) {
    const Bytes* source = &image;
    // A block with a file comes from a supplied file, chosen by signature: Bmp from the logo, Pal
    // from the palette, any other from the module.
    if (!b.file.empty())
      source = b.sig == Signature::Bmp   ? &files.logo
               : b.sig == Signature::Pal ? &files.palette
                                         : &files.module;
    // The bounds are tested before std::equal, so a block reaching past either buffer fails this
    // check instead of reading out of range.
    Check(b.source + b.size <= source->size() && b.start + uint64_t(b.size) <= output.size() &&
              std::equal(source->begin() + long(b.source), source->begin() + long(b.source + b.size),
                         output.begin() + long(b.start)),
          "the dry run puts " + SignatureName(b.sig) + " from " + Hex(b.source) + " at " + Hex(b.start) +
              "; the output does not hold it there");
  }
  if (preview.image.newFormat)
    Check(ReadLe32(&output[8]) == (preview.plan.top - kFillerSize) << 8,
          "the dry run's top is not the filler's");
}

// A dry run changes nothing, and ends as the real run does under the same answer.
TransferPreview DryRun(const FuzzCase& c, const CaseFiles& files, const CasePaths& paths,
                       const TransferPaths& given, const ProgramOptions& settings) {
  // The model is the same one the real run is judged by. The folder listing and the output's state
  // are taken before the preview so that any change it makes shows.
  const ExpectedTransfer want = Expect(c, files, paths);
  const std::set<std::string> before = Entries(TheFolder().path());
  const PathState outputBefore = StateOf(paths.output);

  CFile input, output, logo, palette, module;
  ScriptedUi ui(c.Has(bit::kAnswerYes));
  TransferPreview preview;
  const TransferResult got =
      PreviewTransfer(given, settings, {input, output, logo, palette, module}, ui, preview);
  const std::string said = ui.errors.empty() ? "(no error)" : ui.errors.front();
  Check(got == want.result, std::string("dry run: result ") + Name(got) + ", expected " + Name(want.result) +
                                "; error: " + said + "; expected error: " + want.message);
  Check(ui.questions.size() == (want.asks ? 1u : 0u),
        "dry run: asked " + std::to_string(ui.questions.size()));
  Check(ui.finishes.empty(), "the dry run said it completed");
  // Past the No the dry run goes on to the plan, which may say more.
  if (got == TransferResult::Declined) Check(!ui.notices.empty(), "dry run: declined without a word");
  if (got == TransferResult::Failed)
    Check(ui.errors.size() == 1 && ui.errors.front() == want.message,
          "dry run: error '" + said + "', expected '" + want.message + "'");
  if (got == TransferResult::Completed) {
    Check(ui.errors.empty(), "dry run: an error and completion");
    Check(ui.notices.size() == want.notices, "dry run: " + std::to_string(ui.notices.size()) + " notices");
  }
  // Each of the five slots must be closed again, whatever the result.
  for (const CFile* slot : {&input, &output, &logo, &palette, &module})
    Check(!slot->IsOpen(), "a file slot is still open after the dry run");
  Check(StateOf(paths.output) == outputBefore, "the dry run changed the output path");
  Check(Entries(TheFolder().path()) == before, "the dry run made or removed a file");
  return preview;
}

// Extract writes exactly the blocks of the image's own records: the bytes
// the rebuild cuts, for every record that lies whole in the image, and the
// rebuild's own message for every other one.
void CheckExtract(const CaseFiles& files, const CasePaths& paths, TransferResult got,
                  const std::string& error, const Bytes& output, bool ownRecordsOnly) {
  // Skipped for short images, as in CheckOwnPlanAgrees. Files go to an "extracted" subfolder that
  // is removed at the end, since it is not in made.
  if (files.image.size() < kRebuiltAreaEnd) return;
  const std::string dir = TheFolder().Path("extracted");
  CFile file;
  Check(file.Open(paths.input.c_str(), CFile::modeRead), "cannot open the input for extract");
  const ImageFacts facts = ScanImage(file, BootPatch{});
  const RebuildPlan plan = PlanOwnRebuild(facts, paths.input);

  std::vector<ExtractedRecord> records;
  std::string problem;
  const ExtractResult result = ExtractRecords(
      file, paths.input, dir, std::nullopt, [&](const ExtractedRecord& r) { records.push_back(r); },
      &problem);
  file.Close();
  Check(result != ExtractResult::Stopped, "extract stopped: " + problem);
  // Extract must only read the input.
  Check(StateOf(paths.input).bytes == files.image, "extract changed the input");

  bool anyError = false, sawTransferError = false;
  for (const ExtractedRecord& r : records) {
    if (!r.error.empty()) {
      anyError = true;
      sawTransferError |= r.error == error;
      // A reported record must not also leave a file behind.
      Check(r.file.empty(), "extract wrote a record it reported");
      continue;
    }
    const Bytes written = ReadAll(r.file);
    Check(written.size() == r.size && r.offset + r.size <= files.image.size() &&
              std::equal(written.begin(), written.end(), files.image.begin() + long(r.offset)),
          "extract's " + r.file + " is not the block at " + Hex(r.offset));
  }
  Check(anyError == (result == ExtractResult::SomeReported), "extract's result does not match its reports");
  // The expected reports come from the scan: some record group overrunning the end, read in the
  // image's own format.
  Check(anyError ==
            (facts.groups[0].firstOverrun[facts.newFormat] || facts.groups[1].firstOverrun[facts.newFormat] ||
             facts.groups[2].firstOverrun[facts.newFormat]),
        "extract reports records exactly when one runs past the end");
  // When the rebuild fits, extract writes one file per planned block. With own records only and a
  // completed run, each file must also equal the bytes the rebuild placed.
  if (plan.Completes()) {
    Check(records.size() == plan.blocks.size(), "extract wrote " + std::to_string(records.size()) +
                                                    " files; the rebuild places " +
                                                    std::to_string(plan.blocks.size()) + " blocks");
    if (ownRecordsOnly && got == TransferResult::Completed) {
      std::set<uint64_t> sources;
      for (const ExtractedRecord& r : records) sources.insert(r.offset);
      for (const PlannedBlock& b : plan.blocks) {
        Check(sources.count(b.source) == 1, "no file for the block from " + Hex(b.source));
        for (const ExtractedRecord& r : records)
          if (r.offset == b.source)
            Check(ReadAll(r.file) ==
                      Bytes(output.begin() + long(b.start), output.begin() + long(b.start + b.size)),
                  "extract's " + r.file + " is not the block the rebuild placed at " + Hex(b.start));
      }
    }
  }
  // The output's open error and kTooLarge have no counterpart among the records extract reads, so
  // only other failures must appear among its reports.
  if (ownRecordsOnly && got == TransferResult::Failed && error != msg::OpenError(paths.output) &&
      error != msg::kTooLarge)
    Check(sawTransferError, "extract does not report the transfer's '" + error + "'");
  Folder::ClearFolder(dir);
  ::rmdir(dir.c_str());
}

// Where x and y differ, byte by byte, for the positions of [0, length) that
// count; a position past either's end (at base + i) differs. Listed as the
// comparison lists them: merged runs, the first `listed`, the rest counted.
ByteDifferences ModelDifferences(const Bytes& x, const Bytes& y, uint64_t base, uint64_t length,
                                 size_t listed, const std::function<bool(uint64_t)>& counts) {
  // Worked example: x = 00 11 22 33 and y = 00 AA BB 33 55, with base 0, length 5 and listed 1.
  // Offsets 1 and 2 differ and merge into range {1,2}. Offset 3 matches and closes the run. Offset
  // 4 lies past x's end, so it differs, but the list is full, so moreRanges becomes 1.
  // differingBytes is 3. Ranges hold i, relative to base, not at.
  ByteDifferences d;
  bool open = false;
  for (uint64_t i = 0; i < length; ++i) {
    const uint64_t at = base + i;
    const bool differs = counts(at) && (at >= x.size() || at >= y.size() || x[size_t(at)] != y[size_t(at)]);
    if (!differs) {
      open = false;
      continue;
    }
    ++d.differingBytes;
    if (open) {
      if (!d.ranges.empty() && d.moreRanges == 0 && d.ranges.back().end == i - 1) d.ranges.back().end = i;
      continue;
    }
    open = true;
    if (d.ranges.size() < listed)
      d.ranges.push_back({i, i});
    else
      ++d.moreRanges;
  }
  return d;
}

// Every field must match, range by range in order.
bool SameDifferences(const ByteDifferences& x, const ByteDifferences& y) {
  if (x.differingBytes != y.differingBytes || x.moreRanges != y.moreRanges ||
      x.ranges.size() != y.ranges.size())
    return false;
  for (size_t i = 0; i < x.ranges.size(); ++i)
    if (x.ranges[i].start != y.ranges[i].start || x.ranges[i].end != y.ranges[i].end) return false;
  return true;
}

// diff of the input with the rebuilt output agrees with the plan: every
// block the rebuild took from the image stands at its start in the output,
// moved or copied from a record of the input with the same bytes, the same,
// or changed where the input held a record of that signature there. It
// counts every record of each image once, says rightly where changed
// records and the bytes outside every record differ, and finds no tail in
// images of one length. The output is read with the input's format, with
// which the blocks were cut.
void CheckDiff(const CasePaths& paths, const TransferPreview& preview, const Bytes& input) {
  // With the patch applied the blocks come from patched bytes the input file does not hold, so the
  // record pairing would not hold either.
  if (preview.image.patch.Applies()) return;  // the blocks were cut from the patched image
  const Bytes output = ReadAll(paths.output);
  CFile a, b;
  Check(a.Open(paths.input.c_str(), CFile::modeRead), "cannot open the input for diff");
  Check(b.Open(paths.output.c_str(), CFile::modeRead), "cannot open the output for diff");
  // Both sides are read with the input's format, so BetterFormat must not prefer another one for
  // B.
  ImageComparison diff(a, b, std::nullopt, preview.image.newFormat);
  Check(!diff.BetterFormat(ImageSide::B), "diff suggests another format for an image read as given");
  std::map<uint64_t, RecordDiff> inOutput;  // by offset in the output
  uint64_t recordsOf[2] = {0, 0};
  // Marks bytes inside some record of either image, over the input's length capped at the rebuilt
  // area. The rest are the bytes outside every record.
  std::vector<bool> covered(size_t(std::min<uint64_t>(input.size(), kRebuiltAreaEnd)), false);
  auto cover = [&](const RecordSide& side, const Bytes& image) {
    const uint64_t end = std::min<uint64_t>({side.offset + side.size, image.size(), covered.size()});
    for (uint64_t at = side.offset; at < end; ++at) covered[size_t(at)] = true;
  };
  diff.CompareRecords([&](const RecordDiff& d) {
    if (d.a) cover(*d.a, input);
    if (d.b) cover(*d.b, output);
    const bool copyInA = d.copyIn == ImageSide::A, copyInB = d.copyIn == ImageSide::B;
    // A pair whose copy lies on B is not counted for A, and the reverse, so each record of each
    // image is counted once, as recordCount counts it.
    recordsOf[0] += d.a && !copyInB;
    recordsOf[1] += d.b && !copyInA;
    // Keyed by output offset so each planned block can be looked up by its start. Copies are left
    // out.
    if (d.b && !copyInA) inOutput.emplace(d.b->offset, d);
    Check(d.status == RecordStatus::Changed || !d.differences,
          "diff locates bytes in a record it calls " + std::string(StatusName(d.status)));
    if (d.status != RecordStatus::Changed || !d.differences) return;
    // Each side is cut at its image's end and compared over the longer length, so a record that
    // runs past one image's end shows as trailing differences.
    const uint64_t lengthA = std::min(d.a->size, input.size() - d.a->offset);
    const uint64_t lengthB = std::min(d.b->size, output.size() - d.b->offset);
    const ByteDifferences want = ModelDifferences(
        Bytes(input.begin() + long(d.a->offset), input.begin() + long(d.a->offset + lengthA)),
        Bytes(output.begin() + long(d.b->offset), output.begin() + long(d.b->offset + lengthB)), 0,
        std::max(lengthA, lengthB), kListedRecordRanges, [](uint64_t) { return true; });
    Check(SameDifferences(*d.differences, want),
          "diff's differences inside the changed record at " + Hex(d.a->offset) + " are not the bytes'");
  });
  Check(recordsOf[0] == diff.A().recordCount && recordsOf[1] == diff.B().recordCount,
        "diff counts " + std::to_string(recordsOf[0]) + " and " + std::to_string(recordsOf[1]) +
            " records for " + std::to_string(diff.A().recordCount) + " and " +
            std::to_string(diff.B().recordCount));
  const ByteComparison& bytes = diff.CompareBytes();
  Check(!diff.Identical() || input == output, "diff calls different files identical");
  Check(!bytes.tail && !bytes.keptArea.oneSided, "diff finds a tail in images of one length");
  // Only positions no record covers are counted, and from offset 0, matching how the comparison
  // reports outsideRecords.
  const ByteDifferences outside = ModelDifferences(input, output, 0, covered.size(), kListedRanges,
                                                   [&](uint64_t at) { return !covered[at]; });
  // The model counts from the image's start, as the comparison does.
  Check(SameDifferences(bytes.outsideRecords, outside),
        "diff's bytes outside every record are not the images'");
  for (const PlannedBlock& block : preview.plan.blocks) {
    // Supplied blocks have no record in the input to pair with.
    if (!block.file.empty()) continue;
    const auto found = inOutput.find(block.start);
    Check(found != inOutput.end(), "diff shows no record of the input at " + Hex(block.start) +
                                       " of the output, where the block from " + Hex(block.source) + " went");
    const RecordDiff& d = found->second;
    Check(d.sig == block.sig && d.b->size == block.size,
          "diff's record at " + Hex(block.start) + " is not the planned block");
    // Blocks with equal bytes may pair with one another's sources; one left
    // over shows on its side only.
    if (d.status == RecordStatus::OnlyB) continue;
    // Moved, Same or Copied must pair with an input record holding the block's source bytes. Any
    // other status must be Changed, at the very offset the block took.
    if (d.status == RecordStatus::Moved || d.status == RecordStatus::Same || d.status == RecordStatus::Copied)
      Check(d.a->size == block.size &&
                std::equal(input.begin() + long(d.a->offset), input.begin() + long(d.a->offset + block.size),
                           input.begin() + long(block.source)),
            "diff moves the block at " + Hex(block.start) + " from a record with other bytes");
    else
      Check(d.status == RecordStatus::Changed && d.a->offset == block.start,
            std::string("diff calls the block at ") + Hex(block.start) + " " + StatusName(d.status));
  }
}

// The second rebuild of every input: the same image and choices with the
// input's modules, removals and replacements, into a free output, checked
// against the model's own collection order; its dry run must agree.
void RunEdited(const FuzzCase& c, const CaseFiles& files, const CasePaths& paths,
               std::set<std::string>& made) {
  // Writes to edited.rom so the first run's output stays untouched. A deque is used because
  // emplace_back on it keeps references to earlier elements valid, and the request holds pointers
  // to them.
  CasePaths edited = paths;
  edited.output = TheFolder().Path("edited.rom");
  std::deque<CFile> slots;
  TransferRequest request{paths.input, edited.output, &slots.emplace_back(), &slots.emplace_back(), {}, {},
                          {}};
  std::vector<CaseEdit> edits;
  for (size_t i = 0; i < c.edits.size(); ++i) {
    const EditDescription& e = c.edits[i];
    const Bytes* bytes[] = {&files.logo, &files.palette, &files.module};
    const std::string name = "edit-" + std::to_string(i) + ".bin";
    // file % 3 picks the logo, palette or module bytes. The offset comes from EditOffset, like the
    // model's.
    CaseEdit edit{e.op, EditOffset(e, files.image), *bytes[e.file % 3], TheFolder().Path(name)};
    // A removal names only an offset, so it has no file to write or track.
    if (e.op != EditOp::Remove) {
      WriteAll(edit.path, edit.file);
      made.insert(name);
    }
    if (e.op == EditOp::Module)
      request.asked.push_back({AskKind::InsertModule, edit.path, 0, 0, &slots.emplace_back()});
    if (e.op == EditOp::Remove) request.asked.push_back({AskKind::RemoveRecord, "", edit.offset});
    if (e.op == EditOp::Replace)
      request.asked.push_back({AskKind::ReplaceRecord, edit.path, edit.offset, 0, &slots.emplace_back()});
    edits.push_back(std::move(edit));
  }
  // Logo and palette are asked for together. An empty path stands where the case does not give the
  // file.
  if (c.Has(bit::kChangeLogo)) {
    request.asked.push_back(
        {AskKind::SupplyLogo, c.Has(bit::kGiveLogo) ? paths.logo : "", 0, 0, &slots.emplace_back()});
    request.asked.push_back(
        {AskKind::SupplyPalette, c.Has(bit::kGivePalette) ? paths.palette : "", 0, 0, &slots.emplace_back()});
  }
  if (c.Has(bit::kDramDivisor)) request.asked.push_back({AskKind::SetDivisor, "", 0, c.divisor});

  const ExpectedTransfer want = ExpectEdited(c, files, edited, edits);
  // Both runs answer yes, so the dry run and the real run face the same choices and must end
  // alike.
  ScriptedUi dryUi(true);
  TransferPreview preview;
  const TransferResult dry = PreviewTransfer(request, dryUi, preview);
  ScriptedUi ui(true);
  const TransferResult got = RunTransfer(request, ui);
  const std::string said = ui.errors.empty() ? "(no error)" : ui.errors.front();
  Check(got == want.result, std::string("edited: result ") + Name(got) + ", expected " + Name(want.result) +
                                "; error: " + said + "; expected error: " + want.message);
  Check(dry == got, std::string("edited: the dry run ends ") + Name(dry) + ", the run " + Name(got));
  for (const CFile& slot : slots) Check(!slot.IsOpen(), "edited: a file slot is still open");
  Check(StateOf(paths.input).bytes == files.image, "edited: the input changed");
  if (got == TransferResult::Completed) {
    made.insert("edited.rom");
    Check(ui.errors.empty() && ui.finishes.size() == 1, "edited: a completed run shows the completion box");
    CheckCompleted(c, files.image, ReadAll(edited.output), want);
    std::vector<uint64_t> removed;
    for (const RemovedRecord& r : preview.plan.removed) removed.push_back(r.offset);
    Check(removed == want.removed, "edited: the dry run removes other records");
    const Bytes output = ReadAll(edited.output);
    const Bytes image = PatchedImage(c, files.image);
    for (const PlannedBlock& b : preview.plan.blocks) {
      // Supplied blocks are read back from their file. All others come from the patched image.
      const Bytes source = b.supplied ? ReadAll(b.file) : image;
      Check(b.source + b.size <= source.size() &&
                std::equal(source.begin() + long(b.source), source.begin() + long(b.source + b.size),
                           output.begin() + long(b.start)),
            "edited: the dry run puts " + SignatureName(b.sig) + " from " + Hex(b.source) + " at " +
                Hex(b.start) + "; the output does not hold it there");
    }
  } else {
    Check(ui.errors.size() == 1 && ui.errors.front() == want.message,
          "edited: error '" + said + "', expected '" + want.message + "'");
    Check(dryUi.errors.size() == 1 && dryUi.errors.front() == want.message,
          "edited: the dry run's error differs from '" + want.message + "'");
    // A stopped edited run must not create edited.rom, which is not in made.
    Check(!StateOf(edited.output).exists, "edited: a stopped run made its output");
  }
}

// Runs one decoded case end to end. It builds the files, judges the dry run, runs the transfer,
// checks it against the model, then runs info, extract, diff and the edited run against it, and
// finally checks that the folder holds exactly the expected names.
void RunOne(const FuzzCase& c) {
  const Folder& folder = TheFolder();
  // Leftovers from the previous input would change how the paths are placed and what the final
  // listing finds.
  folder.Clear();
  const CaseFiles files{Expand(c.image), Expand(c.logo), Expand(c.palette), Expand(c.module)};

  // Every name that should remain in the folder at the end. Each step that creates a file adds its
  // name here.
  std::set<std::string> made{"input.rom"};
  CasePaths paths;
  paths.input = folder.Path("input.rom");
  WriteAll(paths.input, files.image);
  paths.logo = Place(c.logoKind, folder.Path("logo.bin"), paths.input, files.logo, made, "logo.bin");
  // The palette's previous path is the logo's, which may itself already be the input's.
  paths.palette =
      Place(c.paletteKind, folder.Path("palette.bin"), paths.logo, files.palette, made, "palette.bin");
  paths.module =
      Place(c.moduleKind, folder.Path("module.bin"), paths.input, files.module, made, "module.bin");
  paths.output = c.outputKind == OutputKind::SameAsInput ? paths.input : folder.Path("output.rom");
  PlaceOutput(c.outputKind, paths.output, paths.input);
  if (c.outputKind != OutputKind::Absent && c.outputKind != OutputKind::SameAsInput)
    made.insert("output.rom");

  // Taken after placement, so failed and declined runs can be checked for leaving the output
  // exactly as it was.
  const PathState outputBefore = StateOf(paths.output);
  const ExpectedTransfer want = Expect(c, files, paths);

  TransferPaths given;
  given.inputRom = paths.input;
  given.outputRom = paths.output;
  if (c.Has(bit::kGiveLogo)) given.logoFile = paths.logo;
  if (c.Has(bit::kGivePalette)) given.paletteFile = paths.palette;
  if (c.Has(bit::kGiveModule)) given.moduleFile = paths.module;
  ProgramOptions settings;
  if (c.Has(bit::kChangeLogo)) settings.options |= OPT_CHANGE_LOGO;
  if (c.Has(bit::kDramDivisor)) settings.options |= OPT_DRAM_DIVISOR;
  settings.dramDivisor = c.divisor;

  // The dry run goes first and is checked to change nothing, so the real run starts from the same
  // folder the model was given.
  const TransferPreview preview = DryRun(c, files, paths, given, settings);

  CFile input, output, logo, palette, module;
  ScriptedUi ui(c.Has(bit::kAnswerYes));
  const TransferResult got = RunTransfer(given, settings, {input, output, logo, palette, module}, ui);

  const std::string said = ui.errors.empty() ? "(no error)" : ui.errors.front();
  Check(got == want.result, std::string("result ") + Name(got) + ", expected " + Name(want.result) +
                                "; error: " + said + "; expected error: " + want.message);
  Check(ui.questions.size() == (want.asks ? 1u : 0u),
        "asked " + std::to_string(ui.questions.size()) + " times");
  for (const CFile* slot : {&input, &output, &logo, &palette, &module})
    Check(!slot->IsOpen(), "a file slot is still open after the run");
  Check(StateOf(paths.input).bytes == files.image, "the input changed");
  // Only regular supplied files can be read back. A missing one, a folder, a fifo or a shared path
  // is skipped.
  if (c.logoKind == FileKind::Regular) Check(ReadAll(paths.logo) == files.logo, "the logo file changed");
  if (c.paletteKind == FileKind::Regular)
    Check(ReadAll(paths.palette) == files.palette, "the palette changed");
  if (c.moduleKind == FileKind::Regular) Check(ReadAll(paths.module) == files.module, "the module changed");

  switch (got) {
    case TransferResult::Completed:
      Check(ui.errors.empty() && ui.finishes.size() == 1, "a completed run shows exactly the completion box");
      Check(ui.notices.size() == want.notices, std::to_string(ui.notices.size()) + " notices");
      CheckCompleted(c, files.image, ReadAll(paths.output), want);
      CheckPreviewIsOutput(c, files, preview, ReadAll(paths.output));
      CheckDiff(paths, preview, files.image);
      // Whether it existed before or not, output.rom is now expected to stay.
      made.insert("output.rom");
      break;
    case TransferResult::Contradicts:
    case TransferResult::Failed:
      Check(ui.errors.size() == 1 && ui.finishes.empty(), std::to_string(ui.errors.size()) + " errors shown");
      Check(ui.errors.front() == want.message, "error '" + said + "', expected '" + want.message + "'");
      Check(StateOf(paths.output) == outputBefore, "a failed run changed the output path");
      break;
    case TransferResult::Declined:
      Check(ui.errors.empty() && ui.finishes.empty(), "a declined run shows nothing more");
      Check(ui.notices.size() == 1, "a declined run says why");
      Check(StateOf(paths.output) == outputBefore, "a declined run changed the output path");
      break;
  }
  // Non-completed runs pass no output, and the later checks read it only for Completed.
  const Bytes written = got == TransferResult::Completed ? ReadAll(paths.output) : Bytes();
  CheckOwnPlanAgrees(c, paths, files.image, got, said, written);
  const bool ownRecordsOnly =
      !c.Has(bit::kGiveModule) && !c.Has(bit::kChangeLogo) && !c.Has(bit::kDramDivisor);
  CheckExtract(files, paths, got, said, written, ownRecordsOnly);
  // Runs last, after every check of the first run, and adds its own files to made.
  RunEdited(c, files, paths, made);
  // Both directions: nothing unexpected is left over, and nothing expected has gone.
  const std::set<std::string> left = Entries(folder.path());
  for (const std::string& name : left) Check(made.count(name) == 1, "left behind: " + name);
  for (const std::string& name : made) Check(left.count(name) == 1, "gone: " + name);
}

}  // namespace
}  // namespace tarn::fuzz

// Decode accepts any bytes, so every input runs. The return value is always 0; a broken rule ends
// the process through Violation instead.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  tarn::fuzz::RunOne(tarn::fuzz::Decode(data, size));
  return 0;
}
