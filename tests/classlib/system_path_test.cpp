// The paths that the Windows file layer hands to the system's wide functions.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "classlib/path.h"

namespace {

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

}  // namespace
