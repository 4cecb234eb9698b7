// The Windows program's request as the engine's: its option word, its five
// paths, each with a file slot of its own, and the order in which it closes
// them. No windows here, so that the engine's tests can make the same request.
#pragma once

#include <cstdint>

#include "classlib/file.h"
#include "classlib/string.h"
#include "image/rom_format.h"
#include "image/transfer.h"

namespace tarn {

// Option bits of the application's option word.
inline constexpr uint32_t OPT_CHANGE_LOGO = 0x01;   // logo and palette come from the two files
inline constexpr uint32_t OPT_DRAM_DIVISOR = 0x08;  // patch the boot record with the divisor code

// What the pages set beside the paths.
struct ProgramOptions {
  uint32_t options = 0;              // OPT_* bits
  uint8_t dramDivisor = kNoDivisor;  // the code, with OPT_DRAM_DIVISOR
};

struct TransferPaths {
  CString inputRom, outputRom, logoFile, paletteFile, moduleFile;
};
struct FileSlots {
  CFile& input;
  CFile& output;
  CFile& logo;
  CFile& palette;
  CFile& module;
};

// The module when its path is given; the logo and the palette with
// OPT_CHANGE_LOGO, chosen or not; the divisor with OPT_DRAM_DIVISOR. The
// slots close in the program's order: input, logo, palette, output, module.
TransferRequest RequestOf(const TransferPaths& paths, const ProgramOptions& options, FileSlots files);
TransferResult RunTransfer(const TransferPaths& paths, const ProgramOptions& options, FileSlots files,
                           TransferUi& ui);
TransferResult PreviewTransfer(const TransferPaths& paths, const ProgramOptions& options, FileSlots files,
                               TransferUi& ui, TransferPreview& preview);

}  // namespace tarn
