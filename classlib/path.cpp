/*
 * Splits and joins paths, names the temporary files written beside a target, and checks or makes
 * folders, with one branch for Windows and one for POSIX systems. A temporary's name is a dot, the
 * target's name, the mark, an owner number and an attempt number. IsTemporaryNameBeside and
 * IsTemporaryName recognise the names TemporaryNameBeside builds, including shortened ones that
 * dropped the target's name. On Windows, SystemPath turns a narrow path into a full wide path with
 * the long-path prefix. MakeFolder makes missing parents through MakeParentOf, which calls
 * MakeFolder again for each level.
 */
#include "classlib/path.h"

#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/vfs.h>
#endif
#endif

bool IsFolderSeparator(char c) {
#ifdef _WIN32
  return c == '/' || c == '\\';
#else
  return c == '/';
#endif
}

// Scans from the end and keeps the last separator: "a/b/c.txt" gives "a/b/" and "c.txt" gives "",
// so a name can be appended without adding a separator.
std::string FolderOf(const std::string& path) {
  for (size_t i = path.size(); i > 0; --i)
    if (IsFolderSeparator(path[i - 1])) return path.substr(0, i);
  return "";
}

// Drops one trailing separator unless a drive colon precedes it, so "out/" gives "out" while "C:\"
// stays a root; an empty folder stands for the current one.
std::string FolderName(const std::string& folder) {
  if (folder.empty()) return ".";
  if (folder.size() > 1 && IsFolderSeparator(folder.back()) && folder[folder.size() - 2] != ':')
    return folder.substr(0, folder.size() - 1);
  return folder;
}

std::string NameOf(const std::string& path) { return path.substr(FolderOf(path).size()); }

namespace {

// File systems allow names of this many bytes (Windows: UTF-16 units, never more than the bytes).
constexpr size_t kMaxNameLength = 255;
constexpr const char* kTemporaryMark = ".tarn-";

// True only for a non-empty run of ASCII digits in [from, to).
bool IsNumber(const std::string& s, size_t from, size_t to) {
  if (from >= to) return false;
  for (size_t i = from; i < to; ++i)
    if (s[i] < '0' || s[i] > '9') return false;
  return true;
}

// Makes the folder that holds folder, and its own parents, as mkdir -p does.
// True also when there is none to make.
bool MakeParentOf(std::string folder, std::string* error) {
  while (!folder.empty() && IsFolderSeparator(folder.back())) folder.pop_back();
  // The trailing separators were stripped first, so "a/b/c/" gives the parent "a/b/" rather than
  // itself.
  const std::string parent = FolderOf(folder);
  if (parent.empty()) return true;
  return MakeFolder(parent, error);
}

}  // namespace

// Example: target "out/x.bin", owner 42, attempt 3 gives "out/.x.bin.tarn-42-3"; if name and
// suffix together pass 255 bytes, the target's name is dropped, giving "out/.tarn-42-3".
std::string TemporaryNameBeside(const std::string& target, unsigned long owner, unsigned attempt) {
  std::string name = "." + NameOf(target);
  const std::string suffix = kTemporaryMark + std::to_string(owner) + "-" + std::to_string(attempt);
  if (name.size() + suffix.size() > kMaxNameLength) name = "";
  return FolderOf(target) + name + suffix;
}

bool IsTemporaryNameBeside(const std::string& target, const std::string& name) {
  const std::string own = "." + NameOf(target) + kTemporaryMark;
  // The longest owner and attempt: a target whose name then no longer fits
  // may have had its name dropped.
  const size_t longest = own.size() + 20 + 1 + 10;
  // The bound adds 20 digits for the largest 64-bit owner, a dash, and 10 digits for the largest
  // 32-bit attempt; only a target that could overflow 255 claims bare ".tarn-" names, so a short
  // target never takes another's shortened temporaries.
  std::string prefix;
  if (name.compare(0, own.size(), own) == 0) {
    prefix = own;
  } else if (longest > kMaxNameLength && name.compare(0, 6, kTemporaryMark) == 0) {
    prefix = kTemporaryMark;
  } else {
    return false;
  }
  // The owner runs from the prefix to the next dash and the attempt to the end; both must be
  // digits only, so a name with anything after the attempt is rejected.
  const size_t dash = name.find('-', prefix.size());
  return dash != std::string::npos && IsNumber(name, prefix.size(), dash) &&
         IsNumber(name, dash + 1, name.size());
}

