#include "fuzz/expected_transfer.h"

#include <algorithm>

#include "image/messages.h"

namespace tarn::fuzz {
namespace {

// The format's numbers, written down here from its description rather than
// taken from the engine, so that a wrong constant there cannot pass here too.
constexpr size_t kRebuilt = 0x30000;
constexpr size_t kGrid = 16;
constexpr size_t kLengthAt = 13;
constexpr uint64_t kOldHeader = 21, kNewHeader = 32;
constexpr uint64_t kOldPalette = 1040, kNewPalette = 1056;
constexpr size_t kHundredsAt = 4, kTensAt = 6, kUnitsAt = 8;
constexpr uint32_t kNewFrom = 325;
constexpr size_t kBootFromEnd = 0x10000, kDivisorAt = 6, kChecksumAt = 8;
constexpr int64_t kPadSize = 32;
constexpr uint32_t kPadKind = 3, kPadTrailer = 0x0A000000;

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

void PutLe32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}

bool Is(const uint8_t* p, const char* sig) { return std::equal(sig, sig + 4, p); }

const char* TextOf(Signature sig) {
  switch (sig) {
    case Signature::Img:
      return "$IMG";
    case Signature::Emg:
      return "$EMG";
    case Signature::Bmp:
      return "$BMP";
    default:
      return "$PAL";
  }
}

struct Stopped {
  std::string message;
};

class Model {
 public:
  Model(const FuzzCase& c, const CaseFiles& files, const CasePaths& paths)
      : m_case(c), m_files(files), m_paths(paths), m_image(files.image) {}

  ExpectedTransfer Run() {
    ExpectedTransfer out;
    if (m_image.size() < kRebuilt) {
      out.message = msg::ImageTooShort(m_paths.input, m_image.size());
      return out;
    }
    if (m_case.outputKind == OutputKind::Existing) {
      out.asks = true;
      if (!m_case.Has(bit::kAnswerYes)) {
        out.result = TransferResult::Declined;
        return out;
      }
    }
    try {
      Steps();
      out.result = TransferResult::Completed;
      out.output = m_image;
      out.notice = DivisorLost();
    } catch (const Stopped& stop) {
      out.message = stop.message;
    }
    return out;
  }

 private:
  void Steps() {
    // Anything but a plain absent or existing file cannot be held for writing.
    if (m_case.outputKind != OutputKind::Absent && m_case.outputKind != OutputKind::Existing)
      throw Stopped{msg::OpenError(m_paths.output)};
    m_newFormat = FirstVersionSaysNew();
    m_image = PatchedImage(m_case, m_image);

    if (m_case.Has(bit::kGiveModule)) {
      Open(m_case.moduleKind, m_paths.module);
      if (StartsWith(m_files.module, Signature::Img))
        Collect(m_files.module, Signature::Img, 0, m_paths.module);
    }
    const bool ownLogo = !m_case.Has(bit::kChangeLogo);
    for (Signature wanted : {Signature::Img, Signature::Emg}) CollectFromImage({wanted});
    if (ownLogo) CollectFromImage({Signature::Bmp, Signature::Pal});
    if (!ownLogo) {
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
    const size_t kvt = m_files.image.size() - kBootFromEnd;
    return !Is(&m_files.image[kvt], "$KVT") || kvt + kDivisorAt < kRebuilt;
  }

  bool FirstVersionSaysNew() const {
    for (size_t at = 0; at + kGrid <= m_image.size(); at += kGrid) {
      if (!Is(&m_image[at], "$VER")) continue;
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

  void CollectFromImage(std::initializer_list<Signature> wanted) {
    // The image as it stands after the boot-record patch.
    for (size_t at = 0; at + kGrid <= m_image.size(); at += kGrid)
      for (Signature sig : wanted)
        if (Is(&m_image[at], TextOf(sig))) Collect(m_image, sig, at, m_paths.input);
  }

  void Collect(const Bytes& source, Signature sig, uint64_t offset, const std::string& name) {
    const uint64_t header = m_newFormat ? kNewHeader : kOldHeader;
    const uint64_t remaining = source.size() - offset;
    uint64_t size = header;
    bool declared = false;
    if (sig == Signature::Pal) {
      size = m_newFormat ? kNewPalette : kOldPalette;
    } else if (remaining >= kLengthAt + 4) {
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
    for (auto block = m_cut.rbegin(); block != m_cut.rend(); ++block) {
      if (block->empty()) continue;
      const int64_t start = top - int64_t(block->size());
      if (start < 0) throw Stopped{msg::kTooLarge};
      top = start / int64_t(kGrid) * int64_t(kGrid);
      placed.push_back({top, &*block});
    }
    if (m_newFormat && top < kPadSize) throw Stopped{msg::kTooLarge};
    std::fill(m_image.begin(), m_image.begin() + kRebuilt, uint8_t(0));
    for (const auto& [start, bytes] : placed)
      std::copy(bytes->begin(), bytes->end(), m_image.begin() + start);
    if (m_newFormat) {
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
  bool m_newFormat = true;
  std::vector<Bytes> m_cut;
};

}  // namespace

Bytes PatchedImage(const FuzzCase& c, const Bytes& image) {
  Bytes out = image;
  if (!c.Has(bit::kDramDivisor) || out.size() < kRebuilt) return out;
  uint8_t* kvt = &out[out.size() - kBootFromEnd];
  if (!Is(kvt, "$KVT")) return out;
  kvt[kDivisorAt] = c.divisor;
  uint8_t sum = 0;
  for (size_t i = 0; i < kChecksumAt; ++i) sum = uint8_t(sum + kvt[i]);
  kvt[kChecksumAt] = uint8_t(0x100 - sum);
  return out;
}

ExpectedTransfer Expect(const FuzzCase& c, const CaseFiles& files, const CasePaths& paths) {
  return Model(c, files, paths).Run();
}

}  // namespace tarn::fuzz
