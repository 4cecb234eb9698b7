/*
 * Maps fuzzer input bytes to a FuzzCase, writes a case back to bytes, and expands each file
 * description into file bytes. Reader yields zeros once the input runs out and Decode reduces
 * every field modulo its range, so any byte string decodes to some case. Encode writes the layout
 * Decode reads, with each value placed so that decoding gives it back. Expand builds a file with
 * RomBuilder and then applies its ops in order, later ones overwriting earlier ones. EditOffset
 * turns an edit's target into an offset in the image.
 */
#include "fuzz/fuzz_case.h"

#include <algorithm>

namespace tarn::fuzz {
namespace {

class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}
  uint8_t U8() {
    // Past the end of the input every read gives 0, so any input decodes.
    if (m_size == 0) return 0;
    --m_size;
    return *m_data++;
  }
  // Little-endian: the bytes 01 02 03 give 0x030201.
  uint32_t U24() { return U8() | uint32_t(U8()) << 8 | uint32_t(U8()) << 16; }
  uint32_t U32() { return U24() | uint32_t(U8()) << 24; }
  Bytes Take(size_t count) {
    Bytes out(count);
    for (uint8_t& b : out) b = U8();
    return out;
  }

 private:
  const uint8_t* m_data;
  size_t m_size;
};

class Writer {
 public:
  void U8(uint32_t v) { m_bytes.push_back(uint8_t(v)); }
  void U24(uint32_t v) {
    U8(v);
    U8(v >> 8);
    U8(v >> 16);
  }
  void U32(uint32_t v) {
    U24(v);
    U8(v >> 24);
  }
  void Put(const Bytes& bytes) { m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end()); }
  Bytes& bytes() { return m_bytes; }

 private:
  Bytes m_bytes;
};

constexpr size_t kVersionDigits = 3;
// The bytes of the boot record that follow its signature.
constexpr size_t kBootRecordBytes = kKvtPatchedSize - kSignatureSize;

Op ReadOp(Reader& in) {
  Op op;
  // The modulo keeps the kind below kCount, so the kCount case is never read.
  op.kind = OpKind(in.U8() % uint8_t(OpKind::kCount));
  switch (op.kind) {
    case OpKind::Record:
      op.signature = uint8_t(in.U8() % kOpSignatureCount);
      op.position = in.U24();
      op.dataLength = in.U32();
      op.fill = in.U24();
      break;
    case OpKind::Version:
      op.position = in.U24();
      op.bytes = in.Take(kVersionDigits);
      break;
    case OpKind::Raw:
      op.position = in.U24();
      // The length is a single byte, so a Raw op holds at most 255 bytes.
      op.bytes = in.Take(in.U8());
      break;
    case OpKind::BootRecord:
      // A fixed count with no length prefix, which matches WriteOp.
      op.bytes = in.Take(kBootRecordBytes);
      break;
    case OpKind::kCount:
      break;
  }
  return op;
}

void WriteOp(Writer& out, const Op& op) {
  out.U8(uint8_t(op.kind));
  switch (op.kind) {
    case OpKind::Record:
      out.U8(op.signature);
      out.U24(op.position);
      out.U32(op.dataLength);
      out.U24(op.fill);
      break;
    case OpKind::Version:
      out.U24(op.position);
      out.Put(op.bytes);
      break;
    case OpKind::Raw:
      out.U24(op.position);
      // Bytes from ReadOp hold at most 255, so the count fits its byte.
      out.U8(uint32_t(op.bytes.size()));
      out.Put(op.bytes);
      break;
    case OpKind::BootRecord:
      out.Put(op.bytes);
      break;
    case OpKind::kCount:
      break;
  }
}

// lengthValue is the raw field; wrap turns it into a length.
template <typename Wrap>
FileDescription ReadDescription(Reader& in, Wrap&& wrap) {
  FileDescription d;
  // wrap maps the raw 24-bit value into the length range of the file it describes.
  d.length = wrap(in.U24());
  d.fill = in.U8();
  const uint8_t ops = in.U8();
  for (uint8_t i = 0; i < ops; ++i) d.ops.push_back(ReadOp(in));
  return d;
}

// lengthValue is the raw value that Decode's wrap turns back into d.length.
void WriteDescription(Writer& out, const FileDescription& d, uint32_t lengthValue) {
  out.U24(lengthValue);
  out.U8(d.fill);
  out.U8(uint32_t(d.ops.size()));
  for (const Op& op : d.ops) WriteOp(out, op);
}

// The start of paragraph n of a file of length bytes, or -1 when it has none.
int64_t ParagraphStart(uint32_t n, size_t length) {
  // A length of 40 has 2 whole paragraphs, so n = 5 gives paragraph 1, which starts at 16. A file
  // shorter than one paragraph gives -1, and the op is skipped.
  const size_t whole = length / kParagraph;
  if (whole == 0) return -1;
  return int64_t(n % whole) * kParagraph;
}

}  // namespace

