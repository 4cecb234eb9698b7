// The paths that the Windows file layer hands to the system's wide functions.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "classlib/file.h"
#include "classlib/path.h"
#include "tests/image/test_files.h"

namespace {

using tarn::test::TempDir;

std::wstring CurrentFolder() {
  std::wstring folder(32768, L'\0');
  folder.resize(GetCurrentDirectoryW(DWORD(folder.size()), folder.data()));
  if (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  return folder;
}

TEST(SystemPath, ResolvesEveryFormToAFullPathInTheLongForm) {
  struct Case {
    const char* given;
    std::wstring expected;
  };
  const std::wstring here = L"\\\\?\\" + CurrentFolder();
  const Case cases[] = {
      {"out.rom", here + L"\\out.rom"},
      {"a/b/../c/./out.rom", here + L"\\a\\c\\out.rom"},
      {"C:\\roms\\old\\..\\in.rom", L"\\\\?\\C:\\roms\\in.rom"},
      {"C:/roms/in.rom", L"\\\\?\\C:\\roms\\in.rom"},
      {"\\\\server\\share\\roms\\in.rom", L"\\\\?\\UNC\\server\\share\\roms\\in.rom"},
      {"//server/share/in.rom", L"\\\\?\\UNC\\server\\share\\in.rom"},
      // The long form and the device namespace are the system's own: as given.
      {"\\\\?\\C:\\roms\\..\\in.rom", L"\\\\?\\C:\\roms\\..\\in.rom"},
      {"\\\\.\\NUL", L"\\\\.\\NUL"},
      {"", L""},
  };
  for (const Case& c : cases) EXPECT_EQ(SystemPath(c.given), c.expected) << c.given;
}

TEST(SystemPath, TakesARelativePathPastTheOldLimit) {
  std::string given;
  while (given.size() < 1000) given += "folder-with-a-long-name/";
  given += "in.rom";
  std::wstring expected = L"\\\\?\\" + CurrentFolder() + L"\\";
  for (char c : given) expected += c == '/' ? L'\\' : wchar_t(c);
  EXPECT_EQ(SystemPath(given), expected);
}

// Standard input is spooled into the folder for temporary files, which may
// lie deeper than 260 characters too.
TEST(SpoolFile, TakesATemporaryFolderPastTheOldLimit) {
  TempDir dir;
  std::vector<std::string> levels{dir.path().string()};
  while (levels.back().size() < 400) levels.push_back(levels.back() + "\\folder-with-a-long-name");
  ASSERT_TRUE(MakeFolder(levels.back(), nullptr));
  struct TemporaryFolder {
    explicit TemporaryFolder(const std::wstring& folder) { SetEnvironmentVariableW(L"TMP", folder.c_str()); }
    ~TemporaryFolder() { SetEnvironmentVariableW(L"TMP", was.empty() ? nullptr : was.c_str()); }
    std::wstring was = [] {
      std::wstring value(32768, L'\0');
      value.resize(GetEnvironmentVariableW(L"TMP", value.data(), DWORD(value.size())));
      return value;
    }();
  } tmp(SystemPath(levels.back()) + L"\\");  // as TMP often ends
  {
    CFile spool;
    std::string error;
    ASSERT_TRUE(spool.OpenSpool(&error)) << error;
    spool.Write("image", 5);
    spool.Seek(0);
    char back[5] = {};
    EXPECT_EQ(spool.Read(back, sizeof back), 5u);
    EXPECT_EQ(std::string(back, 5), "image");
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(SystemPath(levels.back() + "\\tarn-spool-*").c_str(), &found);
    EXPECT_NE(search, INVALID_HANDLE_VALUE) << "the spool file is not in the folder for temporary files";
    if (search != INVALID_HANDLE_VALUE) FindClose(search);
  }
  // Gone with its handle; the folders are removed deepest first.
  for (auto level = levels.rbegin(); level + 1 != levels.rend(); ++level)
    EXPECT_TRUE(RemoveDirectoryW(SystemPath(*level).c_str())) << *level;
}

}  // namespace
