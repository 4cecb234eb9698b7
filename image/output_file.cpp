/*
 * Prepares the new image either in a temporary file made beside the path's final target or in a
 * spool for standard output, and later puts it in place. Open resolves the target, and when a file
 * is being replaced it holds that file and checks that it is the one the probe saw. Commit then
 * copies the spool out, or runs Finish, the data flush and Place in that order. Place turns the
 * placement result into true, false or a thrown CFileException.
 */
#include "image/output_file.h"

#include <string>

#include "classlib/path.h"
#include "image/messages.h"
#include "image/standard_streams.h"

namespace tarn {

bool OutputFile::Open(const CString& path, const CPathProbe& found, std::string* error, std::string* about) {
  m_path = path;
  *about = path.str();
  // Through a symbolic link, its target is replaced and the link stays.
  m_target = CFile::FinalPath(path);
  m_replacing = found.kind == CPathProbe::File;
  if (m_replacing) {
    if (!m_hold.Open(m_target, CFile::modeWrite, error)) return false;
    // A different identity means the path was changed after the probe; stopping here happens
    // before any temporary file exists.
    if (m_hold.Identity() != found.id) {
      *error = "replaced by another file after the question";
      return false;
    }
  }
  if (!m_file.OpenTemporary(m_target, error)) {
    *about = msg::NewFileIn(FolderOf(m_target.str()));
    return false;
  }
  m_file.SetFilePath(path);
  return true;
}

bool OutputFile::OpenForStandardOutput(std::string* error) {
  m_toStandardOutput = true;
  if (!m_file.OpenSpool(error)) return false;
  m_file.SetFilePath(kStandardStreamName);
  return true;
}

bool OutputFile::Commit(std::string* unflushed) {
  if (m_toStandardOutput) {
    CopyToStandardOutput(m_file);
    return true;
  }
  // Attributes are taken before the flush so that the data and the attributes reach the disk
  // before the file is placed.
  Finish();
  m_file.Flush();
  return Place(CFile::FolderFlush::Now, unflushed);
}

void OutputFile::Finish() { m_file.TakeAttributesOf(m_replacing ? &m_hold : nullptr); }

bool OutputFile::Place(CFile::FolderFlush folderFlush, std::string* unflushed) {
  std::string reason;
  const CFile::Placed placed =
      m_file.PlaceAt(m_target, m_replacing ? &m_hold : nullptr, &reason, folderFlush);
  // A folder that failed to flush can leave a reason even when the placement succeeded; it is
  // reported only to a caller that passed unflushed.
  if (!reason.empty() && unflushed) *unflushed = msg::NameNotFlushed(m_path.str(), reason);
  switch (placed) {
    case CFile::Placed::Done:
      return true;
    case CFile::Placed::NameTaken:
      return false;
    case CFile::Placed::NameChanged:
      break;
  }
  // Every other case returns from the switch, so only NameChanged reaches this throw.
  throw CFileException(m_path.str(), "Cannot replace " + m_path.str() +
                                         ": it was replaced by another file after the question");
}

}  // namespace tarn
