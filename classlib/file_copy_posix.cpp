// Copying a file's bytes into another while the caller looks at them, in the
// cheapest way the file systems allow:
// - shared: the destination takes the source's blocks as its own (a clone)
//   and nothing is written; the bytes are then read back from the
//   destination, so what the caller sees is what it holds, whatever another
//   program does to the source meanwhile;
// - direct: threads of their own write each piece from our buffer straight
//   to the device while the next piece is read and looked at, so the bytes
//   are copied once instead of twice and the disk works while the processor
//   does;
// - cached: the pieces go through the page cache, the write-back started as
//   the copy goes on.
// Whichever way, one read loop reads each piece once, shows it and hands it
// to the write loop of that way.
#include <fcntl.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/ioctl.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <string>

#include "classlib/file.h"
#include "classlib/piece_sinks_posix.h"

using namespace file_copy;

namespace {

static_assert(CFile::kCopyPiece % kDirectAlign == 0, "whole pieces must be written directly");

// Fills piece with size bytes, the next ones of the copy.
using PieceReader = std::function<void(uint8_t* piece, size_t size)>;

// The read loop: each piece is read once, shown, and handed to the write
// loop. 0 or the errno of the write loop's failure.
int Pump(uint64_t length, const PieceReader& read, const CFile::PieceVisitor& see, PieceSink& sink) {
  for (uint64_t left = length; left > 0;) {
    const size_t size = size_t(std::min<uint64_t>(left, CFile::kCopyPiece));
    uint8_t* piece = sink.Next();
    if (!piece) break;  // the write loop failed; Finish says why
    read(piece, size);
    if (see) see(piece, size);
    sink.Hand(size);
    left -= size;
  }
  return sink.Finish();
}

// Whether direct writes beat the page cache on the file system of fd, as
// measured on ext4, XFS and btrfs (bench/README.md: direct writes cost less
// processor time, which decides on busy cores, btrfs' checksums included); a
// file system in memory has no device to write to while the copy goes on.
bool DirectPays(int fd) {
  struct statfs fs {};
  if (::fstatfs(fd, &fs) != 0) return false;
  switch (fs.f_type) {
    case TMPFS_MAGIC:
    case RAMFS_MAGIC:
      return false;
    default:
      return true;
  }
}

// The boundary on which fd's file system shares blocks between files: its
// block size, and never less than what direct reads need.
uint64_t ShareAlignment(int fd) {
  struct statvfs fs {};
  if (::fstatvfs(fd, &fs) != 0 || fs.f_bsize == 0 || (fs.f_bsize & (fs.f_bsize - 1)) != 0) return 0;
  return std::max<uint64_t>(fs.f_bsize, kDirectAlign);
}

// Makes the destination range [at, at + length) share the source's blocks
// from offset on. Any refusal (another file system, one that cannot share
// blocks, an offset it does not take, a source that is no regular file)
// leaves the copy to the write loops, which report a real failure of the
// destination themselves.
bool ShareBlocks(int source, uint64_t offset, uint64_t length, int destination, uint64_t at) {
  file_clone_range range{};
  range.src_fd = source;
  range.src_offset = offset;
  range.src_length = length;
  range.dest_offset = at;
  return ::ioctl(destination, FICLONERANGE, &range) == 0;
}

// A second opening of fd's file that reads, directly where the file system
// allows, so that reading back what was shared fills no page cache twice; -1
// when there is none.
int OpenForReadingBack(int fd) {
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
#ifdef O_DIRECT
  const int direct = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECT);
  if (direct >= 0) return direct;
#endif
  return ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
}

}  // namespace

void CFile::CopyFrom(CFile& source, uint64_t offset, uint64_t length, uint64_t to, const PieceVisitor& see,
                     CopyWay way) {
  uint64_t shared = 0;
  if (way == CopyWay::ShareWherePossible) shared = CopySharing(source, offset, length, to, see);
  CopyWriting(source, offset + shared, length - shared, to + shared, see);
  if (::lseek(m_hFile, off_t(to + length), SEEK_SET) < 0) Fail("write");
}

uint64_t CFile::CopySharing(CFile& source, uint64_t offset, uint64_t length, uint64_t to,
                            const PieceVisitor& see) {
  const uint64_t align = ShareAlignment(m_hFile);
  if (align == 0 || offset % align != 0 || to % align != 0 || length < align) return 0;
  const uint64_t shared = length - length % align;
  const int back = OpenForReadingBack(m_hFile);
  if (back < 0) return 0;
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{back};
  // Given its length first, the file grows once instead of with every range.
  if (to + length > GetLength() && ::ftruncate(m_hFile, off_t(to + length)) != 0) return 0;
  if (!ShareBlocks(source.m_hFile, offset, shared, m_hFile, to)) return 0;

  // What is shown is read from this file, not from the source: the shared
  // blocks are this file's own from now on.
  uint64_t at = to;
  bool direct = (::fcntl(back, F_GETFL) & O_DIRECT) != 0;
  const PieceReader readBack = [&](uint8_t* piece, size_t size) {
    for (size_t done = 0; done < size;) {
      const ssize_t n = ::pread(back, piece + done, size - done, off_t(at + done));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && errno == EINVAL && direct) {
        direct = !SetDirect(back, false);
        if (!direct) continue;
      }
      if (n < 0) Fail("read");
      if (n == 0) FailShortened();
      done += size_t(n);
    }
    at += size;
  };
  LookOnlySink look(size_t(std::min<uint64_t>(shared, kCopyPiece)));
  Pump(shared, readBack, see, look);
  return shared;
}

void CFile::CopyWriting(CFile& source, uint64_t offset, uint64_t length, uint64_t to,
                        const PieceVisitor& see) {
  if (length == 0) return;
  source.Seek(offset);
  const PieceReader read = [&](uint8_t* piece, size_t size) { source.ReadExactly(piece, size); };
  int error = 0;
  // One piece gains nothing from a second thread; a copy that starts off the
  // boundary could never be written directly.
  if (length > kCopyPiece && to % kDirectAlign == 0 && DirectPays(m_hFile) && SetDirect(m_hFile, true)) {
    // Later writes, such as a patch of a single byte, go through the page
    // cache again; destroyed after the writer, whose threads have ended by then.
    struct DirectOff {
      int fd;
      ~DirectOff() { SetDirect(fd, false); }
    } directOff{m_hFile};
    // A direct write that makes the file longer costs a journal entry of its
    // own on some file systems (ext4); one that lands inside it does not. If
    // the file cannot be made longer, the writes will say why.
    if (to + length > GetLength()) (void)::ftruncate(m_hFile, off_t(to + length));
    DirectSink writer(m_hFile, to, kCopyPiece);
    if (writer.Start()) {
      error = Pump(length, read, see, writer);
      // A last piece that was not whole went through the page cache.
      if (!error) StartWriteBack(m_hFile);
      if (error) {
        errno = error;
        Fail("write");
      }
      return;
    }
  }
  CachedSink writer(m_hFile, to, size_t(std::min<uint64_t>(length, kCopyPiece)));
  error = Pump(length, read, see, writer);
  if (error) {
    errno = error;
    Fail("write");
  }
}