FuzzCase Decode(const uint8_t* data, size_t size) {
  Reader in(data, size);
  FuzzCase c;
  c.flags = in.U8();
  c.divisor = in.U8();
  const uint8_t kinds = in.U8();
  const auto kindCount = uint8_t(FileKind::kCount);
  c.logoKind = FileKind(kinds % kindCount);
  // One byte holds the three kinds as the digits of kinds = logo + kCount * (palette + kCount *
  // module), as Encode packs them.
  c.paletteKind = FileKind(kinds / kindCount % kindCount);
  c.moduleKind = FileKind(kinds / kindCount / kindCount % kindCount);
  c.outputKind = OutputKind(in.U8() % uint8_t(OutputKind::kCount));
  const bool shortImage = c.Has(bit::kShortImage);
  c.image = ReadDescription(
      in, [&](uint32_t v) { return shortImage ? v % kRebuiltAreaEnd : kRebuiltAreaEnd + v % kMaxKeptArea; });
  for (FileDescription* d : {&c.logo, &c.palette, &c.module})
    *d = ReadDescription(in, [](uint32_t v) { return v % kMaxSuppliedFile; });
  // The edit count runs from 0 to kMaxEdits.
  const uint8_t edits = in.U8() % (kMaxEdits + 1);
  for (uint8_t i = 0; i < edits; ++i) {
    EditDescription e;
    e.op = EditOp(in.U8() % uint8_t(EditOp::kCount));
    e.target = in.U24();
    // The file index is 0, 1 or 2.
    e.file = in.U8() % 3;
    c.edits.push_back(e);
  }
  return c;
}

Bytes Encode(const FuzzCase& c) {
  Writer out;
  out.U8(c.flags);
  out.U8(c.divisor);
  const auto kindCount = uint8_t(FileKind::kCount);
  out.U8(uint32_t(c.logoKind) + kindCount * (uint32_t(c.paletteKind) + kindCount * uint32_t(c.moduleKind)));
  out.U8(uint32_t(c.outputKind));
  const bool shortImage = c.Has(bit::kShortImage);
  // The inverse of Decode's wrap: writing length - kRebuiltAreaEnd gives back the length, as long
  // as that difference is below kMaxKeptArea.
  WriteDescription(out, c.image, shortImage ? c.image.length : c.image.length - kRebuiltAreaEnd);
  for (const FileDescription* d : {&c.logo, &c.palette, &c.module}) WriteDescription(out, *d, d->length);
  out.U8(uint32_t(c.edits.size()));
  for (const EditDescription& e : c.edits) {
    out.U8(uint32_t(e.op));
    out.U24(e.target);
    out.U8(e.file);
  }
  return out.bytes();
}

Bytes Expand(const FileDescription& d) {
  RomBuilder file(d.length, d.fill);
  Bytes& bytes = file.bytes();
  for (const Op& op : d.ops) {
    switch (op.kind) {
      case OpKind::Record: {
        const int64_t at = ParagraphStart(op.position, bytes.size());
        if (at >= 0)
          file.Record(uint32_t(at), kOpSignatures[op.signature], op.dataLength,
                      std::min(op.fill, kMaxRecordFill));
        break;
      }
      case OpKind::Version: {
        const int64_t at = ParagraphStart(op.position, bytes.size());
        if (at >= 0) file.Version(uint32_t(at), char(op.bytes[0]), char(op.bytes[1]), char(op.bytes[2]));
        break;
      }
      case OpKind::Raw: {
        if (bytes.empty()) break;
        // The position wraps over the file and the copy is clipped at its end: in a 100-byte file,
        // position 250 starts at 50, and of 60 bytes only 50 are copied.
        const size_t at = op.position % bytes.size();
        const size_t count = std::min(op.bytes.size(), bytes.size() - at);
        std::copy_n(op.bytes.begin(), count, bytes.begin() + long(at));
        break;
      }
      case OpKind::BootRecord: {
        // The file must be long enough to hold the boot area at its end.
        if (bytes.size() < kBootAreaSize) break;
        const size_t at = bytes.size() - kBootAreaSize;
        WriteLe32(&bytes[at], uint32_t(Signature::Kvt));
        std::copy(op.bytes.begin(), op.bytes.end(), bytes.begin() + long(at + kSignatureSize));
        break;
      }
      case OpKind::kCount:
        break;
    }
  }
  return bytes;
}

uint64_t EditOffset(const EditDescription& e, const Bytes& image) {
  // The low bit chooses the mode. An even target is the offset target/2. An odd one picks,
  // wrapping around, the n-th paragraph that begins with '$': target 7 gives n = 3, and with marks
  // at 0 and 32 it gives 32. With no marks, n itself is used.
  const uint64_t n = e.target / 2;
  if (e.target % 2 == 0) return n;
  std::vector<uint64_t> marked;
  for (size_t at = 0; at + kParagraph <= image.size(); at += kParagraph)
    if (image[at] == '$') marked.push_back(at);
  return marked.empty() ? n : marked[n % marked.size()];
}

}  // namespace tarn::fuzz
