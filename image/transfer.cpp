#include "image/transfer.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <new>
#include <optional>
#include <vector>

#include "classlib/path.h"
#include "image/image_block.h"
#include "image/messages.h"
#include "image/output_file.h"
#include "image/plan.h"
#include "image/rom_format.h"
#include "image/rom_image.h"

namespace tarn {
namespace {

// Thrown to stop the transfer once its one message has been shown.
struct Stop {
  TransferResult result;
};

class Transfer : public CollectionSource {
 public:
  Transfer(const TransferRequest& request, TransferUi& ui, TransferPreview* preview)
      : m_request(request),
        m_ui(ui),
        m_preview(preview),
        m_output(*request.output),
        m_edits(EditsOf(request.asked)) {}

  // The release step: blocks not yet placed, then the files in the caller's
  // order, then the rest.
  ~Transfer() {
    DestroyBlocks(m_blocks);
    for (CFile* slot : m_request.closeOrder) slot->Close();
    m_request.input->Close();
    for (const Asked& a : m_request.asked)
      if (a.slot) a.slot->Close();
    m_request.output->Close();
  }

  TransferResult Run() {
    try {
      Steps();
      return TransferResult::Completed;
    } catch (const Stop& stop) {
      return m_declined ? TransferResult::Declined : stop.result;
    } catch (const CFileException& e) {
      m_ui.Error(msg::FileFailure(e.what()));
      if (!e.m_strReason.empty()) m_ui.Reason(e.m_strFileName + ": " + e.m_strReason);
    } catch (const std::bad_alloc&) {
      m_ui.Error(msg::OutOfMemory("the image", m_image.Length()));
    }
    // A dry run past a No ends as the real run does, which stopped at the question.
    return m_declined ? TransferResult::Declined : TransferResult::Failed;
  }

 private:
  [[noreturn]] void Fail(const std::string& text, TransferResult result = TransferResult::Failed) {
    m_ui.Error(text);
    throw Stop{result};
  }

  // The reason names what it is about: the path, or the folder that is the cause.
  [[noreturn]] void FailToOpen(const CString& path, const std::string& reason,
                               const std::string& about = "") {
    m_ui.Error(msg::OpenError(path.str()));
    m_ui.Reason((about.empty() ? path.str() : about) + ": " + reason);
    throw Stop{TransferResult::Failed};
  }

  void OpenForReading(CFile& slot, const CString& path) {
    std::string reason;
    const unsigned flags =
        CFile::modeRead | (m_request.settings.shareInputs ? unsigned(CFile::shareDenyWrite) : 0u);
    if (!slot.Open(path, flags, &reason)) FailToOpen(path, reason);
    // Openings that share do not keep each other out: one file in two roles
    // is known by its identity.
    const CFileId id = slot.Identity();
    for (const CFileId& held : m_held)
      if (held == id) {
        slot.Close();
        FailToOpen(path, kFileInUse);
      }
    m_held.push_back(id);
  }

  // The question, where an output exists: false when the file is to be kept.
  bool AgreedToReplace() {
    if (m_ui.Ask(msg::kReplaceOutput)) return true;
    const std::string output = m_request.outputRom.str();
    m_ui.Notice(m_preview ? msg::OutputWouldBeKept(output) : msg::OutputKept(output));
    return false;
  }

  bool OwnLogo() const { return !FileOf(AskKind::SupplyLogo).first && !FileOf(AskKind::SupplyPalette).first; }

  // The divisor asked for, if one is.
  std::optional<uint8_t> AskedDivisor() const {
    for (const Asked& a : m_request.asked)
      if (a.kind == AskKind::SetDivisor) return a.divisor;
    return std::nullopt;
  }

