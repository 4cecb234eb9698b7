// An image's records pulled one at a time in ascending offset, each as its
// row, so that a caller can walk two images in step (a comparison) or do
// slow work per record (a copy, a digest) without holding a table of them.
// It reads the image piece by piece through a buffer of its own, seeking
// before each piece: the caller may read elsewhere in the same file between
// two calls.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "classlib/file.h"
#include "image/plan.h"

namespace tarn {

class RecordStream {
 public:
  // facts: what a first pass found (the format decides every block's size).
  RecordStream(CFile& image, const ImageFacts& facts);
  RecordStream(const RecordStream&) = delete;
  RecordStream& operator=(const RecordStream&) = delete;

  // The next record on a paragraph ($VER included), or nothing after the
  // last. Throws CFileException.
  std::optional<RecordRow> Next();

 private:
  bool Refill();

  CFile& m_image;
  const ImageFacts& m_facts;
  ImageScanner m_scanner;
  std::vector<uint8_t> m_piece;
  uint64_t m_offset = 0;
  bool m_finished = false;
  // The records the last piece held, at most one per paragraph of it.
  std::vector<FoundRecord> m_ready;
  size_t m_next = 0;
};

}  // namespace tarn
