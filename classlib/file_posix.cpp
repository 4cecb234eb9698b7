#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "classlib/file.h"
#include "classlib/path.h"

namespace {

std::string ErrorText(int err) { return std::strerror(err); }
constexpr const char* kNotRegular = "not a regular file";

int OsFlags(unsigned flags) {
  int os = O_CLOEXEC | O_NOCTTY | O_NONBLOCK;  // O_NONBLOCK: a FIFO must not hang the open
  if (!(flags & CFile::modeWrite)) return os | O_RDONLY;
  os |= O_WRONLY;
  if (flags & CFile::modeCreateNew) return os | O_CREAT | O_EXCL;
  if (flags & CFile::modeCreate) return os | O_CREAT;  // truncated only once it is held
  return os;
}

CFileId IdOf(const struct stat& st) { return {uint64_t(st.st_dev), uint64_t(st.st_ino)}; }

// The folder to open for path's entry: its own, or the working folder.
std::string FolderToOpen(const std::string& path) {
  const std::string folder = FolderOf(path);
  return folder.empty() ? "." : folder;
}

std::string TemporaryName(const std::string& target, unsigned attempt) {
  return TemporaryNameBeside(target, static_cast<unsigned long>(getpid()), attempt);
}

// The signals after which the process would end with a temporary name left
// behind. While a name is being made or moved they wait, so that the name
// and the record of it never disagree.
class InterruptsHeld {
 public:
  InterruptsHeld() {
    sigset_t set;
    sigemptyset(&set);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaddset(&set, sig);
    sigprocmask(SIG_BLOCK, &set, &m_before);
  }
  ~InterruptsHeld() { sigprocmask(SIG_SETMASK, &m_before, nullptr); }
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;

