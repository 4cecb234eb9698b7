/*
 * Builds the texts the program shows: fixed texts are matched as they stand, and the others are
 * put together from paths, signature names and offsets. Offsets and lengths are written in
 * uppercase hex by Hex, while free and needed space is written in decimal. Texts that end a run
 * append kAbortLine, which WithoutAbortLine strips again. IsProgramText tells the program's own
 * fixed or open-error texts apart from any other text.
 */
#include "image/messages.h"

#include <cstdio>

namespace tarn::msg {

// Writes "0x" and then the value in uppercase hex with no padding, so 256 becomes "0x100". The
// largest value needs 2 + 16 digits + NUL = 19 chars, which fits in 24.
std::string Hex(uint64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%llX", static_cast<unsigned long long>(value));
  return text;
}

// True for an exact match with one of the listed fixed texts. It is also true for kOpenError with
// something put in place of its "%s".
bool IsProgramText(const std::string& text) {
  for (const char* known : {kNoInputRom, kNoOutputRom, kReplaceOutput, kNoLogoFile, kNoPaletteFile,
                            kNotLogoFile, kNotPaletteFile, kTooLarge, kComplete})
    if (text == known) return true;
  const std::string open = kOpenError;
  // The template is split around its "%s"; a text matches when it begins with the part before,
  // ends with the part after, and is strictly longer than both together. A path that was filled in
  // as empty therefore does not count.
  const std::string before = open.substr(0, open.find("%s")), after = open.substr(open.find("%s") + 2);
  return text.size() > before.size() + after.size() && text.compare(0, before.size(), before) == 0 &&
         text.compare(text.size() - after.size(), after.size(), after) == 0;
}

// Strips only one trailing copy of kAbortLine, and only when the text ends with it; any other text
// comes back unchanged.
std::string WithoutAbortLine(const std::string& text) {
  const std::string line = kAbortLine;
  if (text.size() >= line.size() && text.compare(text.size() - line.size(), line.size(), line) == 0)
    return text.substr(0, text.size() - line.size());
  return text;
}

std::string OpenError(const std::string& path) {
  std::string text = kOpenError;
  // Only the first "%s" is replaced by the path.
  return text.replace(text.find("%s"), 2, path);
}

std::string ImageTooShort(const std::string& path, uint64_t length) {
  return path + " is " + Hex(length) + " bytes long; a ROM image must hold at least " + Hex(kRebuiltAreaEnd) +
         " bytes." + kAbortLine;
}

std::string RecordOverrun(Signature sig, uint64_t offset, const std::string& path, uint64_t needed,
                          uint64_t remaining, bool declared) {
  // declared picks the wording: the length the record states ("declares") or the length its block
  // needs ("needs").
  return SignatureName(sig) + " record at " + Hex(offset) + " in " + path +
         (declared ? " declares " : " needs ") + Hex(needed) + " bytes; only " + Hex(remaining) + " remain." +
         kAbortLine;
}

std::string OutOfMemory(const std::string& what, uint64_t bytes) {
  return "Not enough memory for " + what + " (" + Hex(bytes) + " bytes)." + kAbortLine;
}

std::string FileFailure(const std::string& what) { return what + "." + kAbortLine; }

}  // namespace tarn::msg

