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

// A folder more than 400 characters deep inside a fresh one, made with
// MakeFolder and removed deepest first, which the test's own removal of its
// folder could not do past 260 characters.
class DeepFolder {
 public:
  DeepFolder() : m_levels{m_dir.path().string()} {
    while (m_levels.back().size() < 400) m_levels.push_back(m_levels.back() + "\\folder-with-a-long-name");
    EXPECT_TRUE(MakeFolder(m_levels.back(), nullptr));
  }
  ~DeepFolder() {
    for (auto level = m_levels.rbegin(); level + 1 != m_levels.rend(); ++level)
      EXPECT_TRUE(RemoveDirectoryW(SystemPath(*level).c_str())) << *level;
  }
  const std::string& path() const { return m_levels.back(); }

 private:
  TempDir m_dir;
  std::vector<std::string> m_levels;
};

// Standard input is spooled into the folder for temporary files, which may
// lie deeper than 260 characters too.
TEST(SpoolFile, TakesATemporaryFolderPastTheOldLimit) {
  DeepFolder deep;
  struct TemporaryFolder {
    explicit TemporaryFolder(const std::wstring& folder) { SetEnvironmentVariableW(L"TMP", folder.c_str()); }
    ~TemporaryFolder() { SetEnvironmentVariableW(L"TMP", was.empty() ? nullptr : was.c_str()); }
    std::wstring was = [] {
      std::wstring value(32768, L'\0');
      value.resize(GetEnvironmentVariableW(L"TMP", value.data(), DWORD(value.size())));
      return value;
    }();
  } tmp(SystemPath(deep.path()) + L"\\");  // as TMP often ends
  CFile spool;
  std::string error;
  ASSERT_TRUE(spool.OpenSpool(&error)) << error;
  spool.Write("image", 5);
  spool.Seek(0);
  char back[5] = {};
  EXPECT_EQ(spool.Read(back, sizeof back), 5u);
  EXPECT_EQ(std::string(back, 5), "image");
  WIN32_FIND_DATAW found;
  const HANDLE search = FindFirstFileW(SystemPath(deep.path() + "\\tarn-spool-*").c_str(), &found);
  EXPECT_NE(search, INVALID_HANDLE_VALUE) << "the spool file is not in the folder for temporary files";
  if (search != INVALID_HANDLE_VALUE) FindClose(search);
  spool.Close();  // and gone with its handle, or the folder's removal fails
}

// The rebuild passes over a free-space check that fails, so only this shows
// that a deep output folder is checked at all.
TEST(FreeSpace, IsFoundForAFolderPastTheOldLimit) {
  DeepFolder deep;
  for (const std::string& folder : {deep.path(), deep.path() + "\\"}) {
    uint64_t bytes = 0;
    std::string error;
    EXPECT_TRUE(FreeBytesIn(folder, &bytes, &error)) << error;
    EXPECT_GT(bytes, 0u);
  }
}

}  // namespace
