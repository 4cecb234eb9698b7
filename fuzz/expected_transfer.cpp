/*
 * Predicts what a transfer must do with a fuzz case by modelling the record rules directly on
 * bytes in memory. Expect and ExpectEdited build a Model and call Run. Run first rejects
 * contradictory edits, short images and a declined replace question; then Steps patches the boot
 * record, collects record blocks into m_cut (modules, the image's $IMG and $EMG records, then the
 * logo and palette), and Pack lays those blocks out downward from the top of the rebuilt area. Any
 * stop is thrown as Stopped and turned into a result and a message. FindTargets and
 * CutReplacements pass what the edits ask for to CollectFromImage through m_targets,
 * m_replacements and m_removed.
 */
#include "fuzz/expected_transfer.h"

#include <algorithm>
#include <map>

#include "image/messages.h"

namespace tarn::fuzz {
namespace {

// The format's numbers, written down here from its description rather than
// taken from the engine, so that a wrong constant there cannot pass here too.
constexpr size_t kRebuilt = 0x30000;
// Paragraph size: records start on multiples of it, and packed blocks start on multiples of it
// too.
constexpr size_t kGrid = 16;
// Offset inside a record of its 32-bit little-endian length field; the block's size is that length
// plus the header.
constexpr size_t kLengthAt = 13;
constexpr uint64_t kOldHeader = 21, kNewHeader = 32;
constexpr uint64_t kOldPalette = 1040, kNewPalette = 1056;
// Offsets inside a $VER record of its three ASCII digits.
constexpr size_t kHundredsAt = 4, kTensAt = 6, kUnitsAt = 8;
// A version of 325 or more means the new format.
constexpr uint32_t kNewFrom = 325;
// The $KVT record lies kBootFromEnd bytes before the end of the image; its divisor byte is at 6
// and its checksum byte at 8.
constexpr size_t kBootFromEnd = 0x10000, kDivisorAt = 6, kChecksumAt = 8;
// Size and fields of the $PAD record that Pack writes at offset 0 in the new format.
constexpr int64_t kPadSize = 32;
constexpr uint32_t kPadKind = 3, kPadTrailer = 0x0A000000;

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

// Compares exactly four bytes; every caller makes sure four bytes can be read at p.
bool Is(const uint8_t* p, const char* sig) { return std::equal(sig, sig + 4, p); }

const char* TextOf(Signature sig) {
  switch (sig) {
    case Signature::Img:
      return "$IMG";
    case Signature::Emg:
      return "$EMG";
    case Signature::Bmp:
      return "$BMP";
    // Every other value, Pal included, maps to "$PAL".
    default:
      return "$PAL";
  }
}

// Thrown to leave Steps at the first stop. The result defaults to Failed, and Contradicts is given
// for cases the edits make impossible.
struct Stopped {
  std::string message;
  TransferResult result = TransferResult::Failed;
};

const char* const kNamed[] = {"$VER", "$IMG", "$EMG", "$BMP", "$PAL", "$PAD", "$KVT"};

// The signature a file or paragraph begins with, among names; empty for none.
std::string Beginning(const uint8_t* p, size_t size, const char* const* names, size_t count) {
  if (size < 4) return "";
  for (size_t i = 0; i < count; ++i)
    if (Is(p, names[i])) return names[i];
  return "";
}

class Model {
 public:
  Model(const FuzzCase& c, const CaseFiles& files, const CasePaths& paths,
        const std::vector<CaseEdit>* edits = nullptr)
      : m_case(c), m_files(files), m_paths(paths), m_image(files.image), m_edits(edits) {}

  ExpectedTransfer Run() {
    ExpectedTransfer out;
    // Two non-module edits at the same offset contradict each other. Module edits carry no offset
    // and are ignored here.
    if (m_edits)
      for (size_t i = 0; i < m_edits->size(); ++i)
        for (size_t k = 0; k < i; ++k)
          if (Edited(i) && Edited(k) && (*m_edits)[i].offset == (*m_edits)[k].offset) {
            out.result = TransferResult::Contradicts;
            out.message = msg::EditedTwice((*m_edits)[i].offset);
            return out;
          }
    // This is checked before the replace question, so a short image fails without anything being
    // asked.
    if (m_image.size() < kRebuilt) {
      out.message = msg::ImageTooShort(m_paths.input, m_image.size());
      return out;
    }
    if (m_case.outputKind == OutputKind::Existing) {
      out.asks = true;
      // Without the yes bit the question is declined: one notice (the existing output was kept)
      // and no output.
      if (!m_case.Has(bit::kAnswerYes)) {
        out.result = TransferResult::Declined;
        out.notices = 1;
        return out;
      }
    }
    try {
      Steps();
      out.result = TransferResult::Completed;
      out.output = m_image;
      // One notice for each module that was not inserted, plus one when the divisor is lost.
      out.notices = m_modulesSkipped + unsigned(DivisorLost());
      out.removed = m_removed;
    } catch (const Stopped& stop) {
      out.message = stop.message;
      out.result = stop.result;
    }
    return out;
  }

