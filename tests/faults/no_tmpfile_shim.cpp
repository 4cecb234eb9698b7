// Preloaded into tarn-cli by the fault tests: a file system without unnamed
// files (O_TMPFILE), as some network and older file systems are, so that the
// run falls back to a temporary name.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstdarg>

namespace {

using OpenFn = int (*)(const char*, int, ...);

int Refuse() {
  errno = EOPNOTSUPP;
  return -1;
}

mode_t ModeOf(int flags, va_list args) {
  return (flags & O_CREAT) || (flags & O_TMPFILE) == O_TMPFILE ? mode_t(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  static const auto next = reinterpret_cast<OpenFn>(::dlsym(RTLD_NEXT, "open"));
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  if ((flags & O_TMPFILE) == O_TMPFILE) return Refuse();
  return next(path, flags, mode);
}

extern "C" int open64(const char* path, int flags, ...) {
  static const auto next = reinterpret_cast<OpenFn>(::dlsym(RTLD_NEXT, "open64"));
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  if ((flags & O_TMPFILE) == O_TMPFILE) return Refuse();
  return next(path, flags, mode);
}
