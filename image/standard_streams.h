// The standard streams in place of files. What standard input carries is
// spooled to a file of its own first, then read like any other image; an
// image for standard output is made whole in such a file, and copied out
// only once the run has nothing left that could fail but the copy.
#pragma once

#include <string>

#include "classlib/file.h"

namespace tarn {

// The name that stands for standard input or output where a path is asked
// for; "./-" still names a file.
inline constexpr const char* kStandardStreamName = "-";
inline bool IsStandardStream(const std::string& path) { return path == kStandardStreamName; }

// Reads standard input to its end into a new spool file in file, in pieces
// of bounded size, and names it "-" for messages. False, with why in *error,
// when the spool cannot be made or standard input cannot be read.
bool SpoolStandardInput(CFile& file, std::string* error);

// Copies file, from its start, to standard output. Throws CFileException,
// naming standard output, when a write fails (a reader that went away).
void CopyToStandardOutput(CFile& file);

}  // namespace tarn
