#include "image/transfer.h"

#include <cstdint>
#include <new>
#include <optional>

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

class Transfer {
 public:
  Transfer(const TransferPaths& paths, const TransferSettings& settings, FileSlots files, TransferUi& ui,
           TransferPreview* preview)
      : m_paths(paths),
        m_settings(settings),
        m_files(files),
        m_ui(ui),
        m_preview(preview),
        m_output(files.output) {}

  // The release step: blocks, memory, then the files in a fixed order.
  ~Transfer() {
    DestroyBlocks(m_blocks);
    m_files.input.Close();
    m_files.logo.Close();
    m_files.palette.Close();
    m_files.output.Close();
    m_files.module.Close();
  }

  TransferResult Run() {
    try {
      Steps();
      return TransferResult::Completed;
    } catch (const Stop& stop) {
      return stop.result;
    } catch (const CFileException& e) {
      m_ui.Error(msg::FileFailure(e.what()));
      if (!e.m_strReason.empty()) m_ui.Reason(e.m_strFileName + ": " + e.m_strReason);
    } catch (const std::bad_alloc&) {
      m_ui.Error(msg::OutOfMemory("the image", m_image.Length()));
    }
    return TransferResult::Failed;
  }

 private:
  [[noreturn]] void Fail(const std::string& text) {
    m_ui.Error(text);
    throw Stop{TransferResult::Failed};
  }

  [[noreturn]] void FailToOpen(const CString& path, const std::string& reason) {
    m_ui.Error(msg::OpenError(path.str()));
    m_ui.Reason(path.str() + ": " + reason);
    throw Stop{TransferResult::Failed};
  }

  void OpenForReading(CFile& slot, const CString& path) {
    std::string reason;
    if (!slot.Open(path, CFile::modeRead, &reason)) FailToOpen(path, reason);
  }

  void Steps() {
    if (m_paths.inputRom.IsEmpty()) Fail(msg::kNoInputRom);
    OpenForReading(m_files.input, m_paths.inputRom);
    const uint64_t length = m_files.input.GetLength();
    if (length < kRebuiltAreaEnd) Fail(msg::ImageTooShort(m_paths.inputRom.str(), length));
    // The scan that finds the records sees the image as the patch will leave it.
    const BootPatch patch =
        DecideBootPatch(m_files.input, length, m_settings.options & OPT_DRAM_DIVISOR, m_settings.dramDivisor);

    if (m_paths.outputRom.IsEmpty()) Fail(msg::kNoOutputRom);
    if (m_preview) {
      CheckOutputCouldOpen();
    } else {
      // A file is asked about whether or not it may be read; one held by
      // another opening (the input's own path among them) cannot be replaced.
      const CPathProbe found = CFile::Probe(m_paths.outputRom);
      if (found.kind == CPathProbe::File && !m_ui.Ask(msg::kReplaceOutput))
        throw Stop{TransferResult::Declined};
      std::string reason = found.reason;
      if (found.kind == CPathProbe::InUse || found.kind == CPathProbe::Other ||
          !m_output.Open(m_paths.outputRom, found, &reason))
        FailToOpen(m_paths.outputRom, reason);
    }
    // Read only now, so that the one pass that scans the image also copies
    // its kept area to the new file.
    ImageScanner scanner(length, patch);
    m_image.Load(m_files.input, scanner, m_preview ? nullptr : &m_output.File());
    const ImageFacts& facts = scanner.Finish();

    if (patch.Applies() && !m_preview) m_image.Patch(patch.offset, patch.bytes, sizeof patch.bytes);

    RebuildPlanner planner(facts, m_paths.inputRom.str());
    auto check = [&](bool holds) {
      if (!holds) Fail(planner.Plan().error);
    };
    if (!m_paths.moduleFile.IsEmpty()) {
      OpenForReading(m_files.module, m_paths.moduleFile);
      // Anything but a module record is passed over without a word.
      if (StartsWith(m_files.module, Signature::Img))
        check(planner.AddSupplied(RecordOf(m_files.module, Signature::Img), m_paths.moduleFile.str(),
                                  m_files.module.GetLength()));
    }
    const bool ownLogo = !(m_settings.options & OPT_CHANGE_LOGO);
    check(planner.AddGroup(Group::Img));
    check(planner.AddGroup(Group::Emg));
    if (ownLogo) check(planner.AddGroup(Group::LogoAndPalette));
    if (!ownLogo) PlanLogoAndPalette(planner, check);
    check(planner.Pack());
    const RebuildPlan& plan = planner.Plan();

    if (m_preview) {
      m_preview->image = facts;
      m_preview->plan = plan;
      NoticeDivisor(patch);
      return;
    }
    Apply(plan, facts.newFormat);
    m_image.WriteTo(m_output.File());
    // A file that took the free name meanwhile was never agreed to.
    std::string unflushed;
    if (!m_output.Commit(&unflushed)) throw Stop{TransferResult::Declined};
    NoticeDivisor(patch);
    if (!unflushed.empty()) m_ui.Notice(unflushed);
    m_ui.Finish(msg::kComplete);
  }