  void Steps() {
    const std::string contradiction = EditListProblem(m_edits);
    if (!contradiction.empty()) Fail(contradiction, TransferResult::Contradicts);
    const CString& inputRom = m_request.inputRom;
    const CString& outputRom = m_request.outputRom;
    CFile& input = *m_request.input;
    if (inputRom.IsEmpty()) Fail(msg::kNoInputRom);
    if (m_request.inputOpened)
      m_held.push_back(input.Identity());
    else
      OpenForReading(input, inputRom);
    const uint64_t length = input.GetLength();
    if (length < kRebuiltAreaEnd) Fail(msg::ImageTooShort(inputRom.str(), length));
    // The scan that finds the records sees the image as the patch will leave it.
    const TransferSettings& settings = m_request.settings;
    const std::optional<uint8_t> divisor = AskedDivisor();
    const BootPatch patch = DecideBootPatch(input, length, divisor.has_value(), divisor.value_or(0));
    // Before the question: an edit that names no record it can edit is a
    // mistake in the request, however the output stands.
    FindEditTargets(patch, length);
    if (settings.refuseUnmetRequests) RefuseUnwritableDivisor(patch, length);

    if (outputRom.IsEmpty()) Fail(msg::kNoOutputRom);
    OpenOutput(length);
    // Before a byte of the new image is written.
    if (settings.refuseUnmetRequests) OpenModules();
    // Read only now, so that the one pass that scans the image also copies
    // its kept area to the new file.
    std::vector<uint64_t> edited;
    for (const RecordEdit& e : m_edits) edited.push_back(e.offset);
    std::sort(edited.begin(), edited.end());
    ImageScanner scanner(length, patch, nullptr, std::move(edited));
    m_image.Load(input, scanner, m_preview ? nullptr : &m_output.File());
    ImageFacts facts = scanner.Finish();
    if (settings.newFormat) facts.GiveFormat(*settings.newFormat);

    if (patch.Applies() && !m_preview) m_image.Patch(patch.offset, patch.bytes, sizeof patch.bytes);

    RebuildPlanner planner(facts, inputRom.str());
    Check(planner, planner.Collect(*this));
    RebuildPlan plan = planner.Plan();
    CountKeptCopies(plan);
    m_ui.Planned(inputRom.str(), facts, plan);

    if (m_preview) {
      m_preview->image = facts;
      m_preview->plan = plan;
      if (m_declined) throw Stop{TransferResult::Declined};
      NoticeDivisor(patch);
      return;
    }
    Apply(plan, facts.newFormat);
    m_image.WriteTo(m_output.File());
    // A file that took the free name meanwhile was never agreed to.
    std::string unflushed;
    if (!m_output.Commit(&unflushed)) {
      m_ui.Notice(msg::OutputAppeared(outputRom.str()));
      throw Stop{TransferResult::Declined};
    }
    NoticeDivisor(patch);
    if (!unflushed.empty()) m_ui.Notice(unflushed);
    m_ui.Finish(msg::kComplete);
  }

  // The plan's error, once it holds one, stops the run.
  void Check(const RebuildPlanner& planner, bool holds) {
    if (holds) return;
    const RebuildPlan& stopped = planner.Plan();
    if (m_preview) *m_preview = {planner.Facts(), stopped};
    m_ui.Error(stopped.error);
    m_ui.Planned(m_request.inputRom.str(), planner.Facts(), stopped);
    throw Stop{TransferResult::Failed};
  }

  // Anything but a module record is passed over, as the Windows program does.
  bool AddModules(RebuildPlanner& planner) override {
    for (size_t i = 0; i < m_request.asked.size(); ++i) {
      const Asked& f = m_request.asked[i];
      if (f.kind != AskKind::InsertModule) continue;
      if (!f.slot->IsOpen()) OpenForReading(*f.slot, f.path);
      if (StartsWith(*f.slot, Signature::Img))
        Check(planner,
              planner.AddSupplied(RecordOf(*f.slot, Signature::Img), f.path.str(), f.slot->GetLength(), i));
      else
        m_ui.Notice(msg::ModuleNotInserted(f.path.str()));
    }
    return true;
  }

  bool SuppliesLogo() const override { return !OwnLogo(); }