 private:
  void Steps() {
    // Anything but a plain absent or existing file cannot be held for writing.
    if (m_case.outputKind != OutputKind::Absent && m_case.outputKind != OutputKind::Existing)
      throw Stopped{msg::OpenError(m_paths.output)};
    // The version is read from the image before it is patched. It decides the header and palette
    // sizes that every later Collect uses, so it has to come first.
    m_newFormat = FirstVersionSaysNew();
    // From here on m_image holds the patched image, and every record is cut from it.
    m_image = PatchedImage(m_case, m_image);
    if (m_edits) {
      FindTargets();
      // Modules are collected first, so Pack places them lowest. A module file that does not begin
      // with $IMG is counted as skipped instead.
      for (const CaseEdit& e : *m_edits)
        if (e.op == EditOp::Module && StartsWith(e.file, Signature::Img))
          Collect(e.file, Signature::Img, 0, e.path);
        else if (e.op == EditOp::Module)
          ++m_modulesSkipped;
      // Replacement blocks are cut before the image is scanned, so CollectFromImage can put them
      // in place of the records they replace.
      CutReplacements();
    } else if (m_case.Has(bit::kGiveModule)) {
      Open(m_case.moduleKind, m_paths.module);
      if (StartsWith(m_files.module, Signature::Img))
        Collect(m_files.module, Signature::Img, 0, m_paths.module);
      else
        ++m_modulesSkipped;
    }
    // When the logo is not being changed, the image's own $BMP and $PAL records are collected.
    const bool ownLogo = !m_case.Has(bit::kChangeLogo);
    // All $IMG records are collected before any $EMG record, each group in image order.
    for (Signature wanted : {Signature::Img, Signature::Emg}) CollectFromImage({wanted});
    // One pass for both signatures keeps $BMP and $PAL records in their image order relative to
    // each other.
    if (ownLogo) CollectFromImage({Signature::Bmp, Signature::Pal});
    if (!ownLogo) {
      // The order of these checks decides which message wins: with neither logo nor palette given,
      // the result is kNoLogoFile.
      if (!m_case.Has(bit::kGiveLogo)) throw Stopped{msg::kNoLogoFile};
      Open(m_case.logoKind, m_paths.logo);
      if (!m_case.Has(bit::kGivePalette)) throw Stopped{msg::kNoPaletteFile};
      Open(m_case.paletteKind, m_paths.palette);
      if (!StartsWith(m_files.logo, Signature::Bmp)) throw Stopped{msg::kNotLogoFile};
      Collect(m_files.logo, Signature::Bmp, 0, m_paths.logo);
      if (!StartsWith(m_files.palette, Signature::Pal)) throw Stopped{msg::kNotPaletteFile};
      Collect(m_files.palette, Signature::Pal, 0, m_paths.palette);
    }
    Pack();
  }

  // Asked for, and either no $KVT record where the patch looks or one whose
  // divisor byte is cleared with the rebuilt area.
  bool DivisorLost() const {
    if (!m_case.Has(bit::kDramDivisor)) return false;
    // Run has already ensured the size is at least kRebuilt, which exceeds kBootFromEnd, so this
    // cannot underflow.
    const size_t kvt = m_files.image.size() - kBootFromEnd;
    // With an image of exactly 0x30000 bytes, kvt is 0x20000 and 0x20006 < 0x30000, so the divisor
    // is zeroed with the rebuilt area and counts as lost.
    return !Is(&m_files.image[kvt], "$KVT") || kvt + kDivisorAt < kRebuilt;
  }

  bool FirstVersionSaysNew() const {
    // Only paragraph starts are scanned and the first $VER found decides; with no $VER the new
    // format is assumed.
    for (size_t at = 0; at + kGrid <= m_image.size(); at += kGrid) {
      if (!Is(&m_image[at], "$VER")) continue;
      // A digit is its byte minus '0', wrapped to 8 bits, so a non-digit gives a large value: '/'
      // gives 255, and the version then counts as new. "324" is old and "325" is new.
      auto digit = [&](size_t offset) { return uint32_t(uint8_t(m_image[at + offset] - '0')); };
      return 100 * digit(kHundredsAt) + 10 * digit(kTensAt) + digit(kUnitsAt) >= kNewFrom;
    }
    return true;
  }