bool IsTemporaryName(const std::string& name) {
  // rfind takes the last mark, so a target whose own name holds ".tarn-" still has its suffix
  // parsed from the final one.
  const size_t mark = name.rfind(kTemporaryMark);
  if (name.empty() || name[0] != '.' || mark == std::string::npos) return false;
  const size_t from = mark + std::strlen(kTemporaryMark);
  const size_t dash = name.find('-', from);
  return dash != std::string::npos && IsNumber(name, from, dash) && IsNumber(name, dash + 1, name.size());
}

#ifdef _WIN32

namespace {

std::string SystemText(DWORD code) {
  char text[512];
  // Fixed buffer without FORMAT_MESSAGE_ALLOCATE_BUFFER: when the call fails, n is 0 and the text
  // is empty.
  const DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                                 text, sizeof text, nullptr);
  std::string s(text, n);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '.')) s.pop_back();
  return s;
}

bool Fail(std::string* error) {
  if (error) *error = SystemText(GetLastError());
  return false;
}

bool StartsWith(const std::wstring& s, const wchar_t* prefix) { return s.rfind(prefix, 0) == 0; }

std::wstring Widened(const std::string& s) {
  if (s.empty()) return {};
  // Two calls: the first measures in UTF-16 units, the second converts; the narrow text is read in
  // the ANSI code page.
  const int n = MultiByteToWideChar(CP_ACP, 0, s.data(), int(s.size()), nullptr, 0);
  std::wstring wide(size_t(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, s.data(), int(s.size()), wide.data(), n);
  return wide;
}

// The full path as the system resolves a relative one; path as it is when
// it cannot be resolved, so that the opening fails with the system's reason.
std::wstring FullPathOf(const std::wstring& path) {
  std::wstring full(32768, L'\0');
  const DWORD n = GetFullPathNameW(path.c_str(), DWORD(full.size()), full.data(), nullptr);
  // n at or past the buffer size means the buffer was too small and n is the size needed; the path
  // is then returned unresolved.
  if (n == 0 || n >= full.size()) return path;
  full.resize(n);
  return full;
}

}  // namespace

std::wstring SystemPath(const std::string& path) { return SystemPath(Widened(path)); }

std::wstring SystemPath(const std::wstring& wide) {
  // An empty name fails as the system fails it.
  if (wide.empty() || StartsWith(wide, L"\\\\?\\") || StartsWith(wide, L"\\\\.\\")) return wide;
  const std::wstring full = FullPathOf(wide);
  if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) return full;
  if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
  return full;
}

