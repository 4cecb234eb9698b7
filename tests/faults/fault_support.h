// Runs tarn-cli in a child process under a fault of the operating system's
// making, and records what stood at each path before and after.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "tests/image/test_files.h"
#include "tests/path_state.h"

namespace tarn::faults {

namespace fs = std::filesystem;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

// The user that unreadable files are unreadable for, when the tests run as root.
inline constexpr uid_t kNobody = 65534;

struct ChildFaults {
  rlim_t fileSizeLimit = RLIM_INFINITY;      // RLIMIT_FSIZE, bytes
  rlim_t addressSpaceLimit = RLIM_INFINITY;  // RLIMIT_AS, bytes
  bool dropPrivileges = false;               // run as kNobody, without groups (when root)
  bool outputsClosed = false;                // standard output and error: pipes nobody reads
  std::vector<std::pair<std::string, std::string>> environment;
};

// Exit status of a child whose fault could not be set up (setrlimit, setuid).
inline constexpr int kSetupFailed = 125;

struct CliRun {
  int status;  // the exit status, or 128 + the signal that ended it
  std::string out, err;
  long maxRssKiB = 0;
};

// tarn-cli with these arguments and no standard input; a run that takes more
// than a minute is killed and reported with status -1.
CliRun RunCli(const std::vector<std::string>& args, const ChildFaults& faults = {});

// The same in two halves, for runs that overlap or are interrupted.
class CliChild {
 public:
  CliChild(const std::vector<std::string>& args, const ChildFaults& faults = {});
  ~CliChild();
  CliChild(const CliChild&) = delete;
  CliChild& operator=(const CliChild&) = delete;
  pid_t pid() const { return m_pid; }
  CliRun Wait();

 private:
  TempDir m_capture;
  pid_t m_pid = -1;
};

using test::PathState;
using test::StateOf;
// Counts the openings of one file by any process (inotify), so that a test
// can tell whether a child got as far as its own code without reading what
// the loader or the run time print.
class OpeningsOf {
 public:
  explicit OpeningsOf(const std::string& path);
  ~OpeningsOf();
  OpeningsOf(const OpeningsOf&) = delete;
  OpeningsOf& operator=(const OpeningsOf&) = delete;
  bool watching() const { return m_fd >= 0; }
  // The openings since the last call (or since the watch began).
  int Take();

 private:
  int m_fd = -1;
};

// The names in a folder, sorted.
std::vector<std::string> NamesIn(const std::string& folder);

// A new-format image of length bytes with a module record in the rebuilt
// area and one in the kept area, so that the kept area is read twice.
Bytes TestImage(size_t length);

}  // namespace tarn::faults
