/*
 * Computes SHA-256 through BCrypt on Windows and through OpenSSL's EVP elsewhere, behind one
 * Sha256 class whose opaque m_state holds the platform's state. Finish resets that state, so one
 * object can hash many blocks in turn. DigestOfRange and DigestOfFile stream a RangeReader's
 * pieces into a fresh Sha256. BlockDigester reuses one Sha256 and charges each block's size
 * against an allowance from DigestAllowance, refusing blocks the remaining allowance cannot cover.
 */
#include "image/digest.h"

#include <cstdio>
#include <new>
#include <stdexcept>

#ifdef _WIN32
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>
#else
#include <openssl/evp.h>
#endif

namespace tarn {
namespace {

// Blocks that do not overlap add up to at most the image; this many times
// its length leaves room for overlapping ones and still bounds the cost.
constexpr uint64_t kAllowancePerImageByte = 2;
constexpr uint64_t kAllowanceFloor = 16 * 1024 * 1024;

[[noreturn]] void HashFailed() { throw std::runtime_error("the system's SHA-256 failed"); }

}  // namespace

#ifdef _WIN32
namespace {
struct BcryptSha {
  BCRYPT_ALG_HANDLE alg = nullptr;
  // Null between digests; HashOf creates it on demand and Finish destroys it.
  BCRYPT_HASH_HANDLE hash = nullptr;  // made at the first byte of each digest
};
}  // namespace

Sha256::Sha256() : m_state(new BcryptSha) {
  auto* s = static_cast<BcryptSha*>(m_state);
  // The destructor does not run when a constructor throws, so s is freed here.
  if (BCryptOpenAlgorithmProvider(&s->alg, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0) {
    delete s;
    HashFailed();
  }
}

Sha256::~Sha256() {
  auto* s = static_cast<BcryptSha*>(m_state);
  if (s->hash) BCryptDestroyHash(s->hash);
  BCryptCloseAlgorithmProvider(s->alg, 0);
  delete s;
}

static BCRYPT_HASH_HANDLE HashOf(BcryptSha* s) {
  if (!s->hash && BCryptCreateHash(s->alg, &s->hash, nullptr, 0, nullptr, 0, 0) != 0) HashFailed();
  return s->hash;
}

void Sha256::Update(const uint8_t* bytes, size_t size) {
  BCRYPT_HASH_HANDLE hash = HashOf(static_cast<BcryptSha*>(m_state));
  while (size > 0) {
    // BCryptHashData takes a ULONG length, so larger buffers go in pieces of 2^30 bytes.
    const ULONG piece = ULONG(size > 0x40000000 ? 0x40000000 : size);
    if (BCryptHashData(hash, const_cast<PUCHAR>(bytes), piece, 0) != 0) HashFailed();
    bytes += piece;
    size -= piece;
  }
}

Sha256Digest Sha256::Finish() {
  auto* s = static_cast<BcryptSha*>(m_state);
  Sha256Digest digest{};
  const NTSTATUS status = BCryptFinishHash(HashOf(s), digest.data(), ULONG(digest.size()), 0);
  // The handle is destroyed before the status is checked, so even a failed Finish leaves the next
  // Update to start a new hash.
  BCryptDestroyHash(s->hash);
  s->hash = nullptr;
  if (status != 0) HashFailed();
  return digest;
}
#else
Sha256::Sha256() : m_state(EVP_MD_CTX_new()) {
  if (!m_state) throw std::bad_alloc();
  if (EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(m_state), EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_state));
    HashFailed();
  }
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_state)); }

void Sha256::Update(const uint8_t* bytes, size_t size) {
  if (EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_state), bytes, size) != 1) HashFailed();
}

Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  auto* ctx = static_cast<EVP_MD_CTX*>(m_state);
  if (EVP_DigestFinal_ex(ctx, digest.data(), nullptr) != 1) HashFailed();
  // Re-initialising the context makes the next Update start a new digest, as the BCrypt path does.
  if (EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr) != 1) HashFailed();
  return digest;
}
#endif

std::string HexOf(const Sha256Digest& digest) {
  std::string hex;
  for (uint8_t b : digest) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", b);
    hex += two;
  }
  return hex;
}

Sha256Digest DigestOfRange(RangeReader& file, uint64_t offset, uint64_t size) {
  Sha256 sha;
  file.Read(offset, size, [&](const uint8_t* piece, size_t n) { sha.Update(piece, n); });
  return sha.Finish();
}

Sha256Digest DigestOfFile(CFile& file) {
  RangeReader reader(file);
  return DigestOfRange(reader, 0, file.GetLength());
}

uint64_t DigestAllowance(uint64_t imageBytes) {
  // Doubling saturates at UINT64_MAX instead of wrapping. The floor then applies: a 1 MiB image
  // scales to 2 MiB and gets 16 MiB.
  const uint64_t scaled =
      imageBytes > UINT64_MAX / kAllowancePerImageByte ? UINT64_MAX : imageBytes * kAllowancePerImageByte;
  return scaled > kAllowanceFloor ? scaled : kAllowanceFloor;
}

std::optional<Sha256Digest> BlockDigester::Digest(const RecordRow& row) {
  // A block past the image's end is not counted in m_skipped.
  if (!row.Whole()) return std::nullopt;
  return Digest(row.record.offset, row.extent.needed);
}

std::optional<Sha256Digest> BlockDigester::Digest(uint64_t offset, uint64_t size) {
  // m_left only shrinks, so a refused block does not stop a later, smaller one from fitting.
  if (size > m_left) {
    ++m_skipped;
    return std::nullopt;
  }
  m_left -= size;
  m_hashed += size;
  m_image.Read(offset, size, [&](const uint8_t* piece, size_t n) { m_sha.Update(piece, n); });
  return m_sha.Finish();
}

}  // namespace tarn