std::string NarrowName(const wchar_t* name) {
  const int n = WideCharToMultiByte(CP_ACP, 0, name, -1, nullptr, 0, nullptr, nullptr);
  // n counts the terminating null, so 1 means an empty name; pop_back below drops that null.
  if (n <= 1) return {};
  std::string narrow(size_t(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, name, -1, narrow.data(), n, nullptr, nullptr);
  narrow.pop_back();
  return narrow;
}

bool CanCreateFileIn(const std::string& folder, std::string* error) {
  // Only existence and being a folder are checked on this branch, not the right to write there.
  const DWORD attributes = GetFileAttributesW(SystemPath(folder.empty() ? "." : folder).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Fail(error);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    SetLastError(ERROR_DIRECTORY);
    return Fail(error);
  }
  return true;
}

bool FreeBytesIn(const std::string& folder, uint64_t* bytes, std::string* error) {
  ULARGE_INTEGER available{};
  // A share's folder must end in a separator; any folder may.
  std::wstring path = SystemPath(folder.empty() ? "." : folder);
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  if (!GetDiskFreeSpaceExW(path.c_str(), &available, nullptr, nullptr)) return Fail(error);
  *bytes = available.QuadPart;
  return true;
}

// The copy on Windows writes every byte.
bool MayShareBlocks(const std::string&, const std::string&) { return false; }

bool MakeFolder(const std::string& folder, std::string* error) {
  // A folder named with a separator at its end ("parts\\") is made without it.
  std::string name = folder;
  while (name.size() > 1 && IsFolderSeparator(name.back()) && name[name.size() - 2] != ':') name.pop_back();
  const std::wstring path = SystemPath(name);
  if (CreateDirectoryW(path.c_str(), nullptr)) return true;
  DWORD err = GetLastError();
  // A missing parent: the parents are made, then the folder is tried once more.
  if (err == ERROR_PATH_NOT_FOUND && MakeParentOf(name, error)) {
    if (CreateDirectoryW(path.c_str(), nullptr)) return true;
    err = GetLastError();
  }
  // An existing name counts as success only if it is a folder, which also covers another process
  // making it meanwhile; a file there fails.
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (err == ERROR_ALREADY_EXISTS && attributes != INVALID_FILE_ATTRIBUTES &&
      (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return true;
  // Restores the creation error, which GetFileAttributesW may have replaced.
  SetLastError(err);
  return Fail(error);
}

#else

namespace {

bool Fail(std::string* error, int err) {
  if (error) *error = std::strerror(err);
  return false;
}

}  // namespace

bool CanCreateFileIn(const std::string& folder, std::string* error) {
  const std::string dir = folder.empty() ? "." : folder;
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return Fail(error, errno);
  if (!S_ISDIR(st.st_mode)) return Fail(error, ENOTDIR);
  // Creating a file needs both write and search permission on the folder.
  if (::access(dir.c_str(), W_OK | X_OK) != 0) return Fail(error, errno);
  return true;
}

bool FreeBytesIn(const std::string& folder, uint64_t* bytes, std::string* error) {
  struct statvfs st {};
  if (::statvfs(folder.empty() ? "." : folder.c_str(), &st) != 0) return Fail(error, errno);
  *bytes = uint64_t(st.f_bavail) * uint64_t(st.f_frsize);
  return true;
}

bool MayShareBlocks(const std::string& folder, const std::string& path) {
#ifdef __linux__
  // The kinds whose files the copy lets share blocks (FICLONERANGE).
  constexpr decltype(statfs::f_type) kBtrfs = 0x9123683E, kXfs = 0x58465342;
  const std::string dir = folder.empty() ? "." : folder;
  struct stat folderStat {
  }, fileStat{};
  struct statfs kind {};
  if (::stat(dir.c_str(), &folderStat) != 0 || ::stat(path.c_str(), &fileStat) != 0) return false;
  // Shared blocks need the file and folder on one device, and the device's file system must be one
  // of the two kinds named.
  if (folderStat.st_dev != fileStat.st_dev || ::statfs(dir.c_str(), &kind) != 0) return false;
  return kind.f_type == kBtrfs || kind.f_type == kXfs;
#else
  (void)folder;
  (void)path;
  return false;
#endif
}

bool MakeFolder(const std::string& folder, std::string* error) {
  if (::mkdir(folder.c_str(), 0777) == 0) return true;
  int err = errno;
  if (err == ENOENT && MakeParentOf(folder, error)) {
    if (::mkdir(folder.c_str(), 0777) == 0) return true;
    err = errno;
  }
  struct stat st {};
  // EEXIST is success only when a folder stands at the name.
  if (err == EEXIST && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return true;
  return Fail(error, err);
}

#endif
