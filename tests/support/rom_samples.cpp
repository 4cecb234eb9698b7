/*
 * Builds the files that the GUI tests work on and the bytes those tests should expect. TempFolder
 * gives each test a fresh folder under the system temp path and empties it when destroyed.
 * SampleFiles writes a sample image and three replacement files into such a folder. ExpectedOutput
 * runs the transfer engine inside this process on the same Choice and returns what it wrote, so a
 * test can compare that with the output of the program under test. The read and write helpers each
 * open, transfer and close in one call, with narrow and wide path forms.
 */
#include "tests/support/rom_samples.h"

#include <windows.h>

#include "app/program_request.h"
#include "classlib/file.h"
#include "image/rom_format.h"
#include "image/transfer.h"

namespace tarn::gui {
namespace {

// Twice the rebuilt area, so the second half of the image lies beyond it and is filled by
// SampleImage.
constexpr size_t kSampleImageLength = 2 * kRebuiltAreaEnd;

// Answers the engine the way the test answers Tarn.exe: Yes to its question.
class AgreeingUi : public TransferUi {
 public:
  void Error(const std::string&) override {}
  // Agrees to every question, so the engine never stops at a prompt; errors and the final message
  // are dropped, and the TransferResult alone decides success.
  bool Ask(const std::string&) override { return true; }
  void Finish(const std::string&) override {}
};

}  // namespace

TempFolder::TempFolder() {
  // Wine hands out the same process ids run after run, so a folder left
  // behind by a killed run may have this name: take the next free one.
  static int s_count = 0;
  // s_count is shared by every TempFolder in the process, so two folders made in one run differ in
  // their suffix, for example tarn-gui-32-1 and then tarn-gui-32-2 for process 32.
  char temp[MAX_PATH] = {};
  GetTempPathA(sizeof temp, temp);
  // The loop repeats only on ERROR_ALREADY_EXISTS. Any other failure ends it with m_path naming a
  // folder that was not created.
  do {
    m_path = std::string(temp) + "tarn-gui-" + std::to_string(GetCurrentProcessId()) + "-" +
             std::to_string(++s_count);
  } while (!CreateDirectoryA(m_path.c_str(), nullptr) && GetLastError() == ERROR_ALREADY_EXISTS);
}

TempFolder::~TempFolder() {
  // Wide names: some tests make files whose names the 8-bit code page lacks.
  const std::wstring folder(m_path.begin(), m_path.end());
  WIN32_FIND_DATAW entry;
  // Only plain files are deleted; entries that are directories are skipped.
  HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &entry);
  if (search != INVALID_HANDLE_VALUE) {
    do {
      if (!(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        DeleteFileW((folder + L"\\" + entry.cFileName).c_str());
    } while (FindNextFileW(search, &entry));
    FindClose(search);
  }
  RemoveDirectoryW(folder.c_str());
}

namespace {

// Takes ownership of the handle: it is closed whether or not the write succeeds. A short write
// counts as failure.
bool WriteHandle(HANDLE file, const Bytes& bytes) {
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok =
      WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size();
  CloseHandle(file);
  return ok;
}

// Sizes the buffer from the low 32 bits of the file size and reads once. A failed read yields an
// empty result, and a short read is trimmed to what arrived.
Bytes ReadHandle(HANDLE file) {
  if (file == INVALID_HANDLE_VALUE) return {};
  Bytes bytes(GetFileSize(file, nullptr));
  DWORD read = 0;
  if (!ReadFile(file, bytes.data(), DWORD(bytes.size()), &read, nullptr)) read = 0;
  bytes.resize(read);
  CloseHandle(file);
  return bytes;
}

}  // namespace

bool WriteBytes(const std::string& path, const Bytes& bytes) {
  return WriteHandle(
      CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
      bytes);
}
bool WriteBytes(const std::wstring& path, const Bytes& bytes) {
  return WriteHandle(
      CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr),
      bytes);
}
Bytes ReadBytes(const std::string& path) {
  return ReadHandle(
      CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
}
Bytes ReadBytes(const std::wstring& path) {
  return ReadHandle(
      CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
}

bool FileExists(const std::string& path) {
  return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool IsHeldOpen(const std::string& path) {
  // Share mode 0 cannot be granted while another handle to the file is open.
  HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    CloseHandle(file);
    return false;
  }
  // A missing file or any other error gives false; only a sharing violation means the file is held
  // open.
  return GetLastError() == ERROR_SHARING_VIOLATION;
}

Bytes SampleImage() {
  RomBuilder rom(kSampleImageLength);
  rom.Version(0x100, '3', '2', '6')
      .Record(0x1000, Signature::Img, 0x800)
      .Record(0x8000, Signature::Emg, 0x400)
      .Record(0x10000, Signature::Bmp, 0x1000)
      .Record(0x20010, Signature::Pal, 0x400);
  // The byte at offset i is the low byte of i ^ (i >> 8), so each byte depends on its position.
  // For example, offset 0x1234 gives 0x1234 ^ 0x12 = 0x1226, which is stored as 0x26.
  for (size_t i = kRebuiltAreaEnd; i < kSampleImageLength; ++i) rom.bytes()[i] = uint8_t(i ^ (i >> 8));
  return rom.bytes();
}

// The replacement files start their records at offset 0 and are filled with
// another pattern than the image's records, so replaced blocks show.
Bytes SampleLogo() { return RomBuilder(0x1900).Record(0, Signature::Bmp, 0x1800).Byte(0x40, 0xB1).bytes(); }
Bytes SamplePalette() { return RomBuilder(0x500).Record(0, Signature::Pal, 0x400).Byte(0x40, 0xC2).bytes(); }
Bytes SampleModule() { return RomBuilder(0x700).Record(0, Signature::Img, 0x600).Byte(0x40, 0xD3).bytes(); }

SampleFiles::SampleFiles(const TempFolder& folder)
    : input(folder.Path("board.rom")),
      logo(folder.Path("splash.rle")),
      palette(folder.Path("splash.pal")),
      module(folder.Path("extra.rle")),
      output(folder.Path("rebuilt.rom")) {
  // The output path is only named here; no file is written for it.
  WriteBytes(input, SampleImage());
  WriteBytes(logo, SampleLogo());
  WriteBytes(palette, SamplePalette());
  WriteBytes(module, SampleModule());
}

Bytes ExpectedOutput(const Choice& choice, const TempFolder& scratch) {
  const std::string output = scratch.Path("expected.rom");
  // Removed before the run, so a file left from an earlier call cannot pass for this run's output,
  // and removed again after reading.
  DeleteFileA(output.c_str());
  const TransferPaths paths{choice.inputRom, output, choice.logoFile, choice.paletteFile, choice.moduleFile};
  ProgramOptions settings;
  // OPT_CHANGE_LOGO is the only option set, and only when the choice asks for it.
  settings.options = choice.changeLogo ? OPT_CHANGE_LOGO : 0;
  CFile input, out, logo, palette, module;
  AgreeingUi ui;
  const TransferResult result =
      RunTransfer(paths, settings, FileSlots{input, out, logo, palette, module}, ui);
  // Anything other than Completed yields empty bytes.
  Bytes bytes = result == TransferResult::Completed ? ReadBytes(output) : Bytes{};
  DeleteFileA(output.c_str());
  return bytes;
}

}  // namespace tarn::gui