namespace tarn::msg {

std::string NoBootRecord(uint64_t offset) {
  return "The DRAM divisor was not written: there is no $KVT record at " + Hex(offset) +
         " (64 KiB below the end of the image).";
}

std::string NewFileIn(const std::string& folder) {
  // An empty folder stands for the current one and is shown as "./".
  return "cannot make a new file in the folder " + (folder.empty() ? std::string("./") : folder);
}

std::string NameNotFlushed(const std::string& path, const std::string& reason) {
  return path + " is in place, but its folder could not be flushed to disk (" + reason +
         "): after a power cut the name may show the file that was there before, or none.";
}

std::string BootRecordCleared(uint64_t offset) {
  return "The DRAM divisor was not written: the $KVT record at " + Hex(offset) +
         " lies in the rebuilt area, which is cleared.";
}

std::string ModuleNotInserted(const std::string& path) {
  return "No module was inserted: " + path + " does not begin with an $IMG record.";
}

std::string NotAModule(const std::string& path, const std::string& begins) {
  return path + " begins with " + begins +
         ", not with an $IMG record: it is not a module, and nothing was written.";
}

// Each byte adds a space and two uppercase hex digits, so {0x24, 0x49} gives "the bytes 24 49". A
// zero size gives "no bytes" and reads nothing from bytes.
std::string BytesInHex(const uint8_t* bytes, size_t size) {
  if (size == 0) return "no bytes";
  std::string text = "the bytes";
  for (size_t i = 0; i < size; ++i) {
    char byte[4];
    // " %02X" is at most 3 chars plus NUL, so 4 is enough.
    std::snprintf(byte, sizeof byte, " %02X", bytes[i]);
    text += byte;
  }
  return text;
}

std::string NoBootRecordToPatch(const std::string& image, uint64_t offset) {
  return "--dram-divisor cannot be carried out: " + image + " has no $KVT boot record at " + Hex(offset) +
         " (64 KiB below its end), and nothing was written.";
}

std::string BootRecordToPatchCleared(const std::string& image, uint64_t offset, uint64_t length) {
  return "--dram-divisor cannot be carried out: the $KVT boot record of " + image + " at " + Hex(offset) +
         " lies in the rebuilt area of this " + Hex(length) +
         "-byte image, which is cleared; nothing was written.";
}

std::string NotEnoughSpace(const std::string& output, const std::string& folder, uint64_t needed,
                           uint64_t free) {
  // These counts are written in decimal with std::to_string, unlike the hex offsets in the other
  // texts.
  return "Not enough space for " + output + ": the new image needs " + std::to_string(needed) + " bytes in " +
         folder + ", which has " + std::to_string(free) + " bytes free; nothing was written.";
}

std::string OutputIsInput(const std::string& input) {
  return "the same file as the input " + input + "; the output must be another file";
}

std::string OutputKept(const std::string& path) {
  return path + " exists and was not replaced: the answer to the question was No.";
}

std::string OutputWouldBeKept(const std::string& path) {
  return path + " exists; a real run would not replace it: the answer to the question would be No.";
}

std::string OutputAppeared(const std::string& path) {
  return path +
         " appeared during the run and was not replaced: no file was there when the run looked, "
         "so nobody agreed to replace one.";
}

}  // namespace tarn::msg

namespace tarn::msg {

std::string NoRecordToEdit(const std::string& image, uint64_t offset, const std::string& detail) {
  return image + " has no $IMG, $EMG, $BMP or $PAL record at " + Hex(offset) + "; tarn-cli info " + image +
         " lists them\n" + detail;
}

std::string OffParagraph(uint64_t offset) {
  return Hex(offset) + " is not on a paragraph: records begin at multiples of " + Hex(kParagraph) + ".";
}

std::string PastLastParagraph(uint64_t offset, const std::string& image, uint64_t length) {
  return Hex(offset) + " lies past the last whole paragraph of " + image + ", which is " + Hex(length) +
         " bytes long.";
}

std::string NeverCollected(Signature sig) {
  return "A " + SignatureName(sig) + " record begins there; a rebuild never collects it.";
}

std::string SuppliedInstead(Signature sig, uint64_t offset, const std::string& image) {
  return "The " + SignatureName(sig) + " record at " + Hex(offset) + " of " + image +
         " cannot be removed or replaced when a logo and a palette are supplied: the rebuild does not "
         "collect it.";
}

std::string EditedTwice(uint64_t offset) {
  return "the record at " + Hex(offset) + " is named twice; each may be removed or replaced once";
}

std::string ReplacementMismatch(const std::string& file, const std::string& begins, Signature replaced,
                                uint64_t offset, const std::string& image) {
  const std::string like = SignatureName(replaced) + " like the record at " + Hex(offset) + " of " + image;
  // An empty begins means nothing could be named for the file's start, so the text only says what
  // it should begin with.
  if (begins.empty()) return file + " does not begin with " + like;
  return file + " begins with " + begins + ", not " + like;
}

}  // namespace tarn::msg
