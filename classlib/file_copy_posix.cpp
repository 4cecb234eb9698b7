// Copying a file's bytes into another while the caller looks at them. Where
// the file system takes direct writes, threads of their own write each piece
// from our buffer straight to the device while the next piece is read and
// looked at: the bytes are copied once instead of twice, and the disk works
// while the processor does. Elsewhere the pieces go through the page cache,
// with the write-back started as the copy goes on.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <new>

#include "classlib/file.h"

namespace {

// Direct writes need buffers, file offsets and lengths on this boundary (the
// largest logical block size of common devices).
constexpr size_t kDirectAlign = 4096;
static_assert(CFile::kCopyPiece % kDirectAlign == 0, "whole pieces must be written directly");
// Writing to the device starts after every step of this many bytes, when the
// bytes go through the page cache, so that it goes on while the copy does.
constexpr uint64_t kWriteBackStep = 8 * 1024 * 1024;
// The writer needs little stack; a small one leaves room under a tight memory limit.
constexpr size_t kWriterStack = 256 * 1024;

struct AlignedBuffer {
  explicit AlignedBuffer(size_t size)
      : bytes(static_cast<uint8_t*>(::operator new(size, std::align_val_t(kDirectAlign)))) {}
  ~AlignedBuffer() { ::operator delete(bytes, std::align_val_t(kDirectAlign)); }
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  uint8_t* bytes;
};

void StartWriteBack(int fd) {
#ifdef SYNC_FILE_RANGE_WRITE
  // Pages already on their way are passed over, so asking for the whole file
  // costs no more than asking for the part written last. A kernel or file
  // system that cannot do it leaves it all to the flush.
  ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
#else
  (void)fd;
#endif
}

bool SetDirect(int fd, bool on) {
#ifdef O_DIRECT
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) == 0;
#else
  (void)fd;
  return !on;
#endif
}

// Writes all of a piece at offset at; 0 or the errno of the failure. A file
// system may refuse a direct write after all, and a short one leaves the rest
// unaligned: the rest then goes through the page cache.
int WriteAll(int fd, const uint8_t* bytes, size_t size, off_t at, bool& direct) {
  if (direct && size % kDirectAlign != 0) direct = !SetDirect(fd, false);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, bytes, size, at);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EINVAL && direct) {
      direct = !SetDirect(fd, false);
      if (!direct) continue;
    }
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    bytes += n;
    size -= size_t(n);
    at += n;
    if (direct && size_t(n) % kDirectAlign != 0) direct = !SetDirect(fd, false);
  }
  return 0;
}

// Writes the pieces handed to it directly, on threads of their own, while
// the next piece is filled. Two writes in flight keep a device busy that one
// at a time leaves idle between them; each piece has a buffer of its own
// until it is written.
class PieceWriter {
 public:
  static constexpr int kWriters = 2;
  static constexpr int kBuffers = kWriters + 1;
  PieceWriter(int fd, off_t at) : m_fd(fd), m_start(at) {}
  PieceWriter(const PieceWriter&) = delete;
  PieceWriter& operator=(const PieceWriter&) = delete;
  ~PieceWriter() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_closing = true;
      m_changed.notify_all();
    }
    for (int t = 0; t < m_started; ++t) ::pthread_join(m_threads[t], nullptr);
  }

  // False when no thread can be had; nothing has been written then.
  bool Start() {
    pthread_attr_t attr;
    if (::pthread_attr_init(&attr) != 0) return false;
    ::pthread_attr_setstacksize(&attr, kWriterStack);
    // Signals are for the thread that runs the program, not for these.
    sigset_t all, before;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_SETMASK, &all, &before);
    while (m_started < kWriters &&
           ::pthread_create(&m_threads[m_started], &attr, &PieceWriter::Main, this) == 0)
      ++m_started;
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
    ::pthread_attr_destroy(&attr);
    return m_started > 0;
  }

  // The buffer to fill next, once its last piece is written; null after a
  // failed write, whose errno Finish() then gives.
  uint8_t* Next() {
    std::unique_lock<std::mutex> lock(m_mutex);
    const int index = int(m_handed % kBuffers);
    m_changed.wait(lock, [&] { return m_error != 0 || !m_busy[index]; });
    return m_error ? nullptr : m_buffers[index].bytes;
  }
  // Hands over the buffer Next() gave, holding size bytes.
  void Hand(size_t size) {
    std::lock_guard<std::mutex> lock(m_mutex);
    const int index = int(m_handed % kBuffers);
    m_sizes[index] = size;
    m_busy[index] = true;
    ++m_handed;
    m_changed.notify_all();
  }
  // Waits until every piece handed over is written; 0 or the errno of the
  // first failure.
  int Finish() {
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [&] { return m_error != 0 || m_done == m_handed; });
    return m_error;
  }

 private:
  static void* Main(void* self) {
    static_cast<PieceWriter*>(self)->Run();
    return nullptr;
  }

  void Run() {
    bool direct = true;
    for (;;) {
      int index;
      size_t size;
      off_t at;
      {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_closing || m_error != 0 || m_taken < m_handed; });
        if (m_closing || m_error != 0) break;
        index = int(m_taken % kBuffers);
        size = m_sizes[index];
        at = m_start + off_t(m_taken * CFile::kCopyPiece);  // only the last piece is short
        ++m_taken;
      }
      const int error = WriteAll(m_fd, m_buffers[index].bytes, size, at, direct);
      {
        // Notified under the lock, as thread checkers (helgrind, drd) expect.
        std::lock_guard<std::mutex> lock(m_mutex);
        if (error && !m_error) m_error = error;
        m_busy[index] = false;
        ++m_done;
        m_changed.notify_all();
      }
    }
  }

  const int m_fd;
  const off_t m_start;
  AlignedBuffer m_buffers[kBuffers] = {AlignedBuffer(CFile::kCopyPiece), AlignedBuffer(CFile::kCopyPiece),
                                       AlignedBuffer(CFile::kCopyPiece)};
  size_t m_sizes[kBuffers] = {};
  bool m_busy[kBuffers] = {};
  std::mutex m_mutex;
  std::condition_variable m_changed;
  uint64_t m_handed = 0, m_taken = 0, m_done = 0;
  int m_error = 0;
  bool m_closing = false;
  int m_started = 0;
  pthread_t m_threads[kWriters]{};
};

