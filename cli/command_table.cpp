/*
 * Holds the table of tarn-cli's commands with their options and help text, and builds every usage
 * text from it: OptionLines lays out one option, CommandUsage one command, ToolUsage the whole
 * tool. ReadArguments parses a command's arguments and ends the run on a usage error or on --help.
 * NoteJsonAsked sets a file-wide flag before parsing, so a usage error can still leave a JSON
 * error object on standard output. RunVersion is the one command run from here.
 */
#include <iostream>

#include "cli/commands.h"
#include "cli/report.h"

namespace tarn::cli {
namespace {

// Appended after a blank line to the notes of each command that offers --json.
const std::string kJsonNote =
    "JSON is UTF-8. A string that is not valid UTF-8 (a path or record bytes) shows\n"
    "each byte that does not fit as U+FFFD and is followed by a member of the same\n"
    "name with \"_bytes\" added, holding its bytes in hex (\"image_bytes\": \"2f61ff\").\n"
    "Every report begins with \"schema\": 1 and ends with \"error\"; tarn-cli(1) describes\n"
    "each member.\n";

// Help lines of an option begin in this column; a longer name and value
// take a line of their own.
constexpr size_t kHelpColumn = 23;

// Shared by the --format option of rebuild, info and extract; diff has its own help for the
// two-image form.
const char* const kFormatHelp =
    "read the image in this header format, not the one\n"
    "its $VER decides";

// What the bash completion offers as values: extract's names end in .rle
// for logos and modules and in .pal for palettes.
const ValueCompletion kRecordFiles{ValueCompletion::kFiles, "rle"};
const ValueCompletion kPaletteFiles{ValueCompletion::kFiles, "pal"};
// An empty ending offers any file; --replace uses it, and its FILE is completed after the '='.
const ValueCompletion kAnyFile{ValueCompletion::kFiles, ""};
// The words are space separated; diff's --format row adds the comma pairs in its own list.
const ValueCompletion kFormats{ValueCompletion::kWords, "old new"};

// The order here is the order ToolUsage lists commands and FindCommand searches them. The rebuild
// synopsis continues on lines indented to sit under its first argument after "usage: tarn-cli
// rebuild ". Each options vector is the command's whole list: ParseArguments rejects any option
// not in it. The "--version" row has an empty synopsis, no options and empty notes.
const std::vector<Command> kCommands = {
    {"rebuild",
     RunRebuild,
     "INPUT OUTPUT [--logo FILE] [--palette FILE] [--module FILE]...\n"
     "                        [--remove OFFSET]... [--replace OFFSET=FILE]...\n"
     "                        [--dram-divisor CODE] [--format old|new] [--yes | --no]\n"
     "                        [--dry-run] [--json] [--quiet]",
     "",
     {
         {"--logo", "FILE", "take the logo from FILE (a $BMP record); needs --palette", false, '\0',
          kRecordFiles},
         {"--palette", "FILE", "take the palette from FILE (a $PAL record); needs --logo", false, '\0',
          kPaletteFiles},
         {"--module", "FILE",
          "insert the $IMG record of FILE at the bottom; repeatable:\n"
          "the first given goes lowest. A FILE that does not begin\n"
          "with $IMG stops the run (status 1) before anything is written",
          true, '\0', kRecordFiles},
         {"--remove", "OFFSET",
          "leave out INPUT's record at OFFSET ($IMG, $EMG, or $BMP and\n"
          "$PAL without --logo), as info shows it: 0x1CB10 or 117520\n"
          "(00031000, as extract's names show it, is refused: write\n"
          "0x00031000). One in the kept area stays there. Repeatable",
          true},
         {"--replace", "OFFSET=FILE",
          "put the first record of FILE in the place of INPUT's record\n"
          "at OFFSET; FILE must begin with the same signature.\n"
          "Repeatable; an offset may be named once in all",
          true, '\0', kAnyFile},
         {"--dram-divisor",
          "CODE",
          "write SDRAM clock divisor CODE (0 to 7) into the $KVT boot record;\n"
          "an image without one (or with it in the rebuilt area) stops\n"
          "the run (status 1) before anything is written",
          false,
          '\0',
          {ValueCompletion::kWords, "0 1 2 3 4 5 6 7"}},
         {kFormatOption, "old|new", kFormatHelp, false, '\0', kFormats},
         {"--yes", nullptr, "answer yes to the question before an existing OUTPUT is replaced"},
         {"--no", nullptr,
          "answer no; without --yes or --no, the question is asked on a\n"
          "terminal and answered No otherwise"},
         {"--dry-run", nullptr,
          "do every step but the write: open and check every file and\n"
          "the space free for OUTPUT, then print the layout OUTPUT would\n"
          "get, also where a real run would keep OUTPUT; asks nobody,\n"
          "writes nothing"},
         {"--json", nullptr,
          "print the run as one JSON object: the plan (\"rebuild\"), the\n"
          "\"notices\", \"output_kept\": why OUTPUT is kept (null when it\n"
          "is written) and, for a real run, \"written\" and the \"output\"'s\n"
          "length and sha256; the completion line goes to standard error.\n"
          "Not with OUTPUT -"},
         {kQuietOption, nullptr,
          "say nothing of what a completed run passed over; a run that\n"
          "fails still says its error and every notice",
          false, 'q'},
     },
     "An option's value may follow '=' (--module=m.rle); -- ends the options.\n"
     "INPUT - reads the image from standard input. OUTPUT - writes the image, and\n"
     "nothing else, to standard output once it is whole (never to a terminal); the\n"
     "completion line then goes to standard error. A pipe is not replaced in one step:\n"
     "a reader that goes away midway has seen part of the image, and the run fails.\n"
     "./- names a file.\n"
     "\n"
     "What the rebuild passes over (a record the output holds more than once, a\n"
     "replaced record that stays in the kept area, ...) is said on standard error;\n"
     "the run still completes. Every line tarn-cli writes there on its own begins with\n"
     "\"tarn-cli: \", with control characters and newlines in names shown as \\x0A.\n"
     "\n"
     "exit status: 0 completed (or would), 1 stopped by an error (an OFFSET that names\n"
     "no record a rebuild collects, a module file that is not one, a divisor without a\n"
     "boot record, too little space for OUTPUT included; after the completion line: the\n"
     "image is in place and only that line could not be written), 2 usage error (an\n"
     "offset named twice, or a $BMP or $PAL record named with --logo), 3 replace\n"
     "declined (or would be)\n\n" +
         kJsonNote},
    {"info",
     RunInfo,
     "IMAGE [--format old|new] [--json]",
     "Shows the image's length, its header format and why, every record found on a\n"
     "paragraph, and where a rebuild with the image's own records would put them.\n"
     "Reads IMAGE only; - reads it from standard input.\n",
     {
         {kFormatOption, "old|new", kFormatHelp, false, '\0', kFormats},
         {"--json", nullptr, "the same as one JSON object"},
     },
     "exit status: 0 shown, 1 an error (or the view could not be written), 2 usage error\n\n" + kJsonNote},
    {"extract",
     RunExtract,
     "IMAGE DIR [--format old|new] [--force] [--quiet] [--json]",
     "Writes every record a rebuild with the image's own logo and palette collects\n"
     "($IMG, $EMG, $BMP, $PAL) into DIR, made with its parents if absent, one file each\n"
     "holding exactly the block the rebuild cuts: a $BMP file serves as --logo, a $PAL\n"
     "file as --palette, an $IMG file as --module. Names give the offset and the kind\n"
     "(00030100-IMG.rle). No file is replaced unless --force is given: if a name\n"
     "exists, nothing is written. A record that runs past the end of the image is\n"
     "reported and not written. Reads IMAGE only; - reads it from standard input.\n",
     {
         {kFormatOption, "old|new", kFormatHelp, false, '\0', kFormats},
         {"--force", nullptr,
          "replace record files that exist, each whole and in one step;\n"
          "what is not a file stops the run before anything is written"},
         {kQuietOption, nullptr, "say nothing of what a completed run passed over", false, 'q'},
         {"--json", nullptr, "{\"records\": [...]}: signature, offset, size, file and sha256\n(or error)"},
     },
     "exit status: 0 all written, 1 a record reported or an error, 2 usage error\n\n" + kJsonNote},
    {"diff",
     RunDiff,
     "IMAGE_A IMAGE_B [--format old|new[,old|new]] [--json]",
     "Compares two images: their length and format, their records ($VER, $IMG, $EMG,\n"
     "$BMP, $PAL on a paragraph, the kept area included) by the blocks each image's\n"
     "own format cuts, the bytes below 0x30000 outside every record (the $PAD filler,\n"
     "gaps), the kept area byte by byte, and the bytes the longer image has past the\n"
     "other's end (its tail). A record is same, changed (same signature and offset,\n"
     "other bytes: how many and where, from its start), moved (the same block at\n"
     "another offset), copied (in one image only, with the bytes of a record that\n"
     "stands at its own offset in both), only_a or only_b; one in the tail is only in\n"
     "its image. Prints one line for every record that is not the same, the differing\n"
     "ranges outside records and in the kept area, the tail and a summary that counts\n"
     "each record of each image once. An image with no $VER whose blocks fit the\n"
     "other format better says so, with the --format that reads it so. Reads both\n"
     "images only; - for either reads it from standard input. On images whose\n"
     "records overlap by the million, digests, the search for moved records and for\n"
     "the bytes inside changed ones stop at a bound, and the output says so.\n",
     {
         {kFormatOption,
          "old|new[,old|new]",
          "read both images in this header format, not the ones their\n"
          "$VER records decide; old,new: A's, then B's",
          false,
          '\0',
          {ValueCompletion::kWords, "old new old,new new,old"}},
         {"--json", nullptr,
          "{\"diff\": {\"a\", \"b\", \"records\", \"outside_records\",\n"
          "\"kept_area\", \"tail\", \"identical\", \"limits\"}}"},
     },
     "exit status: 0 the files are identical, 1 they differ, 2 usage error or an\n"
     "image that cannot be read\n\n" +
         kJsonNote},
    {"--version", RunVersion, "", "Prints the program's name and version.\n", {}, ""},
};

// "  -q, --quiet   say nothing ...": the option's name, its value and its
// help, continued lines in the help's column.
std::string OptionLines(const Option& option) {
  // For --quiet the label is "  -q, --quiet", 13 characters; 13 + 2 <= 23, so 10 spaces pad it to
  // column 23 and the help follows on the same line.
  std::string label = "  ";
  if (option.shortName) label += std::string{'-', option.shortName} + ", ";
  label += option.name;
  if (option.TakesValue()) label += std::string(" ") + option.value;
  const std::string indent(kHelpColumn, ' ');
  // The + 2 keeps at least two spaces before the help: "  --dram-divisor CODE" is 21 characters
  // and still fits, while "  --replace OFFSET=FILE" is 23, so its help starts on the next line at
  // column 23.
  std::string lines = label.size() + 2 <= kHelpColumn ? label + std::string(kHelpColumn - label.size(), ' ')
                                                      : label + "\n" + indent;
  // Each '\n' in the help becomes a newline plus the indent, so every help line starts in the same
  // column; the help has no final newline, which the return adds.
  for (const char* c = option.help; *c; ++c) lines += *c == '\n' ? "\n" + indent : std::string(1, *c);
  return lines + "\n";
}

// Whether the command line asks for JSON: then even a usage error leaves
// one JSON object on standard output.
bool g_jsonAsked = false;

}  // namespace

const std::vector<Command>& Commands() { return kCommands; }

// A linear search of the table; null for a name with no row.
const Command* FindCommand(const std::string& name) {
  for (const Command& c : kCommands)
    if (name == c.name) return &c;
  return nullptr;
}

// Dereferences FindCommand's result, so name must be a row of the table, as RunVersion's
// "--version" is.
const Command& CommandNamed(const std::string& name) { return *FindCommand(name); }

std::string CommandUsage(const Command& command) {
  std::string usage = std::string("usage: tarn-cli ") + command.name;
  // An empty synopsis, as in the --version row, adds no trailing space.
  if (*command.synopsis) usage += std::string(" ") + command.synopsis;
  usage += "\n";
  // What it does, its options and the notes, a blank line between them.
  std::string optionLines;
  for (const Option& option : command.options) optionLines += OptionLines(option);
  const std::string& options = optionLines;
  // Empty parts are skipped, so a command without options or notes gets no blank lines for them;
  // for --version the text is the usage line, a blank line and its about.
  for (const std::string* part : {&command.about, &options, &command.notes})
    if (!part->empty()) usage += "\n" + *part;
  return usage;
}

std::string ToolUsage() {
  std::string usage;
  for (const Command& c : kCommands) {
    // "usage: " is seven characters, so the later lines are indented seven spaces to put each
    // "tarn-cli" under the first.
    usage += usage.empty() ? "usage: tarn-cli " : "       tarn-cli ";
    usage += c.name;
    if (*c.synopsis) usage += std::string(" ") + c.synopsis;
    usage += "\n";
  }
  return usage +
         "       tarn-cli help [COMMAND]\n"
         "       tarn-cli --help\n"
         "       tarn-cli COMMAND --help\n"
         "\n"
         "Rebuilds a firmware ROM image: collects its records (and a new logo, palette\n"
         "or module), packs them below offset 0x30000 and writes the output image with\n"
         "the input's length. The input is never changed; the output is replaced only\n"
         "by a complete image.\n";
}

std::string TryHelpLine(const Command& command) {
  return std::string("Try 'tarn-cli help ") + command.name + "'.\n";
}

namespace {

// One line of reason and one that says where the rest is: a mistyped offset
// must not bury its reason under the whole help.
int ReportUsageError(const std::string& problem, const std::string& tryLine) {
  // The problem goes through Visible before standard error, and the flush sends both lines out
  // before any JSON reaches standard output.
  std::cerr << "tarn-cli: " << Visible(problem) << "\n" << tryLine << std::flush;
  if (g_jsonAsked) {
    JsonWriter json(std::cout);
    const Failure failure{problem, ""};
    // The same problem goes into a Failure, so a run that asked for --json still gets one JSON
    // object on standard output that reports it.
    EndJsonReport(json, &failure);
    std::cout.flush();
  }
  return kExitUsage;
}

}  // namespace

void NoteJsonAsked(const std::vector<std::string>& args) {
  for (const std::string& arg : args) {
    // A "--json" after "--" is a positional argument and does not count; the flag is never cleared
    // once set, and it is set even for a command without --json, whose parse then fails and
    // reports in JSON.
    if (arg == "--") break;
    if (arg == "--json") g_jsonAsked = true;
  }
}

int ToolUsageError(const std::string& problem) {
  return ReportUsageError(problem, "Try 'tarn-cli --help'.\n");
}

int UsageError(const std::string& problem, const Command& command) {
  return ReportUsageError(problem, TryHelpLine(command));
}

std::optional<int> ReadArguments(const Command& command, const std::vector<std::string>& args,
                                 Arguments& out) {
  // Noted before parsing, so an unknown option or a missing value still answers in JSON when
  // --json appears before "--".
  NoteJsonAsked(args);
  const std::string problem = ParseArguments(args, command.options, out);
  if (!problem.empty()) return UsageError(problem, command);
  if (!out.help) return std::nullopt;
  std::cout << CommandUsage(command);
  // Help is the run's whole output; StandardOutputWritten decides between status 0 and 1.
  return StandardOutputWritten() ? kExitCompleted : kExitFailed;
}

std::optional<int> ReadFormat(const Command& command, const Arguments& a, std::optional<bool>& newFormat) {
  // An absent option and a valid one both return nothing; newFormat is only set for a valid value,
  // so the caller tells them apart by it.
  if (!a.Has(kFormatOption)) return std::nullopt;
  const std::string& value = a.Value(kFormatOption);
  // Only a single word is accepted, so a value such as "old,new" is a usage error here; Value
  // returns the first given, since the option does not repeat.
  if (value != "old" && value != "new")
    return UsageError("--format takes old or new, not '" + Visible(value) + "'", command);
  newFormat = value == "new";
  return std::nullopt;
}

int RunVersion(const std::vector<std::string>& args) {
  const Command& command = CommandNamed("--version");
  Arguments a;
  // ReadArguments ends the run itself for a usage error or --help, and ended then holds that
  // status.
  if (const auto ended = ReadArguments(command, args, a)) return *ended;
  if (!a.positional.empty()) return UsageError("--version takes no arguments", command);
  // TARN_VERSION must expand to a string literal, since it is joined to the others at compile
  // time.
  std::cout << "tarn-cli " TARN_VERSION "\n" << std::flush;
  // The stream's state after the flush decides the status: a failed write to standard output gives
  // 1.
  return std::cout ? kExitCompleted : kExitFailed;
}

}  // namespace tarn::cli