  // The dry run's step 7: what opening the output for writing would meet,
  // found without making or changing anything.
  void CheckOutputCouldOpen() {
    const CPathProbe found = CFile::Probe(m_paths.outputRom);
    std::string error = found.reason;
    bool could = false;
    if (found.kind == CPathProbe::File) {
      CFile probe;
      could = probe.Open(m_paths.outputRom, CFile::modeWrite, &error);
    } else if (found.kind == CPathProbe::Absent) {
      could = CanCreateFileIn(FolderOf(m_paths.outputRom.str()), &error);
    }
    if (!could) FailToOpen(m_paths.outputRom, error);
  }

  template <typename Check>
  void PlanLogoAndPalette(RebuildPlanner& planner, Check&& check) {
    if (m_paths.logoFile.IsEmpty()) Fail(msg::kNoLogoFile);
    OpenForReading(m_files.logo, m_paths.logoFile);
    if (m_paths.paletteFile.IsEmpty()) Fail(msg::kNoPaletteFile);
    OpenForReading(m_files.palette, m_paths.paletteFile);

    if (!StartsWith(m_files.logo, Signature::Bmp)) Fail(msg::kNotLogoFile);
    check(planner.AddSupplied(RecordOf(m_files.logo, Signature::Bmp), m_paths.logoFile.str(),
                              m_files.logo.GetLength()));
    if (!StartsWith(m_files.palette, Signature::Pal)) Fail(msg::kNotPaletteFile);
    check(planner.AddSupplied(RecordOf(m_files.palette, Signature::Pal), m_paths.paletteFile.str(),
                              m_files.palette.GetLength()));
  }

  static bool StartsWith(CFile& file, Signature sig) {
    if (file.GetLength() < kSignatureSize) return false;
    uint8_t head[kSignatureSize];
    file.Seek(0);
    file.ReadExactly(head, sizeof head);
    return HasSignature(head, sig);
  }

  static FoundRecord RecordOf(CFile& file, Signature sig) {
    return ReadRecordAt(file, sig, 0, file.GetLength());
  }

  // Cuts every planned block, then packs them as the plan says they go.
  void Apply(const RebuildPlan& plan, bool newFormat) {
    for (const PlannedBlock& b : plan.blocks) {
      auto* block = new CImageBlock;
      m_blocks.AddHead(block);
      CFile* file = SourceOf(b);
      const bool loaded = block->Load(b.size, [&](uint8_t* data) {
        if (!file) return m_image.Read(b.source, data, b.size);
        file->Seek(b.source);
        file->ReadExactly(data, b.size);
      });
      if (!loaded) Fail(msg::OutOfMemory("a " + SignatureName(b.sig) + " block", b.size));
    }
    int32_t top = 0;
    const bool packed = PackBlocks(m_image.RebuiltArea(), m_blocks, top);
    if (!packed || uint32_t(top) != plan.top) Fail(msg::kTooLarge);
    if (newFormat) WriteFiller(m_image.RebuiltArea(), uint32_t(top));
  }

  // The supplied file a block comes from; null for the input image.
  CFile* SourceOf(const PlannedBlock& b) {
    if (b.file.empty()) return nullptr;
    switch (b.sig) {
      case Signature::Bmp:
        return &m_files.logo;
      case Signature::Pal:
        return &m_files.palette;
      default:
        return &m_files.module;
    }
  }

  void NoticeDivisor(const BootPatch& patch) {
    if (patch.outcome == DivisorOutcome::NoBootRecord) m_ui.Notice(msg::NoBootRecord(patch.offset));
    if (patch.outcome == DivisorOutcome::InRebuiltArea) m_ui.Notice(msg::BootRecordCleared(patch.offset));
  }

  const TransferPaths& m_paths;
  const TransferSettings& m_settings;
  FileSlots m_files;
  TransferUi& m_ui;
  TransferPreview* m_preview;
  RomImage m_image;
  OutputFile m_output;
  CBlockList m_blocks{kBlockListGranularity};
};

}  // namespace

TransferResult RunTransfer(const TransferPaths& paths, const TransferSettings& settings, FileSlots files,
                           TransferUi& ui) {
  Transfer transfer(paths, settings, files, ui, nullptr);
  return transfer.Run();
}

TransferResult PreviewTransfer(const TransferPaths& paths, const TransferSettings& settings, FileSlots files,
                               TransferUi& ui, TransferPreview& preview) {
  Transfer transfer(paths, settings, files, ui, &preview);
  return transfer.Run();
}

}  // namespace tarn
