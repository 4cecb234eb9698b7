// What a rebuild does, decided before anything is written: the header format
// and why, every record on a paragraph, which are collected and in what order,
// where each block goes, the filler's T, the free space and the first error in
// the transfer's own order. The transfer applies a plan; info, the dry run and
// extract only read one. Memory stays bounded whatever the image holds: the
// scan keeps no table of records, only what decides the rebuild.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "classlib/file.h"
#include "image/rom_format.h"

namespace tarn {

// One record on a paragraph, with its data length when the image holds the
// whole field.
struct FoundRecord {
  Signature sig;
  uint64_t offset;
  uint32_t dataLength = 0;
  bool hasLength = false;
};

// How many bytes the block of a record needs, counted without wrap-around,
// whether that number comes from its data length field, and how many bytes
// its source holds from the record's start.
struct RecordExtent {
  uint64_t needed;
  bool declared;
  uint64_t remaining;
  bool Fits() const { return needed <= remaining; }
};
RecordExtent MeasureRecord(const FoundRecord& r, uint64_t sourceLength, bool newFormat);

// Reads the record at offset of file, whose length is sourceLength.
FoundRecord ReadRecordAt(CFile& file, Signature sig, uint64_t offset, uint64_t sourceLength);

// The image's own records are collected in these groups, in this order.
enum class Group { Img, Emg, LogoAndPalette };
inline constexpr int kGroupCount = 3;
std::optional<Group> GroupOf(Signature sig);
// Whether a rebuild with the image's own logo and palette collects records
// with this signature ($IMG, $EMG, $BMP, $PAL; never $VER).
inline bool IsCollected(Signature sig) { return GroupOf(sig).has_value(); }

// The boot-area patch, decided from the image before it is scanned, since
// the scans that collect blocks see the patched bytes.
enum class DivisorOutcome {
  NotAsked,
  Written,
  NoBootRecord,   // no $KVT at L - 0x10000
  InRebuiltArea,  // the $KVT record is there, but the area it lies in is cleared
};
struct BootPatch {
  DivisorOutcome outcome = DivisorOutcome::NotAsked;
  uint64_t offset = 0;               // L - 0x10000
  uint8_t bytes[kKvtPatchedSize]{};  // the record's first bytes after the patch
  bool Applies() const {
    return outcome == DivisorOutcome::Written || outcome == DivisorOutcome::InRebuiltArea;
  }
  // Puts the patched bytes into window, size bytes read from the image at at.
  void Overlay(uint8_t* window, uint64_t at, size_t size) const;
};
// Reads the paragraph the patch looks at. Throws CFileException.
BootPatch DecideBootPatch(CFile& image, uint64_t length, bool asked, uint8_t divisor);

// The $KVT boot record at the start of the image's last 64 KiB, as it stands.
struct BootRecord {
  uint64_t offset;
  uint8_t divisor;
  bool checksumOk;
};
// Nothing when that paragraph holds no $KVT record. Throws CFileException.
std::optional<BootRecord> ReadBootRecord(CFile& image, uint64_t length);

struct GroupFacts {
  uint64_t count = 0;
  // Per header format (index: new format), the first record whose block runs
  // past the end of the image, and the bytes all of the group's blocks need.
  std::optional<FoundRecord> firstOverrun[2];
  uint64_t needed[2] = {0, 0};
  // The group's records in image order, as long as they could still fit the
  // rebuilt area in the smaller format; past that the rebuild cannot fit, and
  // the records are no longer kept.
  std::vector<FoundRecord> records;
  bool complete = true;
};

// What one pass over the image finds.
struct ImageFacts {
  uint64_t length = 0;
  std::optional<uint64_t> versionOffset;  // the first $VER record, which decides
  uint8_t versionDigits[3]{};
  uint32_t version = 0;
  bool newFormat = true;
  bool formatGiven = false;    // newFormat was given by the user, not found by the version rule
  bool foundNewFormat = true;  // what the version rule found, when the format was given
  // The format the first $VER record in the kept area states, which a
  // rebuild's output reads as when the deciding one lies in the rebuilt area.
  std::optional<bool> keptAreaNewFormat;
  BootPatch patch;
  uint64_t recordCount = 0;  // every scanned record, $VER included
  GroupFacts groups[kGroupCount];
  // Sets the header format the user gave in place of the version rule's.
  void GiveFormat(bool isNew) {
    if (!formatGiven) foundNewFormat = newFormat;
    newFormat = isNew;
    formatGiven = true;
  }
};

// Takes the image's bytes in order, in pieces of whole paragraphs (only the
// last piece may end in part of one), and finds its records. The version rule
// sees the bytes as they stand; the records are found in the image as the
// boot-area patch leaves it. each, if given, sees every record in ascending
// order.
class ImageScanner {
 public:
  using RecordVisitor = std::function<void(const FoundRecord&)>;
  // The records at the edited offsets (ascending) are left out of the
  // groups: the edits decide what becomes of them.
  ImageScanner(uint64_t length, const BootPatch& patch, RecordVisitor each = nullptr,
               std::vector<uint64_t> edited = {});
  void Feed(const uint8_t* bytes, size_t size);
  const ImageFacts& Finish();

