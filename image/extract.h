// Takes the records a rebuild with the image's own logo and palette collects
// out of an image, one file each, holding exactly the block the rebuild cuts.
// The image is only read. A file is replaced only when asked, and each one
// appears whole or not at all.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "classlib/file.h"
#include "image/plan.h"

namespace tarn {

// "00000100-IMG.rle": the offset first, so that names sort in image order,
// padded alike for every record of an image; the extension the file
// dialogs use for the record's kind.
std::string ExtractName(const FoundRecord& r, uint64_t imageLength);

// One collected record: written to file, or not, and why.
struct ExtractedRecord {
  Signature sig;
  uint64_t offset;
  uint64_t size;          // the bytes its block needs
  std::string file;       // the path written; empty when not written
  std::string error;      // why not, in the rebuild's words
  std::string unflushed;  // written, but its name may not outlive a power cut: why
};

// What becomes of a record's file that exists already.
enum class ExistingFiles {
  Refuse,   // nothing is written
  Replace,  // replaced whole, in one step, as the output of a rebuild is
};

enum class ExtractResult {
  AllWritten,
  SomeReported,  // records that run past the end of the image were not written
  Stopped,       // nothing more was written; *problem says why
};

// Writes every collected record of image (at imageName) into folder, which is
// made with its parents if it does not exist, in image order, telling each
// to report; givenFormat, if any, replaces the version rule. Before
// anything is written, every name is checked: if one exists (with Replace:
// as anything but a regular file nobody holds), nothing is written. Throws
// CFileException on a failed read.
ExtractResult ExtractRecords(CFile& image, const std::string& imageName, const std::string& folder,
                             std::optional<bool> givenFormat,
                             const std::function<void(const ExtractedRecord&)>& report, std::string* problem,
                             ExistingFiles existing = ExistingFiles::Refuse);

}  // namespace tarn
