/*
 * Scans an image paragraph by paragraph for records and turns what the scan finds into a rebuild
 * plan. ImageScanner receives pieces in order and holds back each piece's last paragraph until the
 * next byte completes its data length field. It overlays the boot patch on the paragraphs the
 * patch can change, notes the first $VER, and files each collected record in its group with sizes
 * for both header formats. RebuildPlanner collects modules, edits, $IMG, $EMG and the logo and
 * palette as blocks and sums their rounded sizes. Pack then places the blocks downward from
 * kRebuiltAreaEnd. DecideBootPatch runs before the scan, because the scan reads the patched bytes.
 */
#include "image/plan.h"

#include <algorithm>
#include <cstring>

#include "image/messages.h"

namespace tarn {
namespace {

// A paragraph and the byte after it, where its data length field ends.
constexpr size_t kWindow = kParagraph + 1;
// Every window read for a paragraph is exactly long enough to include the last byte of its data
// length field.
static_assert(kDataLengthEnd == kWindow, "the data length field ends one byte past the paragraph");

// The pieces the transfer's copy shows the scanner, for the views as well.
constexpr size_t kScanPiece = CFile::kCopyPiece;
// Each Feed then starts on a paragraph boundary, which the scanner relies on when it computes
// offsets as m_fed + at.
static_assert(kScanPiece % kParagraph == 0, "pieces must not split paragraphs");

// Clamps the sum at UINT64_MAX instead of wrapping, so huge declared lengths still compare as too
// large; for example, UINT64_MAX - 1 plus 5 gives UINT64_MAX.
uint64_t SaturatingAdd(uint64_t a, uint64_t b) { return a > UINT64_MAX - b ? UINT64_MAX : a + b; }

// The block of r, cut from the input image (no file) or a supplied file.
PlannedBlock BlockOf(const FoundRecord& r, const std::string& path, std::optional<size_t> file,
                     uint64_t needed) {
  // A needed size above UINT32_MAX is stored as UINT32_MAX. start is 0 and replaces is empty until
  // packing or Replace sets them.
  return {r.sig, path, file, r.offset, uint32_t(std::min<uint64_t>(needed, UINT32_MAX)), 0, std::nullopt};
}

// What a block takes below the one above it: packing starts on a paragraph
// and puts each block on one.
uint64_t OnParagraphs(uint64_t size) {
  // Rounds up to a whole number of paragraphs: 0 stays 0, 1 becomes kParagraph, and kParagraph + 1
  // becomes 2 * kParagraph. Sizes that would overflow give UINT64_MAX.
  return size > UINT64_MAX - (kParagraph - 1) ? UINT64_MAX
                                              : (size + kParagraph - 1) / kParagraph * kParagraph;
}

}  // namespace

RecordExtent MeasureRecord(const FoundRecord& r, uint64_t sourceLength, bool newFormat) {
  const HeaderFormat format = FormatOf(newFormat);
  // The caller must pass an offset no greater than sourceLength, or this subtraction wraps.
  const uint64_t remaining = sourceLength - r.offset;
  // A $PAL block has a fixed size per format and a record without a whole length field gets only
  // its header; only the last case reads its size from the field, so declared is true there alone.
  if (r.sig == Signature::Pal) return {format.paletteBlockSize, false, remaining};
  if (!r.hasLength) return {format.headerSize, false, remaining};
  return {DeclaredRecordSize(r.sig, r.dataLength, newFormat), true, remaining};
}

FoundRecord ReadRecordAt(CFile& file, Signature sig, uint64_t offset, uint64_t sourceLength) {
  FoundRecord r{sig, offset};
  // A record whose length field runs past the end of the file is returned without a length;
  // MeasureRecord then counts only its header.
  if (sourceLength - offset < kDataLengthEnd) return r;
  uint8_t field[4];
  file.Seek(offset + kDataLengthOffset);
  file.ReadExactly(field, sizeof field);
  r.dataLength = ReadLe32(field);
  r.hasLength = true;
  return r;
}

std::optional<Group> GroupOf(Signature sig) {
  switch (sig) {
    case Signature::Img:
      return Group::Img;
    case Signature::Emg:
      return Group::Emg;
    case Signature::Bmp:
    case Signature::Pal:
      return Group::LogoAndPalette;
    default:
      return std::nullopt;
  }
}

RecordRow RowOf(const FoundRecord& r, const ImageFacts& facts) {
  RecordRow row{r};
  row.collected = IsCollected(r.sig);
  if (row.collected) row.extent = MeasureRecord(r, facts.length, facts.newFormat);
  return row;
}

std::optional<BootRecord> ReadBootRecord(CFile& image, uint64_t length) {
  // The boot record can only start exactly kBootAreaSize bytes before the end, so a shorter image
  // has none.
  if (length < kBootAreaSize) return std::nullopt;
  const uint64_t offset = length - kBootAreaSize;
  uint8_t bytes[kKvtPatchedSize];
  image.Seek(offset);
  image.ReadExactly(bytes, sizeof bytes);
  if (!HasSignature(bytes, Signature::Kvt)) return std::nullopt;
  return BootRecord{offset, bytes[kKvtDivisorOffset], KvtChecksumHolds(bytes)};
}

void BootPatch::Overlay(uint8_t* window, uint64_t at, size_t size) const {
  // Only the divisor and checksum bytes differ from the image. Each is copied only if it falls
  // inside [at, at + size); for a window starting one byte before the checksum, the checksum lands
  // at index 1.
  for (uint32_t i : {kKvtDivisorOffset, kKvtChecksumOffset}) {
    const uint64_t patched = offset + i;
    if (patched >= at && patched - at < size) window[patched - at] = bytes[i];
  }
}

BootPatch DecideBootPatch(CFile& image, uint64_t length, bool asked, uint8_t divisor) {
  BootPatch patch;
  // When no divisor was asked for, the patch stays NotAsked and Applies is false, so the scan
  // reads the image unchanged.
  if (!asked) return patch;
  patch.offset = length - kBootAreaSize;
  image.Seek(patch.offset);
  image.ReadExactly(patch.bytes, sizeof patch.bytes);
  if (!HasSignature(patch.bytes, Signature::Kvt)) {
    patch.outcome = DivisorOutcome::NoBootRecord;
    return patch;
  }
  PatchKvt(patch.bytes, divisor);
  // Both Written and InRebuiltArea make Applies true, so the scan sees the patched record either
  // way. InRebuiltArea is chosen when the divisor byte lies below kRebuiltAreaEnd.
  patch.outcome = patch.offset + kKvtDivisorOffset < kRebuiltAreaEnd ? DivisorOutcome::InRebuiltArea
                                                                     : DivisorOutcome::Written;
  return patch;
}

ImageScanner::ImageScanner(uint64_t length, const BootPatch& patch, RecordVisitor each,
                           std::vector<uint64_t> edited)
    : m_each(std::move(each)), m_edited(std::move(edited)) {
  m_facts.length = length;
  m_facts.patch = patch;
  if (patch.Applies()) {
    // A paragraph sees a patched byte in its own bytes or its data length's last one.
    const uint64_t first = patch.offset + kKvtDivisorOffset, last = patch.offset + kKvtChecksumOffset;
    // The range starts one paragraph before the first patched byte, whose window may end on it,
    // and clamps at 0. It is wider than needed; Overlay writes only the bytes that fall inside
    // each window.
    m_patchFirst = (first >= kParagraph ? first - kParagraph : 0) / kParagraph * kParagraph;
    m_patchLast = last / kParagraph * kParagraph;
    m_patched = true;
  }
}

void ImageScanner::Feed(const uint8_t* bytes, size_t size) {
  // An empty piece is ignored, since completing a held paragraph needs bytes[0].
  if (size == 0) return;
  if (m_hasTail) {
    m_tail[kParagraph] = bytes[0];
    // The held paragraph was the last whole paragraph of the previous piece, which ends at m_fed,
    // so it starts at m_fed - kParagraph.
    Paragraph(m_tail, m_fed - kParagraph, true);
    m_hasTail = false;
  }
  // A piece that reaches the image's length has no byte after it, so its final paragraph is
  // scanned without a length instead of being held.
  const bool last = m_fed + size >= m_facts.length;
  // Bytes at the end of the image that are shorter than a paragraph are never scanned as one.
  for (size_t at = 0; at + kParagraph <= size; at += kParagraph) {
    if (at + kWindow <= size) {
      Paragraph(bytes + at, m_fed + at, true);
    } else if (last) {
      Paragraph(bytes + at, m_fed + at, false);
    } else {
      std::memcpy(m_tail, bytes + at, kParagraph);
      m_hasTail = true;
    }
  }
  m_fed += size;
}

const ImageFacts& ImageScanner::Finish() {
  // A paragraph still held when feeding stops short of length has no following byte, so it is
  // scanned without its length field.
  if (m_hasTail) Paragraph(m_tail, m_fed - kParagraph, false);
  m_hasTail = false;
  return m_facts;
}

void ImageScanner::Paragraph(const uint8_t* raw, uint64_t offset, bool lengthComplete) {
  // The version rule reads the bytes as they stand, the records as the patch leaves them.
  const uint8_t* patched = raw;
  uint8_t copy[kWindow];
  // Paragraphs the patch may change are always examined. Any other paragraph whose first byte is
  // not '$' is skipped before any signature test.
  if (m_patched && offset >= m_patchFirst && offset <= m_patchLast) {
    // Only the bytes raw really holds are copied: kParagraph when the length byte did not come.
    const size_t size = lengthComplete ? kWindow : kParagraph;
    std::memcpy(copy, raw, size);
    m_facts.patch.Overlay(copy, offset, size);
    patched = copy;
  } else if (raw[0] != '$') {
    return;
  }
  // The first $VER in the bytes as they stand decides the version and the format; later ones
  // change nothing here.
  if (!m_facts.versionOffset && HasSignature(raw, Signature::Ver)) {
    m_facts.versionOffset = offset;
    m_facts.versionDigits[0] = raw[kVersionHundredsOffset];
    m_facts.versionDigits[1] = raw[kVersionTensOffset];
    m_facts.versionDigits[2] = raw[kVersionUnitsOffset];
    m_facts.version = VersionOf(raw);
    m_facts.newFormat = IsNewFormat(raw);
  }
  // This tests whether keptAreaNewFormat has a value, not what the value is, so the first $VER at
  // or past kRebuiltAreaEnd wins even when it states the old format.
  if (offset >= kRebuiltAreaEnd && !m_facts.keptAreaNewFormat && HasSignature(raw, Signature::Ver))
    m_facts.keptAreaNewFormat = IsNewFormat(raw);
  // Records are found in the patched bytes; the version test above used the raw ones.
  const std::optional<Signature> sig = ScannedSignatureAt(patched);
  if (!sig) return;
  FoundRecord r{*sig, offset};
  if (lengthComplete) {
    r.dataLength = ReadLe32(patched + kDataLengthOffset);
    r.hasLength = true;
  }
  // Counts every scanned signature, including those with no group, such as $VER.
  ++m_facts.recordCount;
  Record(r);
  if (m_each) m_each(r);
}

void ImageScanner::Record(const FoundRecord& r) {
  const std::optional<Group> group = GroupOf(r.sig);
  if (!group) return;
  // An edited record is what its edit makes of it: it neither runs past the
  // end nor takes room as it stands.
  if (std::binary_search(m_edited.begin(), m_edited.end(), r.offset)) return;
  GroupFacts& g = m_facts.groups[int(*group)];
  ++g.count;
  // Each record is measured for both formats, so the facts serve whichever format the plan uses.
  // firstOverrun keeps only the first overrun per format.
  for (bool newFormat : {false, true}) {
    const RecordExtent extent = MeasureRecord(r, m_facts.length, newFormat);
    if (!extent.Fits() && !g.firstOverrun[newFormat]) g.firstOverrun[newFormat] = r;
    g.needed[newFormat] = SaturatingAdd(g.needed[newFormat], extent.needed);
  }
  if (!g.complete) return;
  if (g.needed[false] > kRebuiltAreaEnd) {
    // Old-format blocks are the smaller ones: in neither format can these fit.
    g.complete = false;
    // Swapping with an empty vector frees the records' memory, which clear would keep. From now on
    // only count and needed grow.
    std::vector<FoundRecord>().swap(g.records);
    return;
  }
  g.records.push_back(r);
}

ImageFacts ScanImage(CFile& image, const BootPatch& patch, ImageScanner::RecordVisitor each) {
  const uint64_t length = image.GetLength();
  ImageScanner scanner(length, patch, std::move(each));
  // The buffer is never larger than the image. For an empty image the loop does not run, and
  // Finish returns facts with no records.
  std::vector<uint8_t> piece(size_t(std::min<uint64_t>(kScanPiece, length)));
  for (uint64_t offset = 0; offset < length;) {
    const size_t want = size_t(std::min<uint64_t>(piece.size(), length - offset));
    // Each time: the visitor may read elsewhere in the image.
    image.Seek(offset);
    image.ReadExactly(piece.data(), want);
    scanner.Feed(piece.data(), want);
    offset += want;
  }
  return scanner.Finish();
}

std::string EditListProblem(const std::vector<RecordEdit>& edits) {
  // Compares every pair and returns the first repeated offset found; an empty string means no
  // offset repeats.
  for (size_t i = 0; i < edits.size(); ++i)
    for (size_t k = 0; k < i; ++k)
      if (edits[k].offset == edits[i].offset) return msg::EditedTwice(edits[i].offset);
  return "";
}

EditTarget FindEditTarget(CFile& image, const BootPatch& patch, uint64_t length, uint64_t offset,
                          bool ownLogo, const std::string& imageName) {
  EditTarget target;
  auto none = [&](const std::string& detail) {
    target.problem = msg::NoRecordToEdit(imageName, offset, detail);
    return target;
  };
  if (offset % kParagraph != 0) return none(msg::OffParagraph(offset));
  // Rejected here are offsets equal to or past the length, and offsets with less than a whole
  // paragraph after them.
  if (offset >= length || length - offset < kParagraph)
    return none(msg::PastLastParagraph(offset, imageName, length));
  // The paragraph as the scan sees it: with the patch, which may fall on it.
  uint8_t window[kWindow];
  // got equals kWindow except for the image's last paragraph, where the length field cannot be
  // whole.
  const size_t got = size_t(std::min<uint64_t>(kWindow, length - offset));
  image.Seek(offset);
  image.ReadExactly(window, got);
  if (patch.Applies()) patch.Overlay(window, offset, got);
  const std::optional<Signature> sig = ScannedSignatureAt(window);
  if (!sig) {
    // A signature that is not counted as a scanned record is still named, so the message says what
    // stands there instead of saying there is no record.
    if (const std::optional<Signature> other = SignatureAt(window)) return none(msg::NeverCollected(*other));
    return none(msg::kNoRecordThere);
  }
  const std::optional<Group> group = GroupOf(*sig);
  if (!group) return none(msg::NeverCollected(*sig));
  // conflict is set only in this case. The request names a record that the supplied logo and
  // palette replace.
  if (*group == Group::LogoAndPalette && !ownLogo) {
    target.problem = msg::SuppliedInstead(*sig, offset, imageName);
    target.conflict = true;
    return target;
  }
  FoundRecord r{*sig, offset};
  if (got == kWindow) {
    r.dataLength = ReadLe32(window + kDataLengthOffset);
    r.hasLength = true;
  }
  target.record = r;
  return target;
}

RebuildPlanner::RebuildPlanner(const ImageFacts& facts, std::string imageName)
    : m_facts(facts), m_imageName(std::move(imageName)) {
  // The output's rebuilt area is cleared: its format is then the kept area's word, or new.
  if (facts.versionOffset && *facts.versionOffset < kRebuiltAreaEnd &&
      facts.keptAreaNewFormat.value_or(true) != facts.newFormat)
    m_plan.lostVersion = facts.versionOffset;
}

void RebuildPlanner::Add(PlannedBlock block, uint64_t needed) {
  // m_needed keeps growing after blocks are dropped, so neededBytes still reports the total.
  m_needed = SaturatingAdd(m_needed, OnParagraphs(needed));
  // Every group keeps only as many records as could fit, so the blocks stay
  // few enough to show how far they got when they do not.
  if (!m_blocksDropped) m_plan.blocks.push_back(std::move(block));
}

bool RebuildPlanner::Measured(const FoundRecord& r, const std::string& path, uint64_t fileLength,
                              uint64_t& needed) {
  const RecordExtent e = MeasureRecord(r, fileLength, m_facts.newFormat);
  if (!e.Fits()) {
    m_plan.error = msg::RecordOverrun(r.sig, r.offset, path, e.needed, e.remaining, e.declared);
    return false;
  }
  needed = e.needed;
  return true;
}

bool RebuildPlanner::AddSupplied(const FoundRecord& r, const std::string& path, uint64_t fileLength,
                                 size_t file) {
  uint64_t needed = 0;
  if (!Measured(r, path, fileLength, needed)) return false;
  PlannedBlock block = BlockOf(r, path, file, needed);
  // Measured has already checked needed <= fileLength - r.offset, so this subtraction cannot wrap.
  block.leftOut = fileLength - r.offset - needed;
  Add(std::move(block), needed);
  return true;
}

void RebuildPlanner::Remove(const FoundRecord& target) {
  m_plan.removed.push_back(
      {target.sig, target.offset, MeasureRecord(target, m_facts.length, m_facts.newFormat).needed});
}

bool RebuildPlanner::Replace(const FoundRecord& target, const FoundRecord& r, const std::string& path,
                             uint64_t fileLength, size_t file) {
  uint64_t needed = 0;
  if (!Measured(r, path, fileLength, needed)) return false;
  // FindEditTarget returns a record only after GroupOf found its group, so this dereference holds
  // for the targets it gives.
  auto& replacements = m_replacements[int(*GroupOf(target.sig))];
  PlannedBlock block = BlockOf(r, path, file, needed);
  block.replaces = target.offset;
  block.leftOut = fileLength - r.offset - needed;
  // Kept in image order, as the group's own records are.
  auto at = std::find_if(replacements.begin(), replacements.end(),
                         [&](const Replacement& other) { return *other.block.replaces > target.offset; });
  replacements.insert(at, {block, needed});
  return true;
}

bool RebuildPlanner::AddGroup(Group group) {
  const bool newFormat = m_facts.newFormat;
  const GroupFacts& g = m_facts.groups[int(group)];
  const std::vector<Replacement>& replacements = m_replacements[int(group)];
  // An overrun in the plan's own format stops the plan before any of the group's blocks are added.
  if (const auto& r = g.firstOverrun[newFormat]) {
    const RecordExtent e = MeasureRecord(*r, m_facts.length, newFormat);
    m_plan.error = msg::RecordOverrun(r->sig, r->offset, m_imageName, e.needed, e.remaining, e.declared);
    return false;
  }
  if (!g.complete) {
    // Too many to keep, and so too many to fit: only the sum counts now.
    m_needed = SaturatingAdd(m_needed, g.needed[newFormat]);
    for (const Replacement& r : replacements) m_needed = SaturatingAdd(m_needed, r.needed);
    // Dropping every block and setting m_blocksDropped makes Pack report the plan as too large,
    // with no blocks to show.
    std::vector<PlannedBlock>().swap(m_plan.blocks);
    m_blocksDropped = true;
    return true;
  }
  // The group's own records and the replacements, merged by image offset.
  auto next = replacements.begin();
  auto addReplacementsBelow = [&](uint64_t offset) {
    // Replacements merge in before the first of the group's records that lies higher. For records
    // at A and C and a replacement for B with A < B < C, the order is A, B's replacement, C.
    // Edited offsets are not among the records, so offsets never tie.
    for (; next != replacements.end() && *next->block.replaces < offset; ++next)
      Add(next->block, next->needed);
  };
  for (const FoundRecord& r : g.records) {
    addReplacementsBelow(r.offset);
    const uint64_t needed = MeasureRecord(r, m_facts.length, newFormat).needed;
    Add(BlockOf(r, "", std::nullopt, needed), needed);
  }
  // Adds the replacements whose targets lie above the group's last record.
  addReplacementsBelow(UINT64_MAX);
  return true;
}

bool RebuildPlanner::Pack() {
  // Only the new format reserves room for the filler record.
  const uint32_t filler = m_facts.newFormat ? kFillerSize : 0;
  m_plan.fillerBytes = filler;
  m_plan.neededBytes = SaturatingAdd(m_needed, filler);
  // The scan leaves edited records out of its counts; they are records all the same.
  uint64_t records = m_plan.removed.size();
  for (const GroupFacts& g : m_facts.groups) records += g.count;
  // Removed records and replaced ones are missing from the group counts, because the scan skipped
  // edited offsets; they are added back here.
  for (const PlannedBlock& b : m_plan.blocks) records += b.replaces ? 1 : 0;
  m_plan.noImageRecords = records == 0;
  auto tooLarge = [&](size_t unplaced) {
    m_plan.error = msg::kTooLarge;
    m_plan.tooLarge = true;
    m_plan.unplacedBlocks = unplaced;
    return false;
  };
  const BlockPlacement placement = PlaceBlocks(m_plan.blocks);
  // The placed blocks start at misfit + 1, which is what unplacedBlocks reports.
  if (!placement.fits) return tooLarge(placement.misfit + 1);
  const uint32_t top = placement.top;
  // A plan whose blocks were dropped, or whose total with the filler exceeds the area, is too
  // large even when the kept blocks were placed.
  if (m_blocksDropped || m_plan.neededBytes > kRebuiltAreaEnd) return tooLarge(0);
  // The filler record needs the room below the lowest block.
  if (top < filler) return tooLarge(0);
  m_plan.top = top;
  m_plan.freeBytes = m_plan.top - filler;
  return true;
}

BlockPlacement PlaceBlocks(std::vector<PlannedBlock>& blocks) {
  uint32_t top = kRebuiltAreaEnd;
  // Walks from the last block collected, placing each one below the start of the one placed before
  // it; so with two blocks, the second lies just under kRebuiltAreaEnd and the first lies under
  // that.
  for (size_t i = blocks.size(); i-- > 0;) {
    const std::optional<int32_t> start = PlacementBelow(int32_t(top), blocks[i].size);
    // On failure, top is the start of the lowest block placed and i is the block that did not fit.
    if (!start) return {false, top, i};
    blocks[i].start = top = uint32_t(*start);
  }
  return {true, top, 0};
}

bool RebuildPlanner::Collect(CollectionSource& source) {
  // The steps short-circuit, so nothing runs after the first one that fails, and the plan keeps
  // that step's error.
  if (!source.AddModules(*this) || !source.AddEdits(*this)) return false;
  if (!AddGroup(Group::Img) || !AddGroup(Group::Emg)) return false;
  const bool logoAndPalette =
      source.SuppliesLogo() ? source.AddLogoAndPalette(*this) : AddGroup(Group::LogoAndPalette);
  return logoAndPalette && Pack();
}

RebuildPlan PlanOwnRebuild(const ImageFacts& facts, const std::string& imageName) {
  RebuildPlanner planner(facts, imageName);
  CollectionSource nothingSupplied;
  // The result of Collect is not needed here, since the plan's error field says whether the
  // rebuild completes.
  planner.Collect(nothingSupplied);
  return planner.Plan();
}

}  // namespace tarn