  // Gets the output ready before the image is read, so that the one pass
  // that scans it also copies its kept area there. A dry run that would
  // keep the output goes on without it, to show the plan.
  void OpenOutput(uint64_t length) {
    const CString& outputRom = m_request.outputRom;
    std::string reason, about;
    if (m_request.outputToStandardOutput) {
      if (!m_preview && !m_output.OpenForStandardOutput(&reason)) FailToOpen(outputRom, reason);
      return;
    }
    // A file is asked about whether or not it may be read; one held by
    // another opening (the input's own path among them) cannot be replaced.
    CPathProbe found = CFile::Probe(outputRom);
    // Held by this run as its input, under this name or another.
    if (found.kind == CPathProbe::InUse && found.id == m_request.input->Identity())
      found.reason = msg::OutputIsInput(m_request.inputRom.str());
    const bool declined = found.kind == CPathProbe::File && !AgreedToReplace();
    if (declined && !m_preview) throw Stop{TransferResult::Declined};
    if (found.kind == CPathProbe::File) m_held.push_back(found.id);
    // Nothing to check: the real run stops at the question.
    m_declined = declined;
    if (declined) return;
    if (m_request.settings.checkFreeSpace) CheckFreeSpace(length);
    if (m_preview) {
      CheckOutputCouldOpen(found);
      return;
    }
    reason = found.reason;
    if (found.kind == CPathProbe::InUse || found.kind == CPathProbe::Other ||
        !m_output.Open(outputRom, found, &reason, &about))
      FailToOpen(outputRom, reason, about);
  }

  // The new image takes the input's length beside the output (an existing
  // output is freed only once the new one is in its place), less the kept
  // area where the file system lets it share the input's blocks. A free
  // space that cannot be told is left to the write.
  void CheckFreeSpace(uint64_t length) {
    const std::string output = m_request.outputRom.str();
    const std::string folder = FolderOf(CFile::FinalPath(m_request.outputRom).str());
    uint64_t free = 0;
    std::string ignored;
    if (!FreeBytesIn(folder, &free, &ignored)) return;
    const uint64_t needed = MayShareBlocks(folder, m_request.inputRom.str()) ? kRebuiltAreaEnd : length;
    if (free < needed) Fail(msg::NotEnoughSpace(output, FolderName(folder), needed, free));
  }

  // For a run that refuses what it cannot carry out.
  void RefuseUnwritableDivisor(const BootPatch& patch, uint64_t length) {
    if (patch.outcome == DivisorOutcome::NoBootRecord)
      Fail(msg::NoBootRecordToPatch(m_request.inputRom.str(), patch.offset));
    if (patch.outcome == DivisorOutcome::InRebuiltArea)
      Fail(msg::BootRecordToPatchCleared(m_request.inputRom.str(), patch.offset, length));
  }

  void OpenModules() {
    for (const Asked& f : m_request.asked) {
      if (f.kind != AskKind::InsertModule) continue;
      OpenForReading(*f.slot, f.path);
      if (!StartsWith(*f.slot, Signature::Img)) Fail(msg::NotAModule(f.path.str(), BeginningOf(*f.slot)));
    }
  }

  // What a file begins with, as messages say it: its record, or its first bytes.
  static std::string BeginningOf(CFile& file) {
    if (const std::optional<Signature> sig = FirstSignature(file)) return SignatureName(*sig);
    uint8_t head[kSignatureSize];
    const uint64_t length = file.GetLength();
    const size_t size = length < sizeof head ? size_t(length) : sizeof head;
    file.Seek(0);
    file.ReadExactly(head, size);
    return msg::BytesInHex(head, size);
  }

  void FindEditTargets(const BootPatch& patch, uint64_t length) {
    for (const RecordEdit& e : m_edits) {
      const EditTarget target =
          FindEditTarget(*m_request.input, patch, length, e.offset, OwnLogo(), m_request.inputRom.str());
      if (!target.record)
        Fail(target.problem, target.conflict ? TransferResult::Contradicts : TransferResult::Failed);
      m_targets.push_back(*target.record);
    }
  }

