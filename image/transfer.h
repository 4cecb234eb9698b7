// The transfer: read the input image, collect its records and the supplied
// files' records, pack them below the kept area and write the output image.
// Both front ends run exactly this; they differ only in how they talk to the
// user (TransferUi) and who owns the file slots.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "classlib/file.h"
#include "classlib/string.h"
#include "image/plan.h"
#include "image/rom_format.h"

namespace tarn {

class TransferUi {
 public:
  virtual ~TransferUi() = default;
  virtual void Error(const std::string& text) = 0;
  // True for Yes.
  virtual bool Ask(const std::string& text) = 0;
  virtual void Finish(const std::string& text) = 0;
  // The system's own reason for the error just reported, when it gave one
  // ("ro/out.rom: Permission denied"). The Windows program's boxes keep
  // their texts, so only the command line shows it.
  virtual void Reason(const std::string&) {}
  // Something the transfer passed over without stopping, that the user
  // asked for (a divisor that could not be written, a module that was not
  // inserted, an output that was kept).
  virtual void Notice(const std::string&) {}
  // The plan once it is made, or as far as it got when it stopped (then
  // after the error): what it records beyond the error is for a front end
  // to word. The Windows program says nothing of it.
  virtual void Planned(const std::string& /*imageName*/, const ImageFacts&, const RebuildPlan&) {}
};

struct TransferSettings {
  // The files that are only read let other readers in (never a writer);
  // otherwise every file is held without sharing.
  bool shareInputs = false;
  // The header format the user gave, in place of the version rule.
  std::optional<bool> newFormat = std::nullopt;
  // A request that cannot be carried out (a module file that does not begin
  // with a module record, a divisor for an image whose boot record is missing
  // or cleared) stops the run before anything is written, instead of being
  // passed over with a notice as the Windows program does.
  bool refuseUnmetRequests = false;
  // Stop before anything is written when the output's file system has less
  // space free than the new image needs (the write still handles a file
  // system that fills up meanwhile).
  bool checkFreeSpace = false;
};

// What a run is asked to do to the image besides rebuilding it. The plan
// decides the order in which they are carried out, whatever their order here.
enum class AskKind {
  InsertModule,   // path's $IMG record goes below the image's records
  SupplyLogo,     // path's $BMP record replaces the image's logo
  SupplyPalette,  // path's $PAL record replaces the image's palette
  RemoveRecord,   // the image's record at offset is left out
  ReplaceRecord,  // path's first record takes the place of the image's record at offset
  SetDivisor,     // the boot record is patched with the DRAM divisor code
};
// A supplied logo comes with a palette: asking for either supplies both,
// and an empty path is a file not chosen.
struct Asked {
  AskKind kind;
  CString path;
  uint64_t offset = 0;
  uint8_t divisor = 0;
  // The slot the file is opened in, owned by the caller; the transfer closes
  // what it opened before it returns.
  CFile* slot = nullptr;
};

// Everything one transfer is asked to do.
struct TransferRequest {
  CString inputRom, outputRom;
  CFile* input;
  CFile* output;
  std::vector<Asked> asked = {};
  TransferSettings settings = {};
  // input holds the image already (standard input, spooled); inputRom is
  // its name in messages.
  bool inputOpened = false;
  // The new image goes to standard output, once whole; nothing is asked,
  // and outputRom is its name in messages.
  bool outputToStandardOutput = false;
  // The order in which the slots are closed when the run ends, for a caller
  // that keeps one; slots it leaves out close after these, the input first,
  // then the supplied files in the order asked, the output last.
  std::vector<CFile*> closeOrder = {};
};

// The edits of the image's own records among asked, each Replace naming its
// file by its place in asked.
std::vector<RecordEdit> EditsOf(const std::vector<Asked>& asked);

enum class TransferResult {
  Completed,    // the output holds the rebuilt image
  Failed,       // one error was shown; the output path is as it was
  Declined,     // the user kept the existing output
  Contradicts,  // the request contradicts itself (one error shown); only the input was opened
};

TransferResult RunTransfer(const TransferRequest& request, TransferUi& ui);

// What a transfer would do: the image as scanned and the plan it would follow.
struct TransferPreview {
  ImageFacts image;
  RebuildPlan plan;
};

// Every step of the transfer up to the write, with the same files opened in
// the same order and the same checks; never creates, changes or removes a
// file. ui is handed the question where the transfer asks it, and answers it
// as the real run would be answered, without asking anyone. Completed when
// the transfer would complete (preview then holds its plan), Failed with the
// transfer's one error when it would stop, Declined when it would keep the
// existing output: the plan is then made all the same, to be shown, and an
// error it meets is shown before the result.
TransferResult PreviewTransfer(const TransferRequest& request, TransferUi& ui, TransferPreview& preview);

}  // namespace tarn
