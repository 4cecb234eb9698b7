#include "image/extract.h"

#include <algorithm>
#include <cstdio>

#include "classlib/path.h"
#include "image/messages.h"

namespace tarn {
namespace {

unsigned HexDigits(uint64_t v) {
  unsigned n = 1;
  while (v >>= 4) ++n;
  return n;
}

std::string Joined(const std::string& folder, const std::string& name) {
  if (folder.empty() || IsFolderSeparator(folder.back())) return folder + name;
  return folder + "/" + name;
}

// The records a rebuild with the image's own logo and palette collects.
bool IsCollected(Signature sig) { return GroupOf(sig).has_value(); }

}  // namespace

std::string ExtractName(const FoundRecord& r, uint64_t imageLength) {
  const unsigned width = std::max(8u, HexDigits(imageLength > 0 ? imageLength - 1 : 0));
  char offset[24];
  std::snprintf(offset, sizeof offset, "%0*llX", int(width), static_cast<unsigned long long>(r.offset));
  return std::string(offset) + "-" + SignatureName(r.sig).substr(1) +
         (r.sig == Signature::Pal ? ".pal" : ".rle");
}

ExtractResult ExtractRecords(CFile& image, const std::string& imageName, const std::string& folder,
                             const std::function<void(const ExtractedRecord&)>& report,
                             std::string* problem) {
  const BootPatch none;
  const ImageFacts facts = ScanImage(image, none);
  const uint64_t length = facts.length;
  auto fits = [&](const FoundRecord& r) { return MeasureRecord(r, length, facts.newFormat).Fits(); };

  // Nothing is written while a name it would write is taken.
  std::string taken;
  ScanImage(image, none, [&](const FoundRecord& r) {
    if (!taken.empty() || !IsCollected(r.sig) || !fits(r)) return;
    const std::string path = Joined(folder, ExtractName(r, length));
    if (CFile::Exists(path.c_str())) taken = path;
  });
  if (!taken.empty()) {
    *problem = taken + " exists; nothing was written.";
    return ExtractResult::Stopped;
  }
  std::string error;
  if (!MakeFolder(folder, &error)) {
    *problem = "Cannot make the folder " + folder + ": " + error;
    return ExtractResult::Stopped;
  }

  bool reported = false;
  ScanImage(image, none, [&](const FoundRecord& r) {
    if (!problem->empty() || !IsCollected(r.sig)) return;
    const RecordExtent e = MeasureRecord(r, length, facts.newFormat);
    ExtractedRecord out{r.sig, r.offset, e.needed, "", "", ""};
    if (!e.Fits()) {
      out.error = msg::RecordOverrun(r.sig, r.offset, imageName, e.needed, e.remaining, e.declared);
      reported = true;
      report(out);
      return;
    }
    const std::string path = Joined(folder, ExtractName(r, length));
    // Written without a name (or under a hidden one that an interrupt
    // removes) and given its own only when whole, and only if that name is
    // still free.
    CFile file;
    if (!file.OpenTemporary(path.c_str(), &error)) {
      *problem = "Cannot create a file in " + (folder.empty() ? std::string(".") : folder) + ": " + error;
      return;
    }
    try {
      // Every byte is written: records lie on paragraphs, not on the blocks
      // that a file system shares between files.
      file.CopyFrom(image, r.offset, e.needed, 0);
      file.TakeAttributesOf(nullptr);
      file.Flush();
      std::string reason;
      if (file.PlaceAt(path.c_str(), nullptr, &reason) == CFile::Placed::NameTaken) {
        *problem = path + " appeared while the records were written; it was kept as it is.";
        return;
      }
      if (!reason.empty()) out.unflushed = msg::NameNotFlushed(path, reason);
    } catch (const CFileException& failure) {
      file.Close();
      *problem = failure.what();
      return;
    }
    out.file = path;
    report(out);
  });
  if (!problem->empty()) return ExtractResult::Stopped;
  return reported ? ExtractResult::SomeReported : ExtractResult::AllWritten;
}

}  // namespace tarn
