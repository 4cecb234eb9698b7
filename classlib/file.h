// A file opened without sharing: while one CFile holds a path, no other
// opening of it succeeds, in this process or any other that opens files the
// same way (on POSIX systems: an exclusive flock on the inode, so symlinks and
// hard links are held too). A reader may instead share the file with other
// readers and keep only writers out (shareDenyWrite). On POSIX systems the
// lock is advisory: it keeps out only programs that ask for one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "classlib/object.h"
#include "classlib/string.h"

// A read or write that failed on a file that did open.
class CFileException : public std::runtime_error {
 public:
  CFileException(const std::string& path, const std::string& what, const std::string& reason = "")
      : std::runtime_error(what), m_strFileName(path), m_strReason(reason) {}
  std::string m_strFileName;
  // The system's own words for the cause, when it gave one ("No space left on device").
  std::string m_strReason;
};

// Which file a path names: two names with the same identity name one file.
struct CFileId {
  uint64_t volume = 0;
  uint64_t index = 0;
  bool operator==(const CFileId& o) const { return volume == o.volume && index == o.index; }
  bool operator!=(const CFileId& o) const { return !(*this == o); }
};

// What stands at a path, looked at without keeping anything open.
struct CPathProbe {
  enum Kind {
    Absent,  // nothing: a new file may take the name
    File,    // a regular file that nobody holds, whether or not it may be read
    InUse,   // a regular file held open by another opening
    Other,   // anything else (a folder, a dangling link); reason says what
  } kind = Absent;
  CFileId id;          // of the File, and of one InUse
  std::string reason;  // for InUse and Other
};

// Why an opening failed when the path is a file held open elsewhere.
inline constexpr const char* kFileInUse = "in use by another program or by this run";

class CFile : public CObject {
 public:
  enum OpenFlags : unsigned {
    modeRead = 0x0000,       // existing file, read only
    modeWrite = 0x0001,      // existing file, write only, not truncated
    modeCreate = 0x1000,     // with modeWrite: created, or truncated once it is held
    modeCreateNew = 0x4000,  // with modeWrite: created; fails if the path exists
    // With modeRead: other readers that share may open the file too; no
    // opening for writing may (POSIX: a shared flock; Windows: read sharing).
    shareDenyWrite = 0x0020,
  };

  CFile() = default;
  ~CFile() override;

  // Opens a regular file; anything else (a directory, a FIFO, a device) fails.
  // On failure the slot stays closed and *error, if given, says why.
  bool Open(const char* path, unsigned flags, std::string* error = nullptr);
  // Opens a new, empty file for writing in the folder of beside, that no
  // other user can read and that disappears if the process ends before
  // PlaceAt (where the system allows, it has no name until then; a
  // temporary name is removed by Close and by the handlers of
  // RemoveTemporaryOnInterrupt). The file stays locked against every other
  // opening while it is open, so that a name it has is known to be in use.
  // First removes the temporary files for beside that runs now gone left
  // behind (a process killed outright runs no handler): those whose lock
  // can be taken, and no other.
  bool OpenTemporary(const char* beside, std::string* error);
  // Opens a new, empty file for reading and writing in the system's folder
  // for temporary files, that no other user can read and that disappears
  // when it is closed or the process ends, however it ends: it has no name
  // (Linux), a name removed at once, or one the system deletes with its last
  // handle (Windows). It holds what a standard stream carries, so that it
  // can be read more than once in bounded memory.
  bool OpenSpool(std::string* error);
  // Opens standard input or output: another handle of it, which Close
  // closes, leaving the stream itself open. Read and Write work on it
  // whatever it is (a pipe, a terminal, a file); a pipe's end is its end.
  enum class StandardStream { Input, Output };
  bool OpenStandardStream(StandardStream which, std::string* error);
  // Closes the file; a temporary one that was not placed is discarded.
  void Close();
  bool IsOpen() const;
  const CString& GetFilePath() const { return m_strFileName; }
  // The name that messages about this file use.
  void SetFilePath(const CString& path) { m_strFileName = path; }