 private:
  sigset_t m_before;
};

// The temporary names that exist now, for the signal handler: a run may
// have several files pending at once (extract writes a batch before it
// places any). The handler reads the slots only; they are changed only while
// InterruptsHeld, and a slot is cleared before its name is freed.
constexpr size_t kMostPending = 1024;
std::atomic<const char*> g_pending[kMostPending];
std::list<std::string> g_pendingNames;  // the text the slots point into

bool NoteTemporary(const std::string& name) {
  for (std::atomic<const char*>& slot : g_pending) {
    if (slot.load()) continue;
    g_pendingNames.push_back(name);
    slot.store(g_pendingNames.back().c_str());
    return true;
  }
  return false;
}

void ForgetTemporary(const std::string& name) {
  for (std::atomic<const char*>& slot : g_pending) {
    const char* noted = slot.load();
    if (!noted || name != noted) continue;
    slot.store(nullptr);
    g_pendingNames.remove_if([noted](const std::string& s) { return s.c_str() == noted; });
    return;
  }
}

extern "C" void RemoveTemporaryAndEnd(int sig) {
  for (std::atomic<const char*>& slot : g_pending)
    if (const char* name = slot.load()) ::unlink(name);
  // The handler was reset on entry: the signal now ends the process as it would have.
  ::raise(sig);
}

// Flushes the folder's entries, so that a name just made survives a power
// cut. The name is in place by then, whatever this returns: 0, or the errno
// of a flush that failed. Some file systems do not flush folders at all;
// that is no failure.
int FlushFolderContaining(const std::string& path) {
  const int dir = ::open(FolderToOpen(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  const int err = ::fsync(dir) == 0 ? 0 : errno;
  ::close(dir);
  return err == EINVAL || err == ENOTSUP ? 0 : err;
}

// The lock that marks a temporary file as in use: held by its run from before
// the file has a name until the run ends, and dropped by the kernel however
// the run ends. Over NFS the client takes it at the server, so a run on
// another machine holds it as well. False only when another opening holds it;
// a file system without locks takes none, and its files are then never
// proved abandoned either.
bool MarkInUse(int fd) { return ::flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK; }

bool SameFile(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

std::string ProcPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// Copies every extended attribute, the ACL (system.posix_acl_access) among
// them. Returns 0 or the errno of the step that failed.
int CopyExtendedAttributes(int from, int to) {
  ssize_t size = ::flistxattr(from, nullptr, 0);
  if (size < 0) return errno == ENOTSUP ? 0 : errno;
  std::vector<char> names(size_t(size) + 1);
  size = ::flistxattr(from, names.data(), names.size());
  if (size < 0) return errno;
  std::vector<char> value;
  for (const char* name = names.data(); name < names.data() + size; name += std::strlen(name) + 1) {
    const ssize_t length = ::fgetxattr(from, name, nullptr, 0);
    if (length < 0 && errno == ENODATA) continue;  // removed meanwhile
    if (length < 0) return errno;
    value.resize(size_t(length) + 1);
    const ssize_t got = ::fgetxattr(from, name, value.data(), value.size());
    if (got < 0) return errno;
    if (::fsetxattr(to, name, value.data(), size_t(got), 0) != 0) return errno;
  }
  return 0;
}

// The names in a folder that look like temporaries, read once per folder per
// run: a run that writes many files into one folder reads it once, not once
// per file. A temporary left after the reading is left for the next run.
std::vector<std::string>& LeftoverCandidatesIn(const std::string& folderName) {
  static std::map<std::string, std::vector<std::string>> read;
  const auto [entry, isNew] = read.try_emplace(folderName);
  if (!isNew) return entry->second;
  if (DIR* folder = ::opendir(folderName.c_str())) {
    while (const struct dirent* found = ::readdir(folder))
      if (IsTemporaryName(found->d_name)) entry->second.emplace_back(found->d_name);
    ::closedir(folder);
  }
  return entry->second;
}

// Removes the temporary name in dir if the run that made it is gone.
void RemoveIfAbandoned(int dir, const char* name) {
  // Written, for the locks of NFS; a file whose permissions were already
  // set as the output's may allow reading only.
  const int flags = O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  int fd = ::openat(dir, name, O_RDWR | flags);
  if (fd < 0 && errno == EACCES) fd = ::openat(dir, name, O_RDONLY | flags);
  if (fd < 0) return;
  // The lock proves its run gone; while it is held here no run can take
  // the name, so the name checked is the name removed.
  struct stat held {};
  struct stat named {};
  if (::fstat(fd, &held) == 0 && S_ISREG(held.st_mode) && ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
      ::fstatat(dir, name, &named, AT_SYMLINK_NOFOLLOW) == 0 && SameFile(held, named))
    ::unlinkat(dir, name, 0);
  ::close(fd);
}

}  // namespace

bool CFile::Open(const char* path, unsigned flags, std::string* error) {
  Close();
  auto fail = [&](const std::string& why) {
    if (error) *error = why;
    return false;
  };
  const int fd = ::open(path, OsFlags(flags), 0666);
  if (fd < 0) return fail(ErrorText(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const std::string why = S_ISDIR(st.st_mode) ? ErrorText(EISDIR) : kNotRegular;
    ::close(fd);
    return fail(why);
  }
  // Another holder of the same inode makes this fail at once, before any
  // truncation; readers that share only meet an exclusive holder.
  const bool shared = !(flags & CFile::modeWrite) && (flags & CFile::shareDenyWrite);
  if (::flock(fd, (shared ? LOCK_SH : LOCK_EX) | LOCK_NB) != 0) {
    const std::string why = errno == EWOULDBLOCK ? kFileInUse : ErrorText(errno);
    ::close(fd);
    return fail(why);
  }
  if ((flags & CFile::modeCreate) && ::ftruncate(fd, 0) != 0) {
    const int err = errno;
    ::close(fd);
    return fail(ErrorText(err));
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  m_hFile = fd;
  m_strFileName = path;
  return true;
}

bool CFile::OpenTemporary(const char* beside, std::string* error) {
  Close();
  RemoveLeftoversBeside(beside);
  // An unnamed file leaves nothing behind whatever ends the process. It can
  // be named at the end only through /proc, so without /proc it is no use.
  const int fd = ::open(FolderToOpen(beside).c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd >= 0) {
    struct stat st {};
    if (::stat(ProcPath(fd).c_str(), &st) == 0) {
      MarkInUse(fd);
      m_hFile = fd;
      m_bTemporary = true;
      m_strFileName = beside;
      return true;
    }
    ::close(fd);
  }
  // Where the file system has no unnamed files: a hidden name, that Close
  // and the interrupt handlers remove.
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string name = TemporaryName(beside, attempt);
    InterruptsHeld held;
    const int named = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (named < 0 && errno == EEXIST) continue;  // left by a run that was killed, or in use
    if (named < 0) {
      if (error) *error = ErrorText(errno);
      return false;
    }
    // A run removing leftovers may have found the name before the lock was
    // taken: the name is then theirs to remove, and the next one is tried.
    if (!MarkInUse(named)) {
      ::close(named);
      continue;
    }
    struct stat mine {};
    struct stat now {};
    if (::fstat(named, &mine) != 0 || ::lstat(name.c_str(), &now) != 0) {
      const int err = errno;
      if (err != ENOENT) ::unlink(name.c_str());  // still ours, most likely, and of no use
      ::close(named);
      if (err == ENOENT) continue;
      if (error) *error = ErrorText(err);
      return false;
    }
    if (!SameFile(mine, now)) {
      ::close(named);
      continue;
    }
    if (!NoteTemporary(name)) {
      ::unlink(name.c_str());
      ::close(named);
      if (error) *error = ErrorText(EMFILE);
      return false;
    }
    m_hFile = named;
    m_bTemporary = true;
    m_strTemporary = name;
    m_strFileName = beside;
    return true;
  }
  if (error) *error = ErrorText(EEXIST);
  return false;
}

bool CFile::OpenSpool(std::string* error) {
  Close();
  const char* tmpdir = std::getenv("TMPDIR");
  const std::string folder = tmpdir && *tmpdir ? tmpdir : "/tmp";
  int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // Where the file system has no unnamed files: a name removed at once.
    std::string name = folder + "/.tarn-spool-XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  if (fd < 0) {
    if (error) *error = folder + ": " + ErrorText(errno);
    return false;
  }
  m_hFile = fd;
  return true;
}

bool CFile::OpenStandardStream(StandardStream which, std::string* error) {
  Close();
  const int fd = ::fcntl(which == StandardStream::Input ? STDIN_FILENO : STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
  if (fd < 0) {
    if (error) *error = ErrorText(errno);
    return false;
  }
  m_hFile = fd;
  return true;
}

void CFile::Close() {
  if (m_bTemporary) Discard();
  if (m_hFile >= 0) ::close(m_hFile);
  m_hFile = -1;
}

void CFile::Discard() {
  if (!m_strTemporary.empty()) {
    InterruptsHeld held;
    ::unlink(m_strTemporary.c_str());
    ForgetTemporary(m_strTemporary);
    m_strTemporary.clear();
  }
  m_bTemporary = false;
}

bool CFile::IsOpen() const { return m_hFile >= 0; }

void CFile::Fail(const char* action) const {
  const std::string reason = ErrorText(errno);
  throw CFileException(m_strFileName.str(),
                       std::string("Cannot ") + action + " " + m_strFileName.str() + ": " + reason, reason);
}

uint64_t CFile::GetLength() const {
  struct stat st {};
  if (::fstat(m_hFile, &st) != 0) Fail("read");
  return uint64_t(st.st_size);
}

void CFile::Seek(uint64_t position) {
  if (::lseek(m_hFile, off_t(position), SEEK_SET) < 0) Fail("seek in");
}

size_t CFile::Read(void* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::read(m_hFile, static_cast<char*>(buffer) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("read");
    if (n == 0) break;
    done += size_t(n);
  }
  return done;
}

void CFile::Write(const void* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    const ssize_t n = ::write(m_hFile, static_cast<const char*>(buffer) + done, count - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) Fail("write");
    if (n == 0) {
      errno = ENOSPC;
      Fail("write");
    }
    done += size_t(n);
  }
}

void CFile::Flush() {
  // The data and the length; times of access and change need not be durable.
  if (::fdatasync(m_hFile) != 0) Fail("write");
}

void CFile::FlushAll(const std::vector<CFile*>& files) {
  // syncfs writes every file of the file system and flushes the device
  // once: a batch costs one flush, not one per file. It reports a failed
  // write of any file since the file system was last flushed, so a failure
  // may be another program's; the batch is then not placed all the same.
  std::vector<uint64_t> flushed;
  for (CFile* file : files) {
    const uint64_t volume = file->Identity().volume;
    if (std::find(flushed.begin(), flushed.end(), volume) != flushed.end()) continue;
    if (::syncfs(file->m_hFile) != 0) file->Fail("write");
    flushed.push_back(volume);
  }
}

CFileId CFile::Identity() const {
  struct stat st {};
  if (::fstat(m_hFile, &st) != 0) Fail("read");
  return IdOf(st);
}

void CFile::TakeAttributesOf(const CFile* original) {
  if (!original) {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    if (::fchmod(m_hFile, 0666 & ~mask) != 0) Fail("set the permissions of");
    return;
  }
  struct stat was {};
  if (::fstat(original->m_hFile, &was) != 0) Fail("read the permissions of");
  // The owner first: a change of owner drops set-ID bits and file
  // capabilities, which the steps after it put back. Only root may give a
  // file away; a user may still keep the group, if a member of it.
  if (::fchown(m_hFile, was.st_uid, was.st_gid) != 0) ::fchown(m_hFile, uid_t(-1), was.st_gid);
  if (const int err = CopyExtendedAttributes(original->m_hFile, m_hFile)) {
    errno = err;
    Fail("keep the attributes of");
  }
  struct stat now {};
  if (::fstat(m_hFile, &now) != 0) Fail("read the permissions of");
  mode_t mode = was.st_mode & 07777;
  // A set-ID bit gives the rights of the owner or group it was set for, never of another.
  if (now.st_uid != was.st_uid) mode &= mode_t(~S_ISUID);
  if (now.st_gid != was.st_gid) mode &= mode_t(~S_ISGID);
  if (::fchmod(m_hFile, mode) != 0) Fail("set the permissions of");
}

CFile::Placed CFile::PlaceAt(const char* path, CFile* replaced, std::string* unflushed,
                             FolderFlush folderFlush) {
  InterruptsHeld held;
  // Before the file gets a name: between the name and the rename nothing
  // else happens, so that a run killed there leaves it for the least time.
  if (replaced) {
    struct stat st {};
    if (::stat(path, &st) != 0 || IdOf(st) != replaced->Identity()) return Placed::NameChanged;
  }
  if (m_strTemporary.empty() && !replaced) {
    // Linking never replaces: a name taken meanwhile stays as it is.
    if (::linkat(AT_FDCWD, ProcPath(m_hFile).c_str(), AT_FDCWD, path, AT_SYMLINK_FOLLOW) != 0) {
      if (errno == EEXIST) return Placed::NameTaken;
      Fail("create");
    }
  } else {
    if (m_strTemporary.empty()) {
      // A name only for the moment of the rename: no call replaces a file by an unnamed one.
      for (unsigned attempt = 0; m_strTemporary.empty(); ++attempt) {
        const std::string name = TemporaryName(path, attempt);
        if (::linkat(AT_FDCWD, ProcPath(m_hFile).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
          if (!NoteTemporary(name)) {
            ::unlink(name.c_str());
            errno = EMFILE;
            Fail("create");
          }
          m_strTemporary = name;
        } else if (errno != EEXIST || attempt == 99) {
          Fail("create");
        }
      }
    }
    const char* from = m_strTemporary.c_str();
    if (replaced) {
      if (::rename(from, path) != 0) Fail("replace");
    } else if (::renameat2(AT_FDCWD, from, AT_FDCWD, path, RENAME_NOREPLACE) != 0) {
      if (errno == EEXIST) return Placed::NameTaken;
      if (errno != EINVAL && errno != ENOSYS) Fail("create");
      // File systems without it still refuse to link over a name.
      if (::link(from, path) != 0) {
        if (errno == EEXIST) return Placed::NameTaken;
        Fail("create");
      }
      ::unlink(from);
    }
    ForgetTemporary(m_strTemporary);
    m_strTemporary.clear();
  }
  m_bTemporary = false;
  if (replaced) replaced->Close();
  Close();
  if (folderFlush == FolderFlush::Now) {
    const std::string reason = FlushFolderOf(path);
    if (!reason.empty() && unflushed) *unflushed = reason;
  }
  return Placed::Done;
}

std::string CFile::FlushFolderOf(const char* path) {
  const int err = FlushFolderContaining(path);
  return err == 0 ? std::string() : ErrorText(err);
}

void CFile::RemoveLeftoversBeside(const char* target) {
  const std::string folderName = FolderToOpen(target);
  std::vector<std::string>& candidates = LeftoverCandidatesIn(folderName);
  if (candidates.empty()) return;
  const int dir = ::open(folderName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  for (auto name = candidates.begin(); name != candidates.end();) {
    if (!IsTemporaryNameBeside(target, *name)) {
      ++name;
      continue;
    }
    RemoveIfAbandoned(dir, name->c_str());
    name = candidates.erase(name);
  }
  ::close(dir);
}

void CFile::RemoveTemporaryOnInterrupt() {
  struct sigaction action {};
  action.sa_handler = RemoveTemporaryAndEnd;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) ::sigaction(sig, &action, nullptr);
}

size_t CFile::MostOpenAtOnce() {
  // Standard streams, the input, the folder, the copy's pipe and a margin.
  constexpr rlim_t kOwn = 64;
  struct rlimit limit {};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 4096;
  return limit.rlim_cur > kOwn ? size_t(std::min<rlim_t>(limit.rlim_cur - kOwn, 4096)) : 1;
}

CPathProbe CFile::Probe(const char* path) {
  CPathProbe probe;
  struct stat st {};
  if (::lstat(path, &st) != 0) {
    if (errno == ENOENT) return probe;
    return {CPathProbe::Other, {}, ErrorText(errno)};
  }
  if (::stat(path, &st) != 0) return {CPathProbe::Other, {}, ErrorText(errno)};  // a dangling link
  if (S_ISDIR(st.st_mode)) return {CPathProbe::Other, {}, ErrorText(EISDIR)};
  if (!S_ISREG(st.st_mode)) return {CPathProbe::Other, {}, kNotRegular};
  probe.kind = CPathProbe::File;
  probe.id = IdOf(st);
  // A file that may not be read is still a file; whether it is held shows
  // through any opening this process is allowed.
  for (int access : {O_RDONLY, O_WRONLY}) {
    const int fd = ::open(path, access | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 && errno == EACCES) continue;
    if (fd < 0) return probe;
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK)
      probe = {CPathProbe::InUse, probe.id, kFileInUse};
    ::close(fd);
    break;
  }
  return probe;
}

bool CFile::Remove(const char* path) { return ::unlink(path) == 0; }

bool CFile::Exists(const char* path) {
  struct stat st {};
  return ::lstat(path, &st) == 0;
}

CString CFile::FinalPath(const char* path) {
  struct stat st {};
  if (::lstat(path, &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* resolved = ::realpath(path, nullptr);
  if (!resolved) return path;
  CString result(resolved);
  std::free(resolved);
  return result;
}
