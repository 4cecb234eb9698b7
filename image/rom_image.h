// The input image as the transfer reads it. The rebuilt area is held in
// memory, where it is later cleared and refilled. The kept area streams past
// once, and in that one pass it is both scanned for records and copied to the
// output; only the records found in it are read again. Peak memory is thus
// the rebuilt area and the blocks, whatever the size of the image.
#pragma once

#include <cstdint>
#include <vector>

#include "classlib/file.h"
#include "classlib/globalmem.h"
#include "image/plan.h"
#include "image/rom_format.h"

namespace tarn {

class RomImage {
 public:
  RomImage() = default;
  RomImage(const RomImage&) = delete;
  RomImage& operator=(const RomImage&) = delete;
  ~RomImage();

  // Reads the whole image from file, which must be at least kRebuiltAreaEnd
  // bytes long, and hands every byte to scanner in order. With keptAreaTo,
  // the kept area is written to the same offsets of that file as it is read,
  // and WriteTo that file adds only the rest. Throws CFileException on a
  // failed read or write and std::bad_alloc when the memory for the rebuilt
  // area cannot be had.
  void Load(CFile& file, ImageScanner& scanner, CFile* keptAreaTo = nullptr);

  uint64_t Length() const { return m_length; }
  uint8_t* RebuiltArea() { return m_rebuilt; }

  // Copies count bytes from offset on, as the image stands now (the rebuilt
  // area as held in memory, the kept area with any patch applied). The range
  // must lie inside the image. Throws CFileException.
  void Read(uint64_t offset, void* out, size_t count);
  // Changes bytes of the image: in memory for the rebuilt area, and as a patch
  // carried into the output for the kept area.
  void Patch(uint64_t offset, const uint8_t* bytes, size_t count);

  // Writes the whole image, as it stands now, to out from its start. Throws
  // CFileException.
  void WriteTo(CFile& out);

 private:
  void ApplyPatch(uint64_t offset, uint8_t* out, size_t count) const;

  CFile* m_file = nullptr;
  CFile* m_keptAreaIn = nullptr;  // a file that holds the kept area already
  uint64_t m_length = 0;
  HGLOBAL m_hRebuilt = nullptr;
  uint8_t* m_rebuilt = nullptr;
  struct KeptPatch {
    uint64_t offset;
    uint8_t value;
  };
  std::vector<KeptPatch> m_patches;
};

}  // namespace tarn