  // The following throw CFileException on failure.
  uint64_t GetLength() const;
  void Seek(uint64_t position);
  // Reads up to count bytes; fewer only at the end of the file.
  size_t Read(void* buffer, size_t count);
  // Reads exactly count bytes; a file that ends first has changed under us.
  void ReadExactly(void* buffer, size_t count);
  void Write(const void* buffer, size_t count);
  // Copies length bytes of source, from offset on, to offset to of this
  // file, and shows them to see, if given, in order: one pass both copies
  // and looks. The pieces are at most kCopyPiece bytes long, each but the
  // last a multiple of 4096 bytes. Where the system allows, what has been
  // copied is on its way to the storage device while the copy goes on, so
  // that a Flush afterwards has little left to wait for. With
  // ShareWherePossible, where the file system can, this file takes source's
  // blocks as its own instead of writing them; the bytes shown are then read
  // back from this file, so they are what it holds even if another program
  // changes source meanwhile. Leaves the position at the end of the copy.
  // Throws if source ends early or a write fails.
  using PieceVisitor = std::function<void(const uint8_t* piece, size_t size)>;
  static constexpr size_t kCopyPiece = 1024 * 1024;
  enum class CopyWay { WriteEveryByte, ShareWherePossible };
  void CopyFrom(CFile& source, uint64_t offset, uint64_t length, uint64_t to,
                const PieceVisitor& see = nullptr, CopyWay way = CopyWay::WriteEveryByte);
  // Forces what was written, and the file's length, to the storage device.
  void Flush();
  // Flush for many files at once: one flush of each file system they are on
  // where the system has one (Linux), else a Flush of each. Throws
  // CFileException naming the first file of a file system that failed.
  static void FlushAll(const std::vector<CFile*>& files);
  // The identity of the open file.
  CFileId Identity() const;

  // Gives a temporary file what original has: owner and group where this
  // process may set them, permissions, ACL and extended attributes (on
  // Windows PlaceAt keeps them). Set-user-ID and set-group-ID stay only with
  // the owner and group they belong to. Without an original, the permissions
  // that a newly created file gets. Throws CFileException.
  void TakeAttributesOf(const CFile* original);

  enum class Placed { Done, NameTaken, NameChanged };
  // Whether PlaceAt flushes the folder itself, or leaves it to one
  // FlushFolderOf after a batch of files is placed.
  enum class FolderFlush { Now, Later };
  // Puts this temporary file at path and closes it, with the folder flushed
  // so that the new name outlives a power cut. Without replaced, path must
  // be free: a file that took the name meanwhile is kept (NameTaken). With
  // replaced (the held file at path), only while path still names that file
  // (NameChanged otherwise); replaced is closed. Throws CFileException.
  // A folder that failed to flush leaves the file in place (Done) and its
  // reason in *unflushed, if given: the name may not outlive a power cut. A
  // file system that does not flush folders at all is no failure.
  Placed PlaceAt(const char* path, CFile* replaced, std::string* unflushed = nullptr,
                 FolderFlush folderFlush = FolderFlush::Now);
  // Flushes the folder of path, so that the names just put there outlive a
  // power cut: "" or why it failed (a file system that does not flush
  // folders at all is no failure; Windows: names are placed written through).
  static std::string FlushFolderOf(const char* path);

  // Installs what removes the temporary file when the process is
  // interrupted, after which it ends: POSIX: on SIGINT, SIGTERM, SIGHUP and
  // SIGQUIT, as the signal ends it; Windows: on every console control event
  // (Ctrl+C, Ctrl+Break, the console closing, logoff, shutdown), with exit
  // status 130, a POSIX shell's status for a child ended by SIGINT.
  static void RemoveTemporaryOnInterrupt();

  // How many files a run may hold open at once besides a few of its own,
  // for work that holds many (at least 1).
  static size_t MostOpenAtOnce();

  static CPathProbe Probe(const char* path);
  static bool Remove(const char* path);
  static bool Exists(const char* path);
  // The file a path finally names: through a symbolic link, the link's target,
  // so that replacing the file keeps the link.
  static CString FinalPath(const char* path);

 private:
  [[noreturn]] void Fail(const char* action) const;
  [[noreturn]] void FailShortened() const;
  void Discard();
  static void RemoveLeftoversBeside(const char* target);
#ifndef _WIN32
  // The parts of CopyFrom: the length of what now shares source's blocks,
  // from the start of the range on, and the copy of the rest.
  uint64_t CopySharing(CFile& source, uint64_t offset, uint64_t length, uint64_t to, const PieceVisitor& see);
  void CopyWriting(CFile& source, uint64_t offset, uint64_t length, uint64_t to, const PieceVisitor& see);
#endif

#ifdef _WIN32
  void* m_hFile = nullptr;
#else
  int m_hFile = -1;
#endif
  CString m_strFileName;
  std::string m_strTemporary;  // the temporary's name until it is placed
  bool m_bTemporary = false;
};
