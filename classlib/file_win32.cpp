#include <windows.h>
// After windows.h, which it builds on.
#include <aclapi.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "classlib/file.h"
#include "classlib/path.h"

namespace {

std::string ErrorText(DWORD err) {
  char* text = nullptr;
  const DWORD n = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
      err, 0, reinterpret_cast<char*>(&text), 0, nullptr);
  std::string result = n ? std::string(text, n) : "error " + std::to_string(err);
  if (text) LocalFree(text);
  while (!result.empty() && (result.back() == '\n' || result.back() == '\r' || result.back() == '.'))
    result.pop_back();
  return result;
}

std::string ReasonFor(DWORD err) {
  if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION) return kFileInUse;
  return ErrorText(err);
}

CFileId IdOf(HANDLE h) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(h, &info)) return {};
  return {info.dwVolumeSerialNumber, (uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

// The identity of the file at path, looked at without reading or writing it,
// which a file held without sharing still allows.
CFileId IdOfPath(const char* path) {
  HANDLE h = CreateFileW(SystemPath(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return {};
  const CFileId id = IdOf(h);
  CloseHandle(h);
  return id;
}

// The folder for temporary files, found as GetTempPath finds it (TMP, TEMP,
// USERPROFILE, the Windows folder), which gives none past 260 characters.
std::wstring TemporaryFolder() {
  std::wstring value(32768, L'\0');
  for (const wchar_t* name : {L"TMP", L"TEMP", L"USERPROFILE"}) {
    const DWORD n = GetEnvironmentVariableW(name, value.data(), DWORD(value.size()));
    if (n > 0 && n < value.size()) return value.substr(0, n);
  }
  value.resize(GetWindowsDirectoryW(value.data(), DWORD(value.size())));
  return value;
}

std::string TemporaryName(const std::string& target, unsigned attempt) {
  return TemporaryNameBeside(target, GetCurrentProcessId(), attempt);
}

// The temporary files that exist now, for the console's control handler,
// which runs on a thread of its own: a run may have several pending at once
// (extract writes a batch before it places any). A handle is null once its
// file is closed to be placed.
struct Pending {
  const CFile* owner;
  std::wstring name;
  HANDLE handle;
};
std::vector<Pending> g_pending;

Pending* PendingOf(const CFile* owner) {
  for (Pending& p : g_pending)
    if (p.owner == owner) return &p;
  return nullptr;
}

CRITICAL_SECTION* PendingSection() {
  static CRITICAL_SECTION* section = [] {
    auto* s = new CRITICAL_SECTION;
    InitializeCriticalSection(s);
    return s;
  }();
  return section;
}

struct PendingLock {
  PendingLock() { EnterCriticalSection(PendingSection()); }
  ~PendingLock() { LeaveCriticalSection(PendingSection()); }
  PendingLock(const PendingLock&) = delete;
  PendingLock& operator=(const PendingLock&) = delete;
};

void ForgetPending(const CFile* owner) {
  g_pending.erase(std::remove_if(g_pending.begin(), g_pending.end(),
                                 [owner](const Pending& p) { return p.owner == owner; }),
                  g_pending.end());
}

// The exit status of a run ended by a console interrupt: that of a POSIX
// shell's child ended by SIGINT, as the Linux build's run ends, so that a
// script tells an interrupted run the same way on both systems.
constexpr UINT kInterruptedExit = 128 + 2;

// Runs on a thread of its own while the main thread may be writing the
// temporary file. The open handle is not closed under it: the file is marked
// to go when its last handle closes, which ending the process does. Never
// left: the main thread must not place the file once it is marked.
BOOL WINAPI RemoveTemporaryAndEnd(DWORD) {
  EnterCriticalSection(PendingSection());
  FILE_DISPOSITION_INFO gone{};
  gone.DeleteFile = TRUE;
  for (const Pending& p : g_pending) {
    const bool marked =
        p.handle && SetFileInformationByHandle(p.handle, FileDispositionInfo, &gone, sizeof gone);
    if (marked) continue;
    // Closed to be placed, or a system that does not mark: closed and removed by name.
    if (p.handle) CloseHandle(p.handle);
    DeleteFileW(p.name.c_str());
  }
  // Not ExitProcess: the main thread may hold the C library's locks, which its
  // clean-up would wait for.
  TerminateProcess(GetCurrentProcess(), kInterruptedExit);
  return TRUE;
}

// The names in a folder that look like temporaries, read once per folder per
// run: a run that writes many files into one folder reads it once, not once
// per file. A temporary left after the reading is left for the next run.
std::vector<std::string>& LeftoverCandidatesIn(const std::string& folder) {
  static std::map<std::string, std::vector<std::string>> read;
  const auto [entry, isNew] = read.try_emplace(folder);
  if (!isNew) return entry->second;
  WIN32_FIND_DATAW found;
  HANDLE search = FindFirstFileW(SystemPath(folder + "*.tarn-*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return entry->second;
  do {
    const std::string name = NarrowName(found.cFileName);
    if (IsTemporaryName(name)) entry->second.push_back(name);
  } while (FindNextFileW(search, &found));
  FindClose(search);
  return entry->second;
}

}  // namespace

bool CFile::Open(const char* path, unsigned flags, std::string* error) {
  Close();
  const bool write = flags & modeWrite;
  const DWORD disposition = !write                    ? OPEN_EXISTING
                            : (flags & modeCreateNew) ? CREATE_NEW
                            : (flags & modeCreate)    ? CREATE_ALWAYS
                                                      : OPEN_EXISTING;
  // Share mode 0: while this handle is open nobody else can open the file.
  // A reader that shares lets other such readers in, never a writer.
  const DWORD share = !write && (flags & shareDenyWrite) ? FILE_SHARE_READ : 0;
  HANDLE h = CreateFileW(SystemPath(path).c_str(), write ? GENERIC_WRITE : GENERIC_READ, share, nullptr,
                         disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    if (error) *error = ReasonFor(GetLastError());
    return false;
  }
  if (GetFileType(h) != FILE_TYPE_DISK) {
    CloseHandle(h);
    if (error) *error = "not a regular file";
    return false;
  }
  m_hFile = h;
  m_strFileName = path;
  return true;
}

bool CFile::OpenTemporary(const char* beside, std::string* error) {
  Close();
  RemoveLeftoversBeside(beside);
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    const std::string name = TemporaryName(beside, attempt);
    const std::wstring systemName = SystemPath(name);
    PendingLock lock;
    // Share mode 0 keeps everyone else out while it is written. DELETE lets
    // an interrupt mark it to go with the process.
    // Not marked hidden: a new output would keep the mark.
    HANDLE h = CreateFileW(systemName.c_str(), GENERIC_WRITE | WRITE_DAC | DELETE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) continue;
    if (h == INVALID_HANDLE_VALUE) {
      if (error) *error = ReasonFor(GetLastError());
      return false;
    }
    g_pending.push_back({this, systemName, h});
    m_hFile = h;
    m_bTemporary = true;
    m_strTemporary = name;
    m_strFileName = beside;
    return true;
  }
  if (error) *error = ErrorText(ERROR_FILE_EXISTS);
  return false;
}

bool CFile::OpenSpool(std::string* error) {
  Close();
  // A name of its own, as OpenTemporary makes one: GetTempFileName takes no
  // folder past 260 characters.
  std::wstring folder = TemporaryFolder();
  if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
  const std::wstring prefix =
      SystemPath(folder) + L"tarn-spool-" + std::to_wstring(GetCurrentProcessId()) + L"-";
  for (unsigned attempt = 0; attempt < 100; ++attempt) {
    // Deleted by the system with its last handle, however the process ends.
    HANDLE h = CreateFileW((prefix + std::to_wstring(attempt) + L".tmp").c_str(),
                           GENERIC_READ | GENERIC_WRITE, FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (h == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) continue;
    if (h == INVALID_HANDLE_VALUE) {
      if (error) *error = ReasonFor(GetLastError());
      return false;
    }
    m_hFile = h;
    return true;
  }
  if (error) *error = ErrorText(ERROR_FILE_EXISTS);
  return false;
}

bool CFile::OpenStandardStream(StandardStream which, std::string* error) {
  Close();
  HANDLE h = nullptr;
  const HANDLE process = GetCurrentProcess();
  if (!DuplicateHandle(process,
                       GetStdHandle(which == StandardStream::Input ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE),
                       process, &h, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    if (error) *error = ReasonFor(GetLastError());
    return false;
  }
  m_hFile = h;
  return true;
}

void CFile::Close() {
  if (m_bTemporary) {
    Discard();
    return;
  }
  if (m_hFile) CloseHandle(m_hFile);
  m_hFile = nullptr;
}

void CFile::Discard() {
  PendingLock lock;
  if (m_hFile) CloseHandle(m_hFile);
  m_hFile = nullptr;
  if (!m_strTemporary.empty()) DeleteFileW(SystemPath(m_strTemporary).c_str());
  ForgetPending(this);
  m_strTemporary.clear();
  m_bTemporary = false;
}

bool CFile::IsOpen() const { return m_hFile != nullptr; }

void CFile::Fail(const char* action) const {
  const std::string reason = ReasonFor(GetLastError());
  throw CFileException(m_strFileName.str(),
                       std::string("Cannot ") + action + " " + m_strFileName.str() + ": " + reason, reason);
}

uint64_t CFile::GetLength() const {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(m_hFile, &size)) Fail("read");
  return uint64_t(size.QuadPart);
}

void CFile::Seek(uint64_t position) {
  LARGE_INTEGER to;
  to.QuadPart = LONGLONG(position);
  if (!SetFilePointerEx(m_hFile, to, nullptr, FILE_BEGIN)) Fail("seek in");
}

size_t CFile::Read(void* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    const DWORD want = DWORD(std::min<size_t>(count - done, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(m_hFile, static_cast<char*>(buffer) + done, want, &got, nullptr)) {
      if (GetLastError() == ERROR_BROKEN_PIPE) break;  // a pipe's writer is done: its end
      Fail("read");
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

void CFile::Write(const void* buffer, size_t count) {
  size_t done = 0;
  while (done < count) {
    const DWORD want = DWORD(std::min<size_t>(count - done, 1u << 30));
    DWORD put = 0;
    if (!WriteFile(m_hFile, static_cast<const char*>(buffer) + done, want, &put, nullptr)) Fail("write");
    if (put == 0) {
      SetLastError(ERROR_DISK_FULL);
      Fail("write");
    }
    done += put;
  }
}

// Plain reads and writes: Windows writes behind on its own. Every byte is
// written, whatever the way asked for.
void CFile::CopyFrom(CFile& source, uint64_t offset, uint64_t length, uint64_t to, const PieceVisitor& see,
                     CopyWay) {
  std::vector<uint8_t> piece(size_t(std::min<uint64_t>(length, kCopyPiece)));
  source.Seek(offset);
  Seek(to);
  while (length > 0) {
    const size_t size = size_t(std::min<uint64_t>(length, piece.size()));
    source.ReadExactly(piece.data(), size);
    if (see) see(piece.data(), size);
    Write(piece.data(), size);
    length -= size;
  }
}

void CFile::Flush() {
  if (!FlushFileBuffers(m_hFile)) Fail("write");
}

// Windows flushes a whole volume only for administrators: each file instead.
void CFile::FlushAll(const std::vector<CFile*>& files) {
  for (CFile* file : files) file->Flush();
}

std::string CFile::FlushFolderOf(const char*) { return ""; }

CFileId CFile::Identity() const { return IdOf(m_hFile); }

// A new file inherits its folder's ACL. A replaced file's ACL and attributes
// are given to the new file here, as it takes the name in one rename
// (ReplaceFileA would carry them over itself, but moves the replaced file
// aside first: a process killed in between leaves no file at the name).
void CFile::TakeAttributesOf(const CFile* original) {
  if (!original) return;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD err = GetSecurityInfo(original->m_hFile, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &dacl, nullptr, &descriptor);
  if (err == ERROR_SUCCESS) {
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    const SECURITY_INFORMATION which =
        DACL_SECURITY_INFORMATION | ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION
                                                                   : UNPROTECTED_DACL_SECURITY_INFORMATION);
    err = SetSecurityInfo(m_hFile, SE_FILE_OBJECT, which, nullptr, nullptr, dacl, nullptr);
    LocalFree(descriptor);
    if (err != ERROR_SUCCESS) {
      SetLastError(err);
      Fail("keep the attributes of");
    }
  }
  BY_HANDLE_FILE_INFORMATION was{};
  if (!GetFileInformationByHandle(original->m_hFile, &was)) Fail("read the attributes of");
  FILE_BASIC_INFO basic{};
  basic.FileAttributes = was.dwFileAttributes & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                                                 FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
  if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
  if (!SetFileInformationByHandle(m_hFile, FileBasicInfo, &basic, sizeof basic))
    Fail("keep the attributes of");
}

// MOVEFILE_WRITE_THROUGH returns once the new name is on disk.
CFile::Placed CFile::PlaceAt(const char* path, CFile* replaced, std::string*, FolderFlush) {
  const CFileId expected = replaced ? replaced->Identity() : CFileId{};
  // A file open without sharing is not moved, even by this process.
  if (replaced) replaced->Close();
  PendingLock lock;
  if (m_strTemporary.empty()) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    Fail("create");  // an interrupt took it away; the process is ending
  }
  CloseHandle(m_hFile);
  m_hFile = nullptr;
  if (Pending* p = PendingOf(this)) p->handle = nullptr;
  const std::wstring from = SystemPath(m_strTemporary), to = SystemPath(path);
  if (!replaced) {
    // Without MOVEFILE_REPLACE_EXISTING a name taken meanwhile stays as it is.
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) {
      const DWORD err = GetLastError();
      if (err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS) return Placed::NameTaken;
      Fail("create");
    }
  } else {
    if (IdOfPath(path) != expected) return Placed::NameChanged;
    // One rename over the old file (on NTFS, as on POSIX systems, the name
    // never stands empty); what was written is on disk already (Flush).
    if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
      Fail("replace");
  }
  ForgetPending(this);
  m_strTemporary.clear();
  m_bTemporary = false;
  return Placed::Done;
}

void CFile::RemoveLeftoversBeside(const char* target) {
  const std::string folder = FolderOf(target);
  std::vector<std::string>& candidates = LeftoverCandidatesIn(folder);
  for (auto name = candidates.begin(); name != candidates.end();) {
    if (!IsTemporaryNameBeside(target, *name)) {
      ++name;
      continue;
    }
    // A run holds its temporary file open without sharing until it ends, and
    // the system closes it then, however the run ended: an opening that
    // succeeds proves the run gone, and removes the file when it closes.
    HANDLE h = CreateFileW(SystemPath(folder + *name).c_str(), DELETE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_DELETE_ON_CLOSE | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    name = candidates.erase(name);
  }
}

// Handles are limited only by memory.
size_t CFile::MostOpenAtOnce() { return 4096; }

void CFile::RemoveTemporaryOnInterrupt() { SetConsoleCtrlHandler(RemoveTemporaryAndEnd, TRUE); }

CPathProbe CFile::Probe(const char* path) {
  const std::wstring systemPath = SystemPath(path);
  const DWORD attributes = GetFileAttributesW(systemPath.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD err = GetLastError();
    if (err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND) return {};
    return {CPathProbe::Other, {}, ErrorText(err)};
  }
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return {CPathProbe::Other, {}, "is a folder"};
  CPathProbe probe{CPathProbe::File, IdOfPath(path), ""};
  // A file that may not be read is still a file; whether it is held shows
  // through any opening this process is allowed.
  for (DWORD access : {DWORD(GENERIC_READ), DWORD(GENERIC_WRITE)}) {
    HANDLE h =
        CreateFileW(systemPath.c_str(), access, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
      const bool disk = GetFileType(h) == FILE_TYPE_DISK;
      CloseHandle(h);
      if (!disk) return {CPathProbe::Other, {}, "not a regular file"};
      break;
    }
    const DWORD err = GetLastError();
    if (err == ERROR_SHARING_VIOLATION || err == ERROR_LOCK_VIOLATION)
      return {CPathProbe::InUse, probe.id, kFileInUse};
    if (err != ERROR_ACCESS_DENIED) break;
  }
  return probe;
}

bool CFile::Remove(const char* path) { return DeleteFileW(SystemPath(path).c_str()) != 0; }

bool CFile::Exists(const char* path) {
  return GetFileAttributesW(SystemPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

CString CFile::FinalPath(const char* path) { return path; }