  // A supplied file whose path names no regular file of its own fails to
  // open; one that shares the path of a file opened before it is held.
  static void Open(FileKind kind, const std::string& path) {
    if (kind != FileKind::Regular) throw Stopped{msg::OpenError(path)};
  }

  static bool StartsWith(const Bytes& file, Signature sig) {
    return file.size() >= 4 && Is(file.data(), TextOf(sig));
  }

  // Module edits are not edits of a record, so the offset checks pass them by.
  bool Edited(size_t i) const { return (*m_edits)[i].op != EditOp::Module; }

  // What each edit names, in their order, in the image as patched.
  void FindTargets() {
    for (size_t i = 0; i < m_edits->size(); ++i) {
      if (!Edited(i)) continue;
      const uint64_t offset = (*m_edits)[i].offset;
      auto none = [&](const std::string& detail) {
        throw Stopped{msg::NoRecordToEdit(m_paths.input, offset, detail)};
      };
      // The offset must be a multiple of the paragraph size: 0x18 fails and 0x20 passes.
      if (offset % kGrid != 0) none(msg::OffParagraph(offset));
      if (offset + kGrid > m_image.size())
        none(msg::PastLastParagraph(offset, m_paths.input, m_image.size()));
      // kGrid is given as the size, so four bytes are always there to compare.
      const std::string sig = Beginning(&m_image[offset], kGrid, kNamed, 7);
      if (sig.empty()) none(msg::kNoRecordThere);
      if (sig == "$VER") none(msg::NeverCollected(Signature::Ver));
      if (sig == "$PAD") none(msg::NeverCollected(Signature::Pad));
      if (sig == "$KVT") none(msg::NeverCollected(Signature::Kvt));
      // When the logo is changed the image's $BMP and $PAL records are never collected, so an edit
      // of one contradicts the case.
      if ((sig == "$BMP" || sig == "$PAL") && m_case.Has(bit::kChangeLogo))
        throw Stopped{
            msg::SuppliedInstead(sig == "$BMP" ? Signature::Bmp : Signature::Pal, offset, m_paths.input),
            TransferResult::Contradicts};
      // Run has already rejected duplicate offsets, so each offset is stored only once.
      m_targets[offset] = sig;
    }
  }

  // Each replacement, in the order of the edits: it must begin as its record
  // does and hold its whole block.
  void CutReplacements() {
    for (const CaseEdit& e : *m_edits) {
      // Removals are kept in edit order; Run also returns them as out.removed.
      if (e.op == EditOp::Remove) m_removed.push_back(e.offset);
      if (e.op != EditOp::Replace) continue;
      // at() finds the offset, because every Replace edit passed FindTargets or the run already
      // stopped there.
      const std::string& want = m_targets.at(e.offset);
      const std::string begins = Beginning(e.file.data(), e.file.size(), kNamed, 7);
      // FindTargets leaves only these four signatures in m_targets; the last branch covers $PAL.
      const Signature sig = want == "$IMG"   ? Signature::Img
                            : want == "$EMG" ? Signature::Emg
                            : want == "$BMP" ? Signature::Bmp
                                             : Signature::Pal;
      if (begins != want)
        throw Stopped{msg::ReplacementMismatch(e.path, begins, sig, e.offset, m_paths.input)};
      Collect(e.file, sig, 0, e.path);
      // Collect pushed the block onto m_cut. It is moved out again so that CollectFromImage places
      // it where the replaced record would have gone.
      m_replacements[e.offset] = m_cut.back();
      m_cut.pop_back();
    }
  }

  void CollectFromImage(std::initializer_list<Signature> wanted) {
    // The image as it stands after the boot-record patch.
    for (size_t at = 0; at + kGrid <= m_image.size(); at += kGrid)
      for (Signature sig : wanted) {
        if (!Is(&m_image[at], TextOf(sig))) continue;
        // Records named by a Remove edit are left out entirely.
        if (std::find(m_removed.begin(), m_removed.end(), at) != m_removed.end()) continue;
        if (m_replacements.count(at)) {
          // The replacement takes the original record's place in collection order, and so its
          // place in Pack.
          m_cut.push_back(m_replacements.at(at));
          continue;
        }
        Collect(m_image, sig, at, m_paths.input);
      }
  }

