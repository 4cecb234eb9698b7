#include "classlib/piece_sinks_posix.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace file_copy {
namespace {

// Writing to the device starts after every step of this many bytes, when the
// bytes go through the page cache, so that it goes on while the copy does.
constexpr uint64_t kWriteBackStep = 8 * 1024 * 1024;
// The writer needs little stack; a small one leaves room under a tight memory limit.
constexpr size_t kWriterStack = 256 * 1024;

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

}  // namespace

bool SetDirect(int fd, bool on) {
#ifdef O_DIRECT
  const int flags = ::fcntl(fd, F_GETFL);
  return flags >= 0 && ::fcntl(fd, F_SETFL, on ? flags | O_DIRECT : flags & ~O_DIRECT) == 0;
#else
  (void)fd;
  return !on;
#endif
}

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

void CachedSink::Hand(size_t size) {
  bool direct = false;
  m_error = WriteAll(m_fd, m_buffer.bytes, size, off_t(m_at), direct);
  m_at += size;
  m_notStarted += size;
  if (m_notStarted >= kWriteBackStep) {
    StartWriteBack(m_fd);
    m_notStarted = 0;
  }
}

int CachedSink::Finish() {
  if (!m_error && m_notStarted > 0) StartWriteBack(m_fd);
  return m_error;
}

DirectSink::DirectSink(int fd, uint64_t at, size_t piece)
    : m_fd(fd),
      m_start(at),
      m_piece(piece),
      m_buffers{AlignedBuffer(piece), AlignedBuffer(piece), AlignedBuffer(piece)} {}

DirectSink::~DirectSink() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closing = true;
    m_changed.notify_all();
  }
  for (int t = 0; t < m_started; ++t) ::pthread_join(m_threads[t], nullptr);
}

bool DirectSink::Start() {
  pthread_attr_t attr;
  if (::pthread_attr_init(&attr) != 0) return false;
  ::pthread_attr_setstacksize(&attr, kWriterStack);
  // Signals are for the thread that runs the program, not for these.
  sigset_t all, before;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &before);
  while (m_started < kWriters && ::pthread_create(&m_threads[m_started], &attr, &DirectSink::Main, this) == 0)
    ++m_started;
  ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
  ::pthread_attr_destroy(&attr);
  return m_started > 0;
}

uint8_t* DirectSink::Next() {
  std::unique_lock<std::mutex> lock(m_mutex);
  const int index = int(m_handed % kBuffers);
  m_changed.wait(lock, [&] { return m_error != 0 || !m_busy[index]; });
  return m_error ? nullptr : m_buffers[index].bytes;
}

void DirectSink::Hand(size_t size) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const int index = int(m_handed % kBuffers);
  m_sizes[index] = size;
  m_busy[index] = true;
  ++m_handed;
  m_changed.notify_all();
}

int DirectSink::Finish() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_changed.wait(lock, [&] { return m_error != 0 || m_done == m_handed; });
  return m_error;
}

void* DirectSink::Main(void* self) {
  static_cast<DirectSink*>(self)->Run();
  return nullptr;
}

void DirectSink::Run() {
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
      at = off_t(m_start + m_taken * m_piece);  // only the last piece is short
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

}  // namespace file_copy
