#include "classlib/standard_streams.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>

#include <cstdint>

bool OpenClosedStandardStreams() {
  // A program without a console (Tarn.exe), or one started without standard
  // handles, may find the C runtime's descriptors 0-2 attached to nothing.
  for (int fd = 0; fd <= 2; ++fd) {
    // -1: no handle; -2: the runtime's mark for a stream without a console.
    const intptr_t handle = _get_osfhandle(fd);
    if (handle != -1 && handle != -2) continue;
    const int opened = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
    if (opened < 0) return false;
    if (opened != fd) {
      const bool moved = _dup2(opened, fd) == 0;
      _close(opened);
      if (!moved) return false;
    }
  }
  return true;
}

#else
#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

bool OpenClosedStandardStreams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is the one closed, as the lower ones are open.
    const int opened = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened == fd) continue;
    if (opened >= 0) close(opened);
    return false;
  }
  return true;
}
#endif