  void Collect(const Bytes& source, Signature sig, uint64_t offset, const std::string& name) {
    const uint64_t header = m_newFormat ? kNewHeader : kOldHeader;
    const uint64_t remaining = source.size() - offset;
    uint64_t size = header;
    bool declared = false;
    // A palette has a fixed size, and no length field is read from it.
    if (sig == Signature::Pal) {
      size = m_newFormat ? kNewPalette : kOldPalette;
    } else if (remaining >= kLengthAt + 4) {
      // The sum is taken in 64 bits, so a large declared length cannot wrap.
      size = uint64_t(Le32(&source[offset + kLengthAt])) + header;
      declared = true;
    }
    if (size > remaining) throw Stopped{msg::RecordOverrun(sig, offset, name, size, remaining, declared)};
    // The bytes are cut now: later patches of the image must not show in the block.
    m_cut.push_back(Bytes(source.begin() + long(offset), source.begin() + long(offset + size)));
  }

  // The block collected last goes highest, each one directly below the one
  // before, its start rounded down to a paragraph.
  void Pack() {
    int64_t top = kRebuilt;
    std::vector<std::pair<int64_t, const Bytes*>> placed;
    // The block collected last is visited first and placed highest.
    for (auto block = m_cut.rbegin(); block != m_cut.rend(); ++block) {
      if (block->empty()) continue;
      // With top at 0x30000 and a block of 0x121 bytes, start is 0x2FEDF, rounded down to 0x2FED0.
      const int64_t start = top - int64_t(block->size());
      // A negative start means the blocks do not fit in the rebuilt area.
      if (start < 0) throw Stopped{msg::kTooLarge};
      top = start / int64_t(kGrid) * int64_t(kGrid);
      placed.push_back({top, &*block});
    }
    // The new format also needs room for the 32-byte $PAD record below the lowest block.
    if (m_newFormat && top < kPadSize) throw Stopped{msg::kTooLarge};
    // The whole rebuilt area is cleared first; the image beyond it stays as it was.
    std::fill(m_image.begin(), m_image.begin() + kRebuilt, uint8_t(0));
    for (const auto& [start, bytes] : placed)
      std::copy(bytes->begin(), bytes->end(), m_image.begin() + start);
    if (m_newFormat) {
      // span is the free space between the end of $PAD and the lowest block, shifted left by 8:
      // with top at 0x100, span is 0xE000. Bytes 16 to 27 of the record stay zero.
      const uint32_t span = uint32_t(top - kPadSize) << 8;
      std::copy_n("$PAD", 4, m_image.begin());
      PutLe32(&m_image[4], kPadKind);
      PutLe32(&m_image[8], span);
      PutLe32(&m_image[12], span);
      PutLe32(&m_image[28], kPadTrailer);
    }
  }

  const FuzzCase& m_case;
  const CaseFiles& m_files;
  const CasePaths& m_paths;
  Bytes m_image;
  // Set by FirstVersionSaysNew before any block is collected.
  bool m_newFormat = true;
  unsigned m_modulesSkipped = 0;  // module files that do not begin with $IMG
  // Blocks in collection order; CutReplacements also uses its back as a stack slot.
  std::vector<Bytes> m_cut;
  const std::vector<CaseEdit>* m_edits;
  std::map<uint64_t, std::string> m_targets;  // edited offset: the signature there
  std::map<uint64_t, Bytes> m_replacements;   // edited offset: the block that takes its place
  std::vector<uint64_t> m_removed;
};

}  // namespace

Bytes PatchedImage(const FuzzCase& c, const Bytes& image) {
  Bytes out = image;
  // An image that is too short, or that has no $KVT where the patch looks, is returned unchanged.
  if (!c.Has(bit::kDramDivisor) || out.size() < kRebuilt) return out;
  uint8_t* kvt = &out[out.size() - kBootFromEnd];
  if (!Is(kvt, "$KVT")) return out;
  kvt[kDivisorAt] = c.divisor;
  uint8_t sum = 0;
  for (size_t i = 0; i < kChecksumAt; ++i) sum = uint8_t(sum + kvt[i]);
  // The checksum byte makes bytes 0 through 8 sum to zero modulo 256: a sum of 0x37 gives 0xC9,
  // and a sum of 0 gives 0.
  kvt[kChecksumAt] = uint8_t(0x100 - sum);
  return out;
}

ExpectedTransfer Expect(const FuzzCase& c, const CaseFiles& files, const CasePaths& paths) {
  return Model(c, files, paths).Run();
}

ExpectedTransfer ExpectEdited(const FuzzCase& c, const CaseFiles& files, const CasePaths& paths,
                              const std::vector<CaseEdit>& edits) {
  FuzzCase edited = c;
  // The output is forced to Absent, so the rebuild neither asks the replace question nor fails to
  // open the output.
  edited.outputKind = OutputKind::Absent;
  return Model(edited, files, paths, &edits).Run();
}

}  // namespace tarn::fuzz
