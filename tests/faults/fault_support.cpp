/*
 * Starts tarn-cli in a forked child under the faults a ChildFaults asks for: resource limits,
 * dropped privileges, standard output and error on pipes nobody reads, and extra environment
 * variables. The child's standard output and error go to files in a temporary folder that Wait
 * reads back once the child ends. Wait polls for a minute and then kills the child. OpeningsOf
 * counts inotify open events on one file, so a test can tell whether the child reached its own
 * code.
 */
#include "tests/faults/fault_support.h"

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <iomanip>
#include <ostream>
#include <thread>

namespace tarn::faults {
namespace {

constexpr auto kChildTimeLimit = std::chrono::seconds(60);

std::string Slurp(const std::string& path) {
  const Bytes bytes = ReadBytes(path);
  return std::string(bytes.begin(), bytes.end());
}

// A copy of tarn-cli that the unprivileged user can run: the build folder
// may lie below one that only its owner may enter (a clone made in a
// `mktemp -d` folder, for one).
class CliForEveryone {
 public:
  CliForEveryone() {
    ::chmod(m_folder.path().c_str(), 0755);
    fs::copy_file(TARN_CLI, m_path);
    fs::permissions(m_path, fs::perms(0755));
  }
  const char* path() const { return m_path.c_str(); }

 private:
  TempDir m_folder;
  std::string m_path = m_folder / "tarn-cli";
};

const char* CliFor(const ChildFaults& faults) {
  if (!faults.dropPrivileges || ::geteuid() != 0) return TARN_CLI;
  // Static, so the copy is made once per test process and stays until it exits.
  static const CliForEveryone copy;
  return copy.path();
}

// Runs in the child between fork and exec: only calls that are safe there.
[[noreturn]] void BecomeCli(const char* cli, char* const* argv, const ChildFaults& faults, const char* out,
                            const char* err) {
  const int in = ::open("/dev/null", O_RDONLY);
  int o = ::open(out, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int e = ::open(err, O_WRONLY | O_CREAT | O_TRUNC, 0600);
  int unread[2];
  if (faults.outputsClosed) {
    // The read end is closed at once, so every write to standard output or error fails with a
    // broken pipe.
    if (::pipe(unread) != 0) ::_exit(kSetupFailed);
    ::close(unread[0]);
    o = e = unread[1];
  }
  if (in < 0 || o < 0 || e < 0 || ::dup2(in, 0) < 0 || ::dup2(o, 1) < 0 || ::dup2(e, 2) < 0)
    ::_exit(kSetupFailed);
  const rlimit fsize{faults.fileSizeLimit, faults.fileSizeLimit};
  const rlimit as{faults.addressSpaceLimit, faults.addressSpaceLimit};
  if (::setrlimit(RLIMIT_FSIZE, &fsize) != 0 || ::setrlimit(RLIMIT_AS, &as) != 0) ::_exit(kSetupFailed);
  // Groups and group go before the user: once setuid drops root, the process may no longer change
  // them.
  if (faults.dropPrivileges && ::geteuid() == 0 &&
      (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
    ::_exit(kSetupFailed);
  ::execv(cli, argv);
  ::_exit(126);
}

}  // namespace

CliChild::CliChild(const std::vector<std::string>& args, const ChildFaults& faults) {
  const std::string out = m_capture / "stdout", err = m_capture / "stderr";
  // Set up before fork: under a memory limit the child can allocate nothing.
  std::vector<char*> argv{const_cast<char*>(TARN_CLI)};
  // argv points into args and stays valid through the fork. argv[0] stays TARN_CLI even when cli
  // is the copy.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const char* cli = CliFor(faults);
  // Set in the parent so the child inherits them, and removed again after the fork.
  for (const auto& [name, value] : faults.environment) ::setenv(name.c_str(), value.c_str(), 1);
  m_pid = ::fork();
  if (m_pid == 0) BecomeCli(cli, argv.data(), faults, out.c_str(), err.c_str());
  for (const auto& [name, value] : faults.environment) ::unsetenv(name.c_str());
}

CliChild::~CliChild() {
  if (m_pid <= 0) return;
  ::kill(m_pid, SIGKILL);
  ::waitpid(m_pid, nullptr, 0);
}

CliRun CliChild::Wait() {
  // m_pid is also -1 after an earlier Wait, so a second Wait reports the same thing.
  if (m_pid < 0) return {-1, "", "fork failed"};
  const std::string out = m_capture / "stdout", err = m_capture / "stderr";
  const pid_t pid = m_pid;
  // Cleared before reaping so the destructor never kills or waits for this pid again.
  m_pid = -1;
  int status = 0;
  rusage usage{};
  const auto deadline = std::chrono::steady_clock::now() + kChildTimeLimit;
  // wait4 returns 0 while the child runs, and its pid (or -1) once it is done. It is polled every
  // 2 ms.
  while (::wait4(pid, &status, WNOHANG, &usage) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      ::waitpid(pid, &status, 0);
      return {-1, Slurp(out), Slurp(err) + "\n(killed: still running after a minute)"};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // A child ended by SIGKILL (9) reports 137, as a shell would.
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // On Linux ru_maxrss is the child's peak resident size in KiB.
  return {code, Slurp(out), Slurp(err), usage.ru_maxrss};
}

CliRun RunCli(const std::vector<std::string>& args, const ChildFaults& faults) {
  return CliChild(args, faults).Wait();
}

OpeningsOf::OpeningsOf(const std::string& path) {
  m_fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  // If the watch fails, m_fd stays -1: watching() is false and Take returns 0.
  if (m_fd >= 0 && ::inotify_add_watch(m_fd, path.c_str(), IN_OPEN) < 0) {
    ::close(m_fd);
    m_fd = -1;
  }
}

OpeningsOf::~OpeningsOf() {
  if (m_fd >= 0) ::close(m_fd);
}

int OpeningsOf::Take() {
  // An opening queues its event before open() returns, so once the child has
  // been waited for, every one of its openings is here.
  int openings = 0;
  alignas(inotify_event) char buffer[4096];
  for (;;) {
    // The descriptor is non-blocking, so an empty queue makes read fail, and the count so far is
    // returned.
    const ssize_t n = m_fd >= 0 ? ::read(m_fd, buffer, sizeof buffer) : -1;
    if (n <= 0) return openings;
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      if (event->mask & IN_OPEN) ++openings;
      // Each event is a fixed header followed by len bytes of file name.
      at += ssize_t(sizeof(inotify_event) + event->len);
    }
  }
}

std::vector<std::string> NamesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

Bytes TestImage(size_t length) {
  RomBuilder image(length, 0x5A);
  image.Record(0x1000, Signature::Img, 0x800);
  image.Record(kRebuiltAreaEnd + 0x40, Signature::Img, 0x400);
  return image.bytes();
}

}  // namespace tarn::faults