  // Each replacement file is opened and read as a module file is; it must
  // begin like the record it replaces.
  bool AddEdits(RebuildPlanner& planner) override {
    for (size_t i = 0; i < m_edits.size(); ++i) {
      const RecordEdit& e = m_edits[i];
      const FoundRecord& target = m_targets[i];
      if (e.kind == EditKind::Remove) {
        planner.Remove(target);
        continue;
      }
      const Asked& f = m_request.asked.at(e.file);
      OpenForReading(*f.slot, f.path);
      const std::optional<Signature> begins = FirstSignature(*f.slot);
      if (begins != target.sig)
        Fail(msg::ReplacementMismatch(f.path.str(), begins ? SignatureName(*begins) : "", target.sig,
                                      target.offset, m_request.inputRom.str()));
      Check(planner, planner.Replace(target, RecordOf(*f.slot, target.sig), f.path.str(), f.slot->GetLength(),
                                     e.file));
    }
    return true;
  }

  // The dry run's step 7: what opening the output for writing would meet,
  // found without making or changing anything.
  void CheckOutputCouldOpen(const CPathProbe& found) {
    const CString& outputRom = m_request.outputRom;
    std::string error = found.reason;
    if (found.kind == CPathProbe::File) {
      CFile probe;
      if (!probe.Open(outputRom, CFile::modeWrite, &error)) FailToOpen(outputRom, error);
    } else if (found.kind != CPathProbe::Absent) {
      FailToOpen(outputRom, error);
    }
    // The new image is made beside the file it replaces, or takes the free name.
    const std::string folder = FolderOf(CFile::FinalPath(outputRom).str());
    if (!CanCreateFileIn(folder, &error)) FailToOpen(outputRom, error, msg::NewFileIn(folder));
  }

  // The file asked for as kind, with its place in the request.
  std::pair<const Asked*, size_t> FileOf(AskKind kind) const {
    for (size_t i = 0; i < m_request.asked.size(); ++i)
      if (m_request.asked[i].kind == kind) return {&m_request.asked[i], i};
    return {nullptr, 0};
  }

  bool AddLogoAndPalette(RebuildPlanner& planner) override {
    const auto [logo, logoIndex] = FileOf(AskKind::SupplyLogo);
    const auto [palette, paletteIndex] = FileOf(AskKind::SupplyPalette);
    if (!logo || logo->path.IsEmpty()) Fail(msg::kNoLogoFile);
    OpenForReading(*logo->slot, logo->path);
    if (!palette || palette->path.IsEmpty()) Fail(msg::kNoPaletteFile);
    OpenForReading(*palette->slot, palette->path);

    if (!StartsWith(*logo->slot, Signature::Bmp)) Fail(msg::kNotLogoFile);
    Check(planner, planner.AddSupplied(RecordOf(*logo->slot, Signature::Bmp), logo->path.str(),
                                       logo->slot->GetLength(), logoIndex));
    if (!StartsWith(*palette->slot, Signature::Pal)) Fail(msg::kNotPaletteFile);
    Check(planner, planner.AddSupplied(RecordOf(*palette->slot, Signature::Pal), palette->path.str(),
                                       palette->slot->GetLength(), paletteIndex));
    return true;
  }

  static bool StartsWith(CFile& file, Signature sig) { return FirstSignature(file) == sig; }

  // The record file begins with, if any.
  static std::optional<Signature> FirstSignature(CFile& file) {
    if (file.GetLength() < kSignatureSize) return std::nullopt;
    uint8_t head[kSignatureSize];
    file.Seek(0);
    file.ReadExactly(head, sizeof head);
    return SignatureAt(head);
  }

  static FoundRecord RecordOf(CFile& file, Signature sig) {
    return ReadRecordAt(file, sig, 0, file.GetLength());
  }

