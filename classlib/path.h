// Paths as the platform splits them, and the operations on folders that a
// file object cannot do: checking that a folder takes new files, making one.
#pragma once

#include <cstdint>
#include <string>

// True for a character that separates folders: '/' everywhere, and '\\' on
// Windows only (on Linux it is an ordinary character of a name).
bool IsFolderSeparator(char c);
// The folder part of path, its separator included; empty for a bare name.
std::string FolderOf(const std::string& path);
// A folder as messages name it: without a last separator (unless it is the
// root), "." for the working folder.
std::string FolderName(const std::string& folder);
// The last part of path.
std::string NameOf(const std::string& path);

// A hidden name beside target for a file that is to take target's place, so
// that moving it there stays on one file system. owner (the process id) and
// attempt make it unique; a name too long for the file system drops target's.
std::string TemporaryNameBeside(const std::string& target, unsigned long owner, unsigned attempt);
// Whether name (a name in target's folder, without the folder) is one that
// TemporaryNameBeside gives for target, whatever its owner and attempt.
bool IsTemporaryNameBeside(const std::string& target, const std::string& name);
// Whether name is one that TemporaryNameBeside gives for any target.
bool IsTemporaryName(const std::string& name);

// Whether a new file could be made in folder (empty: the working folder).
// Makes nothing. False, with the reason in *error, when it could not.
bool CanCreateFileIn(const std::string& folder, std::string* error);

// The bytes this user may still write on the file system of folder (empty:
// the working folder). False, with the reason in *error, when that cannot be
// told.
bool FreeBytesIn(const std::string& folder, uint64_t* bytes, std::string* error);
// Whether a file made in folder may take the blocks of the file at path as
// its own instead of copies of them: both lie on one file system, of a kind
// that can share blocks between files.
bool MayShareBlocks(const std::string& folder, const std::string& path);

// Makes the folder if it does not exist. False, with the reason, otherwise.
bool MakeFolder(const std::string& folder, std::string* error);

#ifdef _WIN32
// The path that the system's wide functions take, for every length up to the
// system's limit (32,767 UTF-16 units) and whatever the long-path policy: a
// full path in the \\?\ form (\\?\UNC\ for a share), with relative parts,
// "..", "." and a drive-relative start resolved first, as the system resolves
// them for short paths. path is in the process code page (UTF-8, set by the
// manifest). A path already in the \\?\ or \\.\ form, or one that names a
// device ("NUL", "CON"), is taken as it is.
std::wstring SystemPath(const std::string& path);
// The same for a path the system gave (the folder for temporary files).
std::wstring SystemPath(const std::wstring& path);
// A name the system gave (a folder entry) in the process code page.
std::string NarrowName(const wchar_t* name);
#endif