 private:
  void Paragraph(const uint8_t* raw, uint64_t offset, bool lengthComplete);
  void Record(const FoundRecord& r);
  void FlushTail(const uint8_t* next, size_t size);

  ImageFacts m_facts;
  RecordVisitor m_each;
  std::vector<uint64_t> m_edited;
  uint64_t m_fed = 0;
  bool m_patched = false;
  uint64_t m_patchFirst = 0, m_patchLast = 0;  // paragraphs the patch can change
  // The last paragraph of a piece waits for the first byte of the next one:
  // its data length field ends there.
  uint8_t m_tail[kParagraph + 1]{};
  bool m_hasTail = false;
};

// Scans the whole image from its start. Throws CFileException.
ImageFacts ScanImage(CFile& image, const BootPatch& patch, ImageScanner::RecordVisitor each = nullptr);

// What a rebuild does to one of the image's own records, named by its
// offset: leaves it out, or puts the first record of a supplied file in its
// place in the collection order.
enum class EditKind { Remove, Replace };
struct RecordEdit {
  EditKind kind;
  uint64_t offset;
  size_t file = 0;  // Replace: the supplied file, by its place in the request
};

// The problem with a list of edits that no image can settle (one offset
// named twice); empty when there is none.
std::string EditListProblem(const std::vector<RecordEdit>& edits);

// What stands at the offset an edit names. When it is a record this
// rebuild collects, record holds it; otherwise problem says what stands
// there, and conflict tells a record that the supplied logo and palette
// take the place of (the request contradicts itself) from everything else.
struct EditTarget {
  std::optional<FoundRecord> record;
  std::string problem;
  bool conflict = false;
};
// Reads only the paragraph at offset (and the byte after it), as the patch
// leaves it. Throws CFileException.
EditTarget FindEditTarget(CFile& image, const BootPatch& patch, uint64_t length, uint64_t offset,
                          bool ownLogo, const std::string& imageName);

// One record as every view, extract, digest and comparison sees it: whether
// a rebuild with the image's own records collects it and, if so, its block as
// the image's format cuts it. Decided here once.
struct RecordRow {
  FoundRecord record;
  bool collected = false;
  RecordExtent extent{0, false, 0};  // collected records only
  bool InKeptArea() const { return record.offset >= kRebuiltAreaEnd; }
  // A block that lies whole inside the image.
  bool Whole() const { return collected && extent.Fits(); }
};
RecordRow RowOf(const FoundRecord& r, const ImageFacts& facts);

// A block the rebuild places, and where.
struct PlannedBlock {
  Signature sig;
  std::string file;                // a supplied file's path; empty for the input image
  std::optional<size_t> supplied;  // that file's place among the supplied files
  uint64_t source;                 // offset in its file
  uint32_t size;
  uint32_t start = 0;                // offset in the rebuilt area, once packed
  std::optional<uint64_t> replaces;  // the image's record whose place it takes
  uint64_t leftOut = 0;              // the bytes of a supplied file after its block, which are not copied
  // A record of the kept area: the output holds it there and in the rebuilt area.
  bool AlsoKept() const { return file.empty() && source >= kRebuiltAreaEnd; }
  // For AlsoKept: how many copies of its block the output holds, the kept
  // one included (each rebuild of a rebuild adds one). Counted by the
  // transfer, which reads the blocks; 0 until then.
  unsigned copiesInOutput = 0;
};

// One of the image's records that the rebuild leaves out.
struct RemovedRecord {
  Signature sig;
  uint64_t offset;
  uint64_t size;  // the bytes its block would need
};

struct RebuildPlan {
  std::vector<PlannedBlock> blocks;  // collection order: ascending start
  std::vector<RemovedRecord> removed;
  std::string error;               // what stops the rebuild; empty when it completes
  uint32_t top = kRebuiltAreaEnd;  // start of the lowest block (T of the filler)
  uint32_t freeBytes = 0;          // unused bytes below the lowest block
  bool Completes() const { return error.empty(); }