  // The bytes of a planned block, from the image or its supplied file.
  void ReadBlock(const PlannedBlock& b, uint8_t* data) {
    if (!b.supplied) return m_image.Read(b.source, data, b.size);
    CFile& file = *m_request.asked.at(*b.supplied).slot;
    file.Seek(b.source);
    file.ReadExactly(data, b.size);
  }

  // For each block of a kept-area record: the kept record itself, and every
  // placed block with the same bytes (its own among them). The plan fits, so
  // its blocks hold at most the rebuilt area's bytes: each is read once, and
  // equal blocks are counted together, however many there are.
  void CountKeptCopies(RebuildPlan& plan) {
    using Copies = std::map<std::pair<Signature, std::vector<uint8_t>>, unsigned>;
    Copies placed;
    std::vector<Copies::iterator> keptAt;  // the count of each kept block, in plan order
    for (const PlannedBlock& b : plan.blocks) {
      std::vector<uint8_t> bytes(b.size);
      ReadBlock(b, bytes.data());
      const auto at = placed.try_emplace({b.sig, std::move(bytes)}, 0).first;
      ++at->second;
      if (b.AlsoKept()) keptAt.push_back(at);
    }
    auto next = keptAt.begin();
    for (PlannedBlock& kept : plan.blocks)
      if (kept.AlsoKept()) kept.copiesInOutput = 1 + (*next++)->second;
  }

  // Cuts every planned block before the rebuilt area is touched, then lets
  // the packing pass clear the area and place them, the one collected last
  // highest: at the starts the plan's placement gave them.
  void Apply(const RebuildPlan& plan, bool newFormat) {
    for (const PlannedBlock& b : plan.blocks) {
      auto* block = new CImageBlock;
      m_blocks.AddHead(block);
      if (!block->Load(b.size, [&](uint8_t* data) { ReadBlock(b, data); }))
        Fail(msg::OutOfMemory("a " + SignatureName(b.sig) + " block", b.size));
    }
    // The plan fits, and both placements step down with PlacementBelow over
    // the same sizes in the same order, so every block lands on its planned
    // start and the pass ends at the plan's top.
    uint8_t* rebuilt = m_image.RebuiltArea();
    int32_t top = 0;
    PackBlocks(rebuilt, m_blocks, top);
    if (newFormat) WriteFiller(rebuilt, plan.top);
  }

  void NoticeDivisor(const BootPatch& patch) {
    if (patch.outcome == DivisorOutcome::NoBootRecord) m_ui.Notice(msg::NoBootRecord(patch.offset));
    if (patch.outcome == DivisorOutcome::InRebuiltArea) m_ui.Notice(msg::BootRecordCleared(patch.offset));
  }

  const TransferRequest& m_request;
  TransferUi& m_ui;
  TransferPreview* m_preview;
  std::vector<CFileId> m_held;  // every file this run holds, by identity
  bool m_declined = false;      // a dry run that goes on past a No
  RomImage m_image;
  OutputFile m_output;
  CBlockList m_blocks{kBlockListGranularity};
  std::vector<RecordEdit> m_edits;     // the edits among the asks, in their order
  std::vector<FoundRecord> m_targets;  // what each edit names, in the order of the edits
};

}  // namespace

std::vector<RecordEdit> EditsOf(const std::vector<Asked>& asked) {
  std::vector<RecordEdit> edits;
  for (size_t i = 0; i < asked.size(); ++i) {
    if (asked[i].kind == AskKind::RemoveRecord) edits.push_back({EditKind::Remove, asked[i].offset});
    if (asked[i].kind == AskKind::ReplaceRecord) edits.push_back({EditKind::Replace, asked[i].offset, i});
  }
  return edits;
}

TransferResult RunTransfer(const TransferRequest& request, TransferUi& ui) {
  Transfer transfer(request, ui, nullptr);
  return transfer.Run();
}

TransferResult PreviewTransfer(const TransferRequest& request, TransferUi& ui, TransferPreview& preview) {
  Transfer transfer(request, ui, &preview);
  return transfer.Run();
}

}  // namespace tarn
