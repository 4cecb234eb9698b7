// tarn-make-sample: writes a synthetic ROM image and the logo, palette and
// module files that go with it, for the README's walk-through, the tests and
// the benchmark.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <system_error>

#include "classlib/standard_streams.h"
#include "image/messages.h"
#include "tools/sample_image.h"

namespace fs = std::filesystem;

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
// Exit status 2 marks bad arguments, as distinct from 1 for a failure while working.
constexpr int kExitUsage = 2;

const char kUsage[] =
    "usage: tarn-make-sample OUTDIR [--size BYTES] [--old-format] [--extra-records N]\n"
    "\n"
    "Writes OUTDIR/sample.rom (a synthetic ROM image), OUTDIR/logo.rle, OUTDIR/palette.pal\n"
    "and OUTDIR/module.rle. The same options always give the same bytes.\n"
    "\n"
    "  --size BYTES    length of sample.rom, decimal or 0x-prefixed hex, a multiple of 16\n"
    "                  (default 524288)\n"
    "  --old-format    an image whose version record asks for the old header format\n"
    "  --extra-records N\n"
    "                  N more small $IMG records in the kept area, for runs over many records\n";

// Holds the defaults until ParseArguments overwrites them. newFormat is true unless --old-format
// is given.
struct Options {
  fs::path outDir;
  size_t size = tarn::sample::kDefaultImageSize;
  bool newFormat = true;
  size_t extraRecords = 0;
};

bool ParseSize(const std::string& text, size_t& size) {
  // A leading sign is refused outright, because strtoull would accept "-1" and wrap it to a huge
  // value.
  if (text.empty() || text[0] == '-' || text[0] == '+') return false;
  // Base 16 only with at least one digit after 0x. The text "0x" alone is parsed in base 10, stops
  // at 'x' and fails. "010" is read as decimal 10, not as octal.
  const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  char* end = nullptr;
  // errno is cleared first, so an ERANGE from strtoull can be seen.
  errno = 0;
  const unsigned long long value = std::strtoull(text.c_str(), &end, hex ? 16 : 10);
  if (errno != 0 || end == text.c_str() || *end != '\0') return false;
  // The same upper bound also applies when the function reads the --extra-records count.
  if (value > tarn::sample::kMaxImageSize) return false;
  size = size_t(value);
  return true;
}

// No exit status is -1, so this value can never be mistaken for one.
constexpr int kGoOn = -1;

// Fills options and returns kGoOn, or returns the exit status to end with.
int ParseArguments(int argc, char** argv, Options& options) {
  auto usageError = [](const std::string& message) {
    std::cerr << "tarn-make-sample: " << message << "\n" << kUsage;
    return kExitUsage;
  };
  bool haveOutDir = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      // Returns at once, so any arguments after --help are not checked.
      return kExitOk;
    } else if (arg == "--old-format") {
      options.newFormat = false;
    } else if (arg == "--size") {
      // The value is taken from the next argument. If an option is given twice, the last value
      // wins.
      if (++i == argc) return usageError("--size needs a value");
      if (!ParseSize(argv[i], options.size)) return usageError(std::string("not a size: ") + argv[i]);
    } else if (arg == "--extra-records") {
      if (++i == argc) return usageError("--extra-records needs a value");
      if (!ParseSize(argv[i], options.extraRecords))
        return usageError(std::string("not a count: ") + argv[i]);
    } else if (!arg.empty() && arg[0] == '-') {
      return usageError("unknown option " + arg);
    } else if (haveOutDir) {
      return usageError("only one OUTDIR, please");
    } else {
      options.outDir = arg;
      haveOutDir = true;
    }
  }
  if (!haveOutDir) return usageError("OUTDIR is missing");
  // Checked after the loop, so the default size passes the same test as a given one.
  if (options.size < tarn::sample::kMinImageSize || options.size > tarn::sample::kMaxImageSize ||
      options.size % tarn::kParagraph != 0)
    return usageError("--size must be a multiple of " + std::to_string(tarn::kParagraph) + " from " +
                      std::to_string(tarn::sample::kMinImageSize) + " to " +
                      std::to_string(tarn::sample::kMaxImageSize));
  // The limit depends on both the size and the format, so it is checked only once every option is
  // known, whatever order the flags came in.
  const size_t most = tarn::sample::MostExtraRecords(options.size, options.newFormat);
  if (options.extraRecords > most)
    return usageError("--extra-records: at most " + std::to_string(most) + " fit in an image of this --size");
  return kGoOn;
}

