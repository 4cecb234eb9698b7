#include "image/extract.h"

#include <algorithm>
#include <cstdio>

#include "classlib/path.h"
#include "image/messages.h"
#include "image/output_file.h"
#include "image/record_stream.h"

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

}  // namespace

std::string ExtractName(const FoundRecord& r, uint64_t imageLength) {
  const unsigned width = std::max(8u, HexDigits(imageLength > 0 ? imageLength - 1 : 0));
  char offset[24];
  std::snprintf(offset, sizeof offset, "%0*llX", int(width), static_cast<unsigned long long>(r.offset));
  return std::string(offset) + "-" + SignatureName(r.sig).substr(1) +
         (r.sig == Signature::Pal ? ".pal" : ".rle");
}

ExtractResult ExtractRecords(CFile& image, const std::string& imageName, const std::string& folder,
                             std::optional<bool> givenFormat,
                             const std::function<void(const ExtractedRecord&)>& report, std::string* problem,
                             ExistingFiles existing) {
  // One pass finds the format and, since the format is known only at its
  // end, the first name that is taken for either format: nothing is written
  // while a name it would write is taken. Replacing, a name is taken by
  // what cannot be replaced (a folder, a file another program holds).
  const bool replace = existing == ExistingFiles::Replace;
  const uint64_t length = image.GetLength();
  std::string taken[2];
  ImageFacts facts = ScanImage(image, BootPatch{}, [&](const FoundRecord& r) {
    if (!IsCollected(r.sig) || (!taken[0].empty() && !taken[1].empty())) return;
    std::string path;
    std::optional<bool> exists;  // asked of the system once per record
    for (bool newFormat : {false, true}) {
      if (!taken[newFormat].empty() || !MeasureRecord(r, length, newFormat).Fits()) continue;
      if (!exists) {
        path = Joined(folder, ExtractName(r, length));
        const CPathProbe found = CFile::Probe(path.c_str());
        exists = found.kind != CPathProbe::Absent && !(replace && found.kind == CPathProbe::File);
        if (*exists && !found.reason.empty()) path += " (" + found.reason + ")";
      }
      if (*exists) taken[newFormat] = path;
    }
  });
  if (givenFormat) facts.GiveFormat(*givenFormat);
  if (!taken[facts.newFormat].empty()) {
    *problem = taken[facts.newFormat] + " exists; nothing was written.";
    return ExtractResult::Stopped;
  }
  std::string error;
  if (!MakeFolder(folder, &error)) {
    *problem = "Cannot make the folder " + folder + ": " + error;
    return ExtractResult::Stopped;
  }

  bool reported = false;
  RecordStream records(image, facts);
  while (const std::optional<RecordRow> row = records.Next()) {
    if (!row->collected) continue;
    const FoundRecord& r = row->record;
    const RecordExtent& e = row->extent;
    ExtractedRecord out{r.sig, r.offset, e.needed, "", "", ""};
    if (!e.Fits()) {
      out.error = msg::RecordOverrun(r.sig, r.offset, imageName, e.needed, e.remaining, e.declared);
      reported = true;
      report(out);
      continue;
    }
    const std::string path = Joined(folder, ExtractName(r, length));
    // Written without a name (or under a hidden one that an interrupt
    // removes) and given its own only when whole: on a free name only if it
    // is still free, over a file only while the name still names it.
    CFile file;
    OutputFile output(file);
    const CPathProbe found = replace ? CFile::Probe(path.c_str()) : CPathProbe{};
    std::string about;
    if (found.kind == CPathProbe::InUse || found.kind == CPathProbe::Other) {
      *problem = path + ": " + found.reason;
      return ExtractResult::Stopped;
    }
    if (!output.Open(path, found, &error, &about)) {
      *problem = about == path ? "Cannot replace " + path + ": " + error
                               : "Cannot create a file in " + (folder.empty() ? std::string(".") : folder) +
                                     ": " + error;
      return ExtractResult::Stopped;
    }
    try {
      // Every byte is written: records lie on paragraphs, not on the blocks
      // that a file system shares between files.
      file.CopyFrom(image, r.offset, e.needed, 0);
      if (!output.Commit(&out.unflushed)) {
        *problem = path + " appeared while the records were written; it was kept as it is.";
        return ExtractResult::Stopped;
      }
    } catch (const CFileException& failure) {
      file.Close();
      *problem = failure.what();
      return ExtractResult::Stopped;
    }
    out.file = path;
    report(out);
  }
  return reported ? ExtractResult::SomeReported : ExtractResult::AllWritten;
}

}  // namespace tarn
