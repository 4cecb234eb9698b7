/*
 * Turns the Windows program's paths, option word and file slots into the engine's TransferRequest,
 * then runs or previews the transfer with that one request.
 */
#include "app/program_request.h"

namespace tarn {

TransferRequest RequestOf(const TransferPaths& paths, const ProgramOptions& options, FileSlots files) {
  // The request points at the caller's CFile objects, reached through the slot references, so
  // those objects must outlive it.
  TransferRequest request{paths.inputRom, paths.outputRom, &files.input, &files.output};
  if (!paths.moduleFile.IsEmpty())
    request.asked.push_back({AskKind::InsertModule, paths.moduleFile, 0, 0, &files.module});
  if (options.options & OPT_CHANGE_LOGO) {
    // Both are asked for under OPT_CHANGE_LOGO, even when a path is empty.
    request.asked.push_back({AskKind::SupplyLogo, paths.logoFile, 0, 0, &files.logo});
    request.asked.push_back({AskKind::SupplyPalette, paths.paletteFile, 0, 0, &files.palette});
  }
  if (options.options & OPT_DRAM_DIVISOR)
    request.asked.push_back({AskKind::SetDivisor, "", 0, options.dramDivisor});
  request.closeOrder = {&files.input, &files.logo, &files.palette, &files.output, &files.module};
  return request;
}

TransferResult RunTransfer(const TransferPaths& paths, const ProgramOptions& options, FileSlots files,
                           TransferUi& ui) {
  return RunTransfer(RequestOf(paths, options, files), ui);
}

TransferResult PreviewTransfer(const TransferPaths& paths, const ProgramOptions& options, FileSlots files,
                               TransferUi& ui, TransferPreview& preview) {
  return PreviewTransfer(RequestOf(paths, options, files), ui, preview);
}

}  // namespace tarn