// Writes beside the target and renames, so an interrupted run never leaves a
// truncated file under a name the other tools would pick up.
bool WriteFile(const fs::path& path, const tarn::Bytes& bytes) {
  fs::path partial = path;
  partial += ".part";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    out.close();
    // Testing after close() also catches a failure while flushing.
    if (!out) {
      std::error_code ignored;
      fs::remove(partial, ignored);
      std::cerr << "tarn-make-sample: cannot write " << partial.string() << "\n";
      return false;
    }
  }
  std::error_code error;
  // On failure the partial file is removed. The stored error is overwritten by that removal, but
  // the message does not use it.
  fs::rename(partial, path, error);
  if (error) {
    fs::remove(partial, error);
    std::cerr << "tarn-make-sample: cannot replace " << path.string() << "\n";
    return false;
  }
  return true;
}

std::string VersionText(const tarn::sample::Version& v) {
  // The three characters joined by dots; for example, '1', '0' and '2' give "1.0.2".
  return std::string{v.hundreds, '.', v.tens, '.', v.units};
}

}  // namespace

int main(int argc, char** argv) {
  // Before any file is opened, so that none gets a closed stream's descriptor.
  if (!OpenClosedStandardStreams()) {
    std::cerr << "tarn-make-sample: a standard stream is closed and the null device cannot be opened in its "
                 "place\n";
    return kExitFailed;
  }
  Options options;
  if (const int status = ParseArguments(argc, argv, options); status != kGoOn) return status;

  std::error_code error;
  fs::create_directories(options.outDir, error);
  if (error) {
    std::cerr << "tarn-make-sample: cannot create " << options.outDir.string() << ": " << error.message()
              << "\n";
    return kExitFailed;
  }

  // The same options always give the same bytes, as kUsage promises.
  const tarn::sample::Sample sample =
      tarn::sample::MakeSample(options.size, options.newFormat, options.extraRecords);
  const std::string format = sample.newFormat ? "new" : "old";
  const std::string headerSize = std::to_string(tarn::FormatOf(sample.newFormat).headerSize);
  struct Output {
    const char* name;
    // A reference into sample, which outlives this array.
    const tarn::Bytes& bytes;
    std::string what;
  };
  const Output outputs[] = {
      {"sample.rom", sample.image,
       format + "-format image, $VER " + VersionText(sample.version) + ", " +
           std::to_string(sample.records.size()) + " records, $KVT at " + tarn::msg::Hex(sample.kvtOffset)},
      {"logo.rle", sample.logo,
       "$BMP record, " + std::to_string(sample.logoWidth) + "x" + std::to_string(sample.logoHeight) +
           " picture, " + headerSize + "-byte header"},
      {"palette.pal", sample.palette, "$PAL record, " + headerSize + "-byte header"},
      {"module.rle", sample.module, "$IMG record, " + headerSize + "-byte header"},
  };
  // Written in order. The first failure stops the run, and any files already written stay in
  // place.
  for (const Output& output : outputs) {
    const fs::path path = options.outDir / output.name;
    if (!WriteFile(path, output.bytes)) return kExitFailed;
    std::cout << path.string() << ": " << output.bytes.size() << " bytes, " << output.what << "\n";
  }
  return kExitOk;
}
