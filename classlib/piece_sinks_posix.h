// The write loops of a copy. A read loop fills the buffer a sink gives it
// with the next piece, looks at it, and hands it back; each sink does its own
// part with the piece and nothing else, so that the read loop is the same
// whichever way the bytes reach the destination.
#pragma once

#include <pthread.h>

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

namespace file_copy {

// Direct writes and reads need buffers, file offsets and lengths on this
// boundary (the largest logical block size of common devices).
constexpr size_t kDirectAlign = 4096;

struct AlignedBuffer {
  explicit AlignedBuffer(size_t size)
      : bytes(static_cast<uint8_t*>(::operator new(size, std::align_val_t(kDirectAlign)))) {}
  ~AlignedBuffer() { ::operator delete(bytes, std::align_val_t(kDirectAlign)); }
  AlignedBuffer(const AlignedBuffer&) = delete;
  AlignedBuffer& operator=(const AlignedBuffer&) = delete;
  uint8_t* bytes;
};

// Turns O_DIRECT on or off; false when the file system refuses it.
bool SetDirect(int fd, bool on);
// Asks the kernel to start writing the file's dirty pages to the device.
void StartWriteBack(int fd);

class PieceSink {
 public:
  virtual ~PieceSink() = default;
  // The buffer to fill with the next piece (at most the piece size the sink
  // was made for); null once a write has failed, whose errno Finish gives.
  virtual uint8_t* Next() = 0;
  // Gives back the buffer Next() gave, holding size bytes.
  virtual void Hand(size_t size) = 0;
  // Waits until every piece handed over is done; 0 or the errno of the first failure.
  virtual int Finish() = 0;
};

// Takes the pieces only to be looked at: for bytes that are in the
// destination already.
class LookOnlySink : public PieceSink {
 public:
  explicit LookOnlySink(size_t piece) : m_buffer(piece) {}
  uint8_t* Next() override { return m_buffer.bytes; }
  void Hand(size_t) override {}
  int Finish() override { return 0; }

 private:
  AlignedBuffer m_buffer;
};

// Writes each piece through the page cache at the next offset from at on,
// and starts the write-back as the copy goes on, so that the flush at the end
// has little left to wait for.
class CachedSink : public PieceSink {
 public:
  CachedSink(int fd, uint64_t at, size_t piece) : m_fd(fd), m_at(at), m_buffer(piece) {}
  uint8_t* Next() override { return m_error ? nullptr : m_buffer.bytes; }
  void Hand(size_t size) override;
  int Finish() override;

 private:
  const int m_fd;
  uint64_t m_at;
  AlignedBuffer m_buffer;
  uint64_t m_notStarted = 0;
  int m_error = 0;
};

// Writes the pieces directly (O_DIRECT must be on), at the next offset from
// at on, on threads of its own while the next piece is filled. Two writes
// in flight keep a device busy that one at a time leaves idle between them;
// each piece has a buffer of its own until it is written. Every piece but the
// last is piece bytes long.
class DirectSink : public PieceSink {
 public:
  static constexpr int kWriters = 2;
  static constexpr int kBuffers = kWriters + 1;
  DirectSink(int fd, uint64_t at, size_t piece);
  DirectSink(const DirectSink&) = delete;
  DirectSink& operator=(const DirectSink&) = delete;
  ~DirectSink() override;

  // False when no thread can be had; nothing has been written then.
  bool Start();
  uint8_t* Next() override;
  void Hand(size_t size) override;
  int Finish() override;

 private:
  static void* Main(void* self);
  void Run();

  const int m_fd;
  const uint64_t m_start;
  const size_t m_piece;
  AlignedBuffer m_buffers[kBuffers];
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

}  // namespace file_copy
