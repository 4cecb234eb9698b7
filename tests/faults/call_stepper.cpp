// Runs a program and stops it at the entry of each of its system calls, in
// every thread, to let a command look at the disk under it at that instant:
//
//   tarn-call-stepper DEVICE_STAT SEEN COMMAND -- PROGRAM [ARGUMENT...]
//
// DEVICE_STAT is a block device's statistics file (/sys/block/loopN/stat).
// COMMAND (run by /bin/sh, with TARN_CALL set to the number of the call, or
// to "end" once the program has ended) is run only where the device may
// hold something it has not shown: when the device's writes, discards and
// flushes, and those in flight, differ from what COMMAND last wrote to SEEN
// (their figures, as `tarn-call-stepper --figures DEVICE_STAT` prints them).
// A call where they do not differ finds the device as COMMAND last saw it.
//
// Prints "CALLS N LOOKS M" and exits with the program's status, or 1 when a
// COMMAND failed.
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The fields of a block device's stat file that change with what it holds:
// writes completed and their sectors, requests in flight, discards, flushes.
std::string Figures(const std::string& statFile) {
  std::ifstream in(statFile);
  std::vector<std::string> f;
  for (std::string word; in >> word;) f.push_back(word);
  if (f.size() < 17) return "?";
  return f[4] + " " + f[6] + " " + f[8] + " " + f[11] + " " + f[15];
}

std::string Contents(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

bool Look(const std::string& command, const std::string& call) {
  ::setenv("TARN_CALL", call.c_str(), 1);
  const int status = std::system(command.c_str());
  return status == 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--figures") {
    std::cout << Figures(argv[2]) << "\n";
    return 0;
  }
  if (argc < 6 || std::string(argv[4]) != "--") {
    std::cerr << "usage: tarn-call-stepper DEVICE_STAT SEEN COMMAND -- PROGRAM [ARGUMENT...]\n";
    return 2;
  }
  const std::string statFile = argv[1], seen = argv[2], command = argv[3];

  const pid_t child = ::fork();
  if (child == 0) {
    ::ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    ::raise(SIGSTOP);
    ::execvp(argv[5], argv + 5);
    std::perror(argv[5]);
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  ::ptrace(PTRACE_SETOPTIONS, child, nullptr,
           PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_EXITKILL);
  ::ptrace(PTRACE_SYSCALL, child, nullptr, nullptr);

  std::map<pid_t, bool> inCall;  // per thread: between entry and exit
  long calls = 0, looks = 0;
  bool failed = false;
  int exitStatus = 1;
  for (;;) {
    const pid_t pid = ::waitpid(-1, &status, __WALL);
    if (pid < 0) break;  // no thread left
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      if (pid == child) exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      inCall.erase(pid);
      continue;
    }
    int deliver = 0;
    const int sig = WSTOPSIG(status);
    if (sig == (SIGTRAP | 0x80)) {
      bool& in = inCall[pid];
      in = !in;
      if (in) {
        ++calls;
        if (Figures(statFile) != Contents(seen)) {
          ++looks;
          if (!Look(command, std::to_string(calls))) failed = true;
        }
      }
    } else if (sig != SIGTRAP && !(sig == SIGSTOP && status >> 16 == 0 && !inCall.count(pid))) {
      deliver = sig;  // the program's own signals reach it
    }
    ::ptrace(PTRACE_SYSCALL, pid, nullptr, reinterpret_cast<void*>(long(deliver)));
  }
  ++looks;
  if (!Look(command, "end")) failed = true;
  std::cout << "CALLS " << calls << " LOOKS " << looks << std::endl;
  return failed ? 1 : exitStatus;
}