  // What the rebuild passes over without stopping, for the front ends to say.
  bool noImageRecords = false;  // the image holds no $IMG, $EMG, $BMP or $PAL record
  // The deciding $VER record, when it lies in the rebuilt area and the
  // output, without it, reads as the other format.
  std::optional<uint64_t> lostVersion;

  // When the blocks do not fit: the bytes they take on their paragraphs,
  // the filler's included, against kRebuiltAreaEnd. The blocks from
  // unplacedBlocks on were placed; the one before them did not fit (none:
  // the filler did not). A group with too many records to keep leaves no
  // blocks to show at all.
  bool tooLarge = false;
  uint64_t neededBytes = 0;
  uint32_t fillerBytes = 0;
  size_t unplacedBlocks = 0;
};

// Where the blocks go, in the order they were collected: the one collected
// last highest, each of the others on the highest paragraph below the one
// collected after it, so that a plan's blocks ascend. Blocks that do not all
// fit are placed as far as they go: from misfit + 1 on, below kRebuiltAreaEnd
// down to top, and blocks[misfit] is the one that did not fit.
struct BlockPlacement {
  bool fits;
  uint32_t top;  // the start of the lowest placed block; kRebuiltAreaEnd for none
  size_t misfit;
};
BlockPlacement PlaceBlocks(std::vector<PlannedBlock>& blocks);

class RebuildPlanner;

// What a rebuild collects beyond the image's own records. The collection
// asks for each kind when its turn comes, so that a supplied file is opened
// and read only then. Each step adds to the planner and returns false once
// the plan holds its error. Without one, the image's own records only.
class CollectionSource {
 public:
  virtual ~CollectionSource() = default;
  virtual bool AddModules(RebuildPlanner&) { return true; }
  // Edits (Remove, Replace) come before the groups they touch.
  virtual bool AddEdits(RebuildPlanner&) { return true; }
  // Whether the logo and palette are supplied in place of the image's own.
  virtual bool SuppliesLogo() const { return false; }
  virtual bool AddLogoAndPalette(RebuildPlanner&) { return true; }
};

// Builds a plan. Collect runs every step in the one collection order; the
// steps themselves are for a CollectionSource. Each returns false once the
// plan holds its error; later steps must not run.
class RebuildPlanner {
 public:
  RebuildPlanner(const ImageFacts& facts, std::string imageName);
  // Collects in order (modules, edits, the image's $IMG, then $EMG, then
  // logo and palette, the image's or supplied) and places every block.
  bool Collect(CollectionSource& source);
  const ImageFacts& Facts() const { return m_facts; }
  // The first record of a supplied file, which is the file-th of the request.
  bool AddSupplied(const FoundRecord& r, const std::string& path, uint64_t fileLength, size_t file);
  // Leaves out the image's record at target's offset.
  void Remove(const FoundRecord& target);
  // Puts the first record of a supplied file (the file-th) in the place of
  // the image's record target.
  bool Replace(const FoundRecord& target, const FoundRecord& r, const std::string& path, uint64_t fileLength,
               size_t file);
  // One group of the image's own records.
  bool AddGroup(Group g);
  // Places every block; false when they do not fit with the filler.
  bool Pack();
  const RebuildPlan& Plan() const { return m_plan; }

 private:
  void Add(PlannedBlock block, uint64_t needed);
  bool Measured(const FoundRecord& r, const std::string& path, uint64_t fileLength, uint64_t& needed);

  struct Replacement {
    PlannedBlock block;
    uint64_t needed;
  };

  const ImageFacts& m_facts;
  std::string m_imageName;
  RebuildPlan m_plan;
  uint64_t m_needed = 0;  // the bytes of every block collected so far, on their paragraphs
  bool m_blocksDropped = false;
  std::vector<Replacement> m_replacements[kGroupCount];
};

// The plan of a rebuild with the image's own records and nothing supplied.
RebuildPlan PlanOwnRebuild(const ImageFacts& facts, const std::string& imageName);

}  // namespace tarn