// Reads, shows and writes one piece after the other, through the page cache.
void CopyThroughCache(CFile& source, uint64_t length, const CFile::PieceVisitor& see,
                      const std::function<void(const uint8_t*, size_t)>& write, int fd) {
  AlignedBuffer piece(size_t(std::min<uint64_t>(length, CFile::kCopyPiece)));
  uint64_t notStarted = 0;
  for (uint64_t left = length; left > 0;) {
    const size_t size = size_t(std::min<uint64_t>(left, CFile::kCopyPiece));
    source.ReadExactly(piece.bytes, size);
    if (see) see(piece.bytes, size);
    write(piece.bytes, size);
    left -= size;
    notStarted += size;
    if (notStarted >= kWriteBackStep || left == 0) {
      StartWriteBack(fd);
      notStarted = 0;
    }
  }
}

}  // namespace

void CFile::CopyFrom(CFile& source, uint64_t offset, uint64_t length, const PieceVisitor& see) {
  source.Seek(offset);
  const off_t start = ::lseek(m_hFile, 0, SEEK_CUR);
  if (start < 0) Fail("write");
  const auto write = [&](const uint8_t* bytes, size_t size) { Write(bytes, size); };
  // One piece gains nothing from a second thread; a copy that starts off the
  // boundary could never be written directly.
  if (length <= kCopyPiece || start % off_t(kDirectAlign) != 0 || !SetDirect(m_hFile, true)) {
    CopyThroughCache(source, length, see, write, m_hFile);
    return;
  }
  // Later writes, such as a patch of a single byte, go through the page cache
  // again; destroyed after the writer, whose thread has ended by then.
  struct DirectOff {
    int fd;
    ~DirectOff() { SetDirect(fd, false); }
  } directOff{m_hFile};
  // A direct write that makes the file longer costs a journal entry of its
  // own on some file systems (ext4); one that lands inside it does not. If the
  // file cannot be made longer, the writes will say why.
  if (uint64_t(start) + length > GetLength()) (void)::ftruncate(m_hFile, off_t(uint64_t(start) + length));
  PieceWriter writer(m_hFile, start);
  if (!writer.Start()) {
    SetDirect(m_hFile, false);
    CopyThroughCache(source, length, see, write, m_hFile);
    return;
  }
  for (uint64_t left = length; left > 0;) {
    const size_t size = size_t(std::min<uint64_t>(left, kCopyPiece));
    uint8_t* piece = writer.Next();
    if (!piece) break;  // the writer failed; Finish says why
    source.ReadExactly(piece, size);
    if (see) see(piece, size);
    writer.Hand(size);
    left -= size;
  }
  if (const int error = writer.Finish()) {
    errno = error;
    Fail("write");
  }
  if (::lseek(m_hFile, start + off_t(length), SEEK_SET) < 0) Fail("write");
  // A last piece that was not whole went through the page cache.
  StartWriteBack(m_hFile);
}
