// The one place that decides whether the output path changes. The new image
// is written to a file of its own beside the output path and put in its place
// in one step only once it is complete and on disk; until then the output
// path is exactly as it was, and a run that stops, however it stops, leaves
// neither a half-written file nor an empty one behind.
#pragma once

#include <string>

#include "classlib/file.h"
#include "classlib/string.h"

namespace tarn {

class OutputFile {
 public:
  // The file that receives the bytes is opened in slot.
  explicit OutputFile(CFile& slot) : m_file(slot) {}
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  // Gets ready to put the new image where found was seen: on a free name,
  // which it then takes only if still free; or over the file found, which is
  // held against every other opening from here on and replaced only while
  // the path still names it. False, with the reason in *error, when either
  // cannot be done; *about then names what the reason is about: the path,
  // or the folder where the new file could not be made.
  bool Open(const CString& path, const CPathProbe& found, std::string* error, std::string* about);

  // Gets ready to write the new image for standard output: into a file of
  // its own, which Commit copies out whole. A pipe cannot be replaced in one
  // step: a reader sees the bytes as they come, and a copy that fails midway
  // has been read in part. Only a run that fails before Commit writes
  // nothing at all. False, with the reason in *error, when the file cannot
  // be made.
  bool OpenForStandardOutput(std::string* error);

  // Where to write. Failures name the output path, not the temporary file.
  CFile& File() { return m_file; }

  // Flushes the new file, gives it what the replaced file had, and puts it
  // in place. False when a file took the free name meanwhile: it stays, as
  // one the user did not agree to replace. Throws CFileException; the output
  // path is then still as it was. A folder that failed to flush after the
  // file was put in place is said in *unflushed.
  bool Commit(std::string* unflushed);

  // Commit in steps, for a batch of files that share one data flush and one
  // folder flush (CFile::FlushAll, CFile::FlushFolderOf): Finish each file,
  // flush them all, then Place each and flush their folders. Place returns
  // and throws as Commit does.
  void Finish();
  bool Place(CFile::FolderFlush folderFlush, std::string* unflushed);
  // The file the new one takes the place of: the output path, or the target
  // of a symbolic link there.
  const CString& Target() const { return m_target; }

 private:
  CFile& m_file;
  CFile m_hold;
  CString m_path;
  CString m_target;
  bool m_replacing = false;
  bool m_toStandardOutput = false;
};

}  // namespace tarn
