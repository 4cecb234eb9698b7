/*
 * Lets the standard streams stand in for files. SpoolStandardInput reads standard input into a
 * spool file and rewinds it, so the image can be read like any other. CopyToStandardOutput rewinds
 * a finished file and copies it out. Both copy through CopyAll in fixed-size pieces.
 */
#include "image/standard_streams.h"

#include <cstdint>
#include <vector>

namespace tarn {
namespace {

constexpr size_t kPiece = 1024 * 1024;
constexpr const char* kStandardInput = "standard input";
constexpr const char* kStandardOutput = "standard output";

// Stops at the first Read that returns zero; the fixed piece bounds memory however long the stream
// is.
void CopyAll(CFile& from, CFile& to) {
  std::vector<uint8_t> piece(kPiece);
  while (const size_t got = from.Read(piece.data(), piece.size())) to.Write(piece.data(), got);
}

}  // namespace

bool SpoolStandardInput(CFile& file, std::string* error) {
  CFile input;
  if (!input.OpenStandardStream(CFile::StandardStream::Input, error)) {
    *error = std::string(kStandardInput) + ": " + *error;
    return false;
  }
  if (!file.OpenSpool(error)) return false;
  input.SetFilePath(kStandardInput);
  file.SetFilePath(kStandardStreamName);
  try {
    CopyAll(input, file);
    // Rewinds so the reader starts at the spool's first byte.
    file.Seek(0);
  } catch (const CFileException& e) {
    // The partly filled spool is closed before the error is reported.
    file.Close();
    *error = e.m_strFileName + ": " + (e.m_strReason.empty() ? e.what() : e.m_strReason);
    return false;
  }
  return true;
}

void CopyToStandardOutput(CFile& file) {
  CFile output;
  std::string error;
  if (!output.OpenStandardStream(CFile::StandardStream::Output, &error))
    throw CFileException(kStandardOutput, std::string("Cannot write ") + kStandardOutput + ": " + error,
                         error);
  output.SetFilePath(kStandardOutput);
  // The file's position may be at its end after it was written, so it is rewound first.
  file.Seek(0);
  CopyAll(file, output);
}

}  // namespace tarn
