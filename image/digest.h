// SHA-256 digests of record blocks, computed by the system's own library
// (libcrypto on Linux, BCrypt on Windows), and the bound that keeps their
// cost linear in the image's length: records on every paragraph whose blocks
// overlap would otherwise make an image of L bytes cost about L*L/32 bytes
// of hashing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "image/plan.h"
#include "image/range_reader.h"

namespace tarn {

using Sha256Digest = std::array<uint8_t, 32>;

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void Update(const uint8_t* bytes, size_t size);
  // The digest of everything given since the last Finish; starts anew.
  Sha256Digest Finish();

 private:
  void* m_state;
};

// Lower-case hex.
std::string HexOf(const Sha256Digest& digest);

// The digest of size bytes from offset on, which lie inside the file, and
// of a whole file. Throws CFileException.
Sha256Digest DigestOfRange(RangeReader& file, uint64_t offset, uint64_t size);
Sha256Digest DigestOfFile(CFile& file);

// How many bytes of blocks may be hashed for images of this many bytes in
// all: a few times their length, which blocks that do not overlap never
// reach.
uint64_t DigestAllowance(uint64_t imageBytes);

// Digests blocks until an allowance of bytes is spent.
class BlockDigester {
 public:
  BlockDigester(RangeReader& image, uint64_t allowance) : m_image(image), m_left(allowance) {}
  // The digest of the row's block; nothing when the block runs past the
  // end of the image, or the allowance does not cover it (Skipped counts
  // those). Throws CFileException.
  std::optional<Sha256Digest> Digest(const RecordRow& row);
  // The digest of size bytes from offset on, which lie inside the image;
  // nothing when the allowance does not cover them.
  std::optional<Sha256Digest> Digest(uint64_t offset, uint64_t size);
  uint64_t Skipped() const { return m_skipped; }
  uint64_t Hashed() const { return m_hashed; }

 private:
  RangeReader& m_image;
  Sha256 m_sha;
  uint64_t m_left;
  uint64_t m_skipped = 0, m_hashed = 0;
};

}  // namespace tarn
