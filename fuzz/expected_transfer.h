// What a transfer must do with a fuzz case, worked out from the record rules
// alone, on bytes in memory: no file, no block list, no packing code of the
// engine. The target compares every run with this.
#pragma once

#include <string>

#include "fuzz/fuzz_case.h"
#include "image/transfer.h"

namespace tarn::fuzz {

struct CasePaths {
  std::string input, output, logo, palette, module;
};

// The files as they stand on disk for the run.
struct CaseFiles {
  Bytes image, logo, palette, module;
};

struct ExpectedTransfer {
  TransferResult result = TransferResult::Failed;
  bool asks = false;  // the replace question is asked
  // What a run that does not fail says on its way: that the divisor it was
  // given is not in the output, that its module was not inserted, that the
  // existing output was kept.
  unsigned notices = 0;
  std::string message;            // the one error, when the result is Failed
  Bytes output;                   // the output file, when the result is Completed
  std::vector<uint64_t> removed;  // the records left out, in the order of the edits
};

// One edit of the second rebuild, with the file of a module or replacement.
struct CaseEdit {
  EditOp op;
  uint64_t offset;
  Bytes file;
  std::string path;
};

// The image as the boot-area patch of c leaves it (unchanged when c asks for none).
Bytes PatchedImage(const FuzzCase& c, const Bytes& image);

ExpectedTransfer Expect(const FuzzCase& c, const CaseFiles& files, const CasePaths& paths);
// The second rebuild of a case: its image, logo, palette and divisor, the
// edits' modules in place of its module, the edits, and an output path that
// is free (paths.output).
ExpectedTransfer ExpectEdited(const FuzzCase& c, const CaseFiles& files, const CasePaths& paths,
                              const std::vector<CaseEdit>& edits);

}  // namespace tarn::fuzz
