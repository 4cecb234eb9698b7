// Every text the transfer shows, in one place. The first group are the texts
// users of the Windows program know; the second group report faults in the
// input that those texts have no words for.
#pragma once

#include <cstdint>
#include <string>

#include "image/rom_format.h"

namespace tarn::msg {

inline constexpr const char* kNoInputRom = "Please select a input rom file!";
inline constexpr const char* kOpenError = "Open %s Error!";
inline constexpr const char* kNoOutputRom = "Please select a output rom file!";
inline constexpr const char* kReplaceOutput = "File already exists, do you want to replace it ?";
inline constexpr const char* kNoLogoFile = "Please select a logo file!";
inline constexpr const char* kNoPaletteFile = "Please select a palettte file!";
inline constexpr const char* kNotLogoFile = "It's not a Logo file !\nTransfer Abort";
inline constexpr const char* kNotPaletteFile = "It's not a palette file !\nTransfer Abort";
inline constexpr const char* kTooLarge = "This new ROM file is larger then 256k!\nTransfer Abort";
inline constexpr const char* kComplete = "Quobix ROM transfer complete !";

inline constexpr const char* kAbortLine = "\nTransfer Abort";
// Whether text is one of the texts above, which the command line shows as
// they are; every other text is its own.
bool IsProgramText(const std::string& text);
// A message as the command line's views and JSON show it: without the
// Windows program's abort line, which says nothing there.
std::string WithoutAbortLine(const std::string& text);

// "0x1A000": how every offset and length is shown.
std::string Hex(uint64_t value);

// "Open <path> Error!", with the whole path however long it is.
std::string OpenError(const std::string& path);
// The image is too short to hold the rebuilt area.
std::string ImageTooShort(const std::string& path, uint64_t length);
// A record whose block runs past the end of the file it is cut from.
std::string RecordOverrun(Signature sig, uint64_t offset, const std::string& path, uint64_t needed,
                          uint64_t remaining, bool declared);
std::string OutOfMemory(const std::string& what, uint64_t bytes);
// A failed read or write, as the file layer words it.
std::string FileFailure(const std::string& what);

// Why a divisor that was asked for is not in the output; the run completes.
std::string NoBootRecord(uint64_t offset);
std::string BootRecordCleared(uint64_t offset);
// What a reason is about when the new file could not be made in folder (as
// FolderOf gives it): the folder, named with its separator so that the
// working folder reads as one ("./").
std::string NewFileIn(const std::string& folder);
// The file is in place, but its folder's flush failed with reason.
std::string NameNotFlushed(const std::string& path, const std::string& reason);

// Edits of the image's own records. The first line of NoRecordToEdit is
// the same whatever stands there; detail says what does, on a line of its own.
std::string NoRecordToEdit(const std::string& image, uint64_t offset, const std::string& detail);
std::string OffParagraph(uint64_t offset);
std::string PastLastParagraph(uint64_t offset, const std::string& image, uint64_t length);
std::string NeverCollected(Signature sig);
inline constexpr const char* kNoRecordThere = "No record begins there.";
// A $BMP or $PAL record named while a logo and palette are supplied.
std::string SuppliedInstead(Signature sig, uint64_t offset, const std::string& image);
std::string EditedTwice(uint64_t offset);
// A replacement file that does not begin like the record it replaces; begins
// is what it does begin with, if it is a record at all.
std::string ReplacementMismatch(const std::string& file, const std::string& begins, Signature replaced,
                                uint64_t offset, const std::string& image);
// A --module file that does not begin with a module record; the run goes on.
std::string ModuleNotInserted(const std::string& path);
// The same for a run that refuses what it cannot carry out; begins is the
// record the file begins with, or its first bytes (BytesInHex).
std::string NotAModule(const std::string& path, const std::string& begins);
// "the bytes 4D 5A 90 00"; "no bytes" for none.
std::string BytesInHex(const uint8_t* bytes, size_t size);
// A divisor asked for where it cannot be written, in a run that refuses that.
std::string NoBootRecordToPatch(const std::string& image, uint64_t offset);
std::string BootRecordToPatchCleared(const std::string& image, uint64_t offset, uint64_t length);
// The output's file system has less space free than the new image needs.
std::string NotEnoughSpace(const std::string& output, const std::string& folder, uint64_t needed,
                           uint64_t free);
// The reason an output that is the input's file cannot be opened to write.
std::string OutputIsInput(const std::string& input);
// Why an existing output is as it was when the run ends without an error.
std::string OutputKept(const std::string& path);
std::string OutputWouldBeKept(const std::string& path);
std::string OutputAppeared(const std::string& path);

}  // namespace tarn::msg
