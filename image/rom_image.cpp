#include "image/rom_image.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace tarn {
namespace {

// Large enough that reading costs what copying costs, small enough to stay in cache.
constexpr size_t kScanChunk = CFile::kCopyPiece;
// The scanner takes whole paragraphs, except at the end of the image.
static_assert(kScanChunk % kParagraph == 0, "chunks must not split paragraphs");

}  // namespace

RomImage::~RomImage() {
  if (m_hRebuilt) GlobalFree(m_hRebuilt);
}

void RomImage::Load(CFile& file, ImageScanner& scanner, CFile* keptAreaTo) {
  m_file = &file;
  m_length = file.GetLength();
  m_hRebuilt = GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, kRebuiltAreaEnd);
  if (!m_hRebuilt) throw std::bad_alloc();
  m_rebuilt = static_cast<uint8_t*>(GlobalLock(m_hRebuilt));

  file.Seek(0);
  file.ReadExactly(m_rebuilt, kRebuiltAreaEnd);
  scanner.Feed(m_rebuilt, kRebuiltAreaEnd);

  if (keptAreaTo) {
    // The output is written from the kept area on; the rebuilt area, which is
    // known only once every record has been found, fills the hole at its start.
    // The copy shows its pieces in order, each a whole number of paragraphs
    // but the last. Where the output shares the input's blocks, the scan
    // reads the output's own: the records found are those the output holds.
    const uint64_t offset = kRebuiltAreaEnd;
    keptAreaTo->CopyFrom(
        file, offset, m_length - offset, offset,
        [&](const uint8_t* piece, size_t size) { scanner.Feed(piece, size); },
        CFile::CopyWay::ShareWherePossible);
    m_keptAreaIn = keptAreaTo;
    return;
  }
  std::vector<uint8_t> chunk(size_t(std::min<uint64_t>(kScanChunk, m_length - kRebuiltAreaEnd)));
  for (uint64_t offset = kRebuiltAreaEnd; offset < m_length;) {
    const size_t want = size_t(std::min<uint64_t>(chunk.size(), m_length - offset));
    file.ReadExactly(chunk.data(), want);
    scanner.Feed(chunk.data(), want);
    offset += want;
  }
}

void RomImage::Read(uint64_t offset, void* out, size_t count) {
  auto* dst = static_cast<uint8_t*>(out);
  const uint64_t end = offset + count;
  if (offset < kRebuiltAreaEnd) {
    const size_t inMemory = size_t(std::min<uint64_t>(end, kRebuiltAreaEnd) - offset);
    std::memcpy(dst, m_rebuilt + offset, inMemory);
    dst += inMemory;
    offset += inMemory;
  }
  if (offset < end) {
    const size_t fromFile = size_t(end - offset);
    m_file->Seek(offset);
    m_file->ReadExactly(dst, fromFile);
    ApplyPatch(offset, dst, fromFile);
  }
}

void RomImage::Patch(uint64_t offset, const uint8_t* bytes, size_t count) {
  for (size_t i = 0; i < count; ++i) {
    if (offset + i < kRebuiltAreaEnd)
      m_rebuilt[offset + i] = bytes[i];
    else
      m_patches.push_back({offset + i, bytes[i]});
  }
}

void RomImage::ApplyPatch(uint64_t offset, uint8_t* out, size_t count) const {
  for (const KeptPatch& p : m_patches)
    if (p.offset >= offset && p.offset < offset + count) out[p.offset - offset] = p.value;
}

void RomImage::WriteTo(CFile& out) {
  out.Seek(0);
  out.Write(m_rebuilt, kRebuiltAreaEnd);
  if (&out != m_keptAreaIn)
    out.CopyFrom(*m_file, kRebuiltAreaEnd, m_length - kRebuiltAreaEnd, kRebuiltAreaEnd);
  for (const KeptPatch& p : m_patches) {
    out.Seek(p.offset);
    out.Write(&p.value, 1);
  }
}

}  // namespace tarn
