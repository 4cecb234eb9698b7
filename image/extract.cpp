#include "image/extract.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <vector>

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

// A record written to a file of its own that has no name yet (or a hidden
// one that an interrupt removes); it gets its own once its batch is flushed:
// on a free name only if it is still free, over a file only while the name
// still names it.
struct PendingRecord {
  PendingRecord(const FoundRecord& r, uint64_t needed, std::string where)
      : out{r.sig, r.offset, needed, "", "", ""}, path(std::move(where)) {}
  CFile file;
  OutputFile output{file};
  ExtractedRecord out;
  std::string path;
};
using Batch = std::vector<std::unique_ptr<PendingRecord>>;

// The most records a batch holds: each may have a temporary name pending.
constexpr size_t kMostPending = 1000;

bool WriteRecord(CFile& image, PendingRecord& record, const std::string& folder, bool replace,
                 std::string* problem) {
  const std::string& path = record.path;
  const CPathProbe found = replace ? CFile::Probe(path.c_str()) : CPathProbe{};
  if (found.kind == CPathProbe::InUse || found.kind == CPathProbe::Other) {
    *problem = path + ": " + found.reason;
    return false;
  }
  std::string error;
  std::string about;
  if (!record.output.Open(path, found, &error, &about)) {
    *problem = about == path
                   ? "Cannot replace " + path + ": " + error
                   : "Cannot create a file in " + (folder.empty() ? std::string(".") : folder) + ": " + error;
    return false;
  }
  try {
    // Every byte is written: records lie on paragraphs, not on the blocks
    // that a file system shares between files.
    record.file.CopyFrom(image, record.out.offset, record.out.size, 0);
    record.output.Finish();
  } catch (const CFileException& failure) {
    *problem = failure.what();
    return false;
  }
  return true;
}

// Flushes the batch's files at once, names each, flushes their folders at
// once and tells report of each file named. False, with *problem, at the
// first that could not be named; the ones before it are named and told.
bool PlaceBatch(Batch& batch, const std::function<void(const ExtractedRecord&)>& report,
                std::string* problem) {
  size_t placed = 0;
  try {
    std::vector<CFile*> files;
    for (const auto& record : batch) files.push_back(&record->file);
    CFile::FlushAll(files);
    for (; placed < batch.size(); ++placed) {
      if (batch[placed]->output.Place(CFile::FolderFlush::Later, nullptr)) continue;
      *problem = batch[placed]->path + " appeared while the records were written; it was kept as it is.";
      break;
    }
  } catch (const CFileException& failure) {
    *problem = failure.what();
  }
  std::map<std::string, std::string> unflushedIn;  // folder: why its flush failed, or ""
  for (size_t i = 0; i < placed; ++i) {
    const std::string where = FolderOf(batch[i]->output.Target().str());
    auto [folder, isNew] = unflushedIn.try_emplace(where);
    if (isNew) folder->second = CFile::FlushFolderOf(batch[i]->output.Target());
    PendingRecord& record = *batch[i];
    if (!folder->second.empty()) record.out.unflushed = msg::NameNotFlushed(record.path, folder->second);
    record.out.file = record.path;
    report(record.out);
  }
  const bool whole = placed == batch.size();
  batch.clear();
  return whole;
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
  // Records are written in batches: each record's file is whole before the
  // batch's one data flush, and named only after it; the names then share
  // one folder flush. Two files per record may be open (the new one and the
  // one it replaces), and a system's limit on open files bounds the batch.
  const size_t batchSize = std::max<size_t>(1, std::min<size_t>(kMostPending, CFile::MostOpenAtOnce() / 2));
  Batch batch;
  RecordStream records(image, facts);
  while (const std::optional<RecordRow> row = records.Next()) {
    if (!row->collected) continue;
    const FoundRecord& r = row->record;
    const RecordExtent& e = row->extent;
    if (!e.Fits()) {
      // Told in image order: after the records before it.
      if (!PlaceBatch(batch, report, problem)) return ExtractResult::Stopped;
      ExtractedRecord out{r.sig, r.offset, e.needed, "", "", ""};
      out.error = msg::RecordOverrun(r.sig, r.offset, imageName, e.needed, e.remaining, e.declared);
      reported = true;
      report(out);
      continue;
    }
    auto pending = std::make_unique<PendingRecord>(r, e.needed, Joined(folder, ExtractName(r, length)));
    if (!WriteRecord(image, *pending, folder, replace, problem)) return ExtractResult::Stopped;
    batch.push_back(std::move(pending));
    if (batch.size() == batchSize && !PlaceBatch(batch, report, problem)) return ExtractResult::Stopped;
  }
  if (!PlaceBatch(batch, report, problem)) return ExtractResult::Stopped;
  return reported ? ExtractResult::SomeReported : ExtractResult::AllWritten;
}

}  // namespace tarn
