// A file system of a given kind for one test: made in a file, mounted on a
// loop device of its own, and unmounted and detached again whatever the test
// does. It needs root, a free loop device and the kind's mkfs; where one is
// missing, Unavailable() says what, for the test to skip with. The extents of
// a file show whether it shares blocks with another.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "tests/image/test_files.h"

namespace tarn::test {

// A kind of file system a test runs on, and whether it shares blocks
// between files.
struct FileSystemKind {
  const char* type;
  bool shares;
};
inline void PrintTo(const FileSystemKind& f, std::ostream* os) { *os << f.type; }
inline auto EveryFileSystemKind() {
  return testing::Values(FileSystemKind{"btrfs", true}, FileSystemKind{"xfs", true},
                         FileSystemKind{"ext4", false});
}
inline std::string NameOfKind(const testing::TestParamInfo<FileSystemKind>& p) { return p.param.type; }

class LoopMount {
 public:
  explicit LoopMount(const std::string& type) {
    if (::geteuid() != 0) {
      m_unavailable = "mounting a " + type + " file system needs root";
      return;
    }
    const std::string image = m_dir / "fs.img";
    m_folder = m_dir / "mnt";
    fs::create_directories(m_folder);
    // Sparse, and large enough for every kind's smallest file system.
    const int file = ::open(image.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    const bool sized = file >= 0 && ::ftruncate(file, 512 << 20) == 0;
    if (file >= 0) ::close(file);
    if (!sized) {
      m_unavailable = "cannot make a file for the file system";
      return;
    }
    const std::string force = type == "ext4" ? " -F" : " -f";
    if (Shell("mkfs." + type + " -q" + force + " " + Quoted(image) + " >/dev/null 2>&1") != 0) {
      m_unavailable = "mkfs." + type + " is missing or failed";
      return;
    }
    m_device = ShellOutput("losetup --find --show " + Quoted(image) + " 2>/dev/null");
    if (m_device.empty()) {
      m_unavailable = "no free loop device";
      return;
    }
    if (Shell("mount -t " + type + " " + m_device + " " + Quoted(m_folder) + " >/dev/null 2>&1") != 0) {
      m_unavailable = "cannot mount " + type + " from " + m_device;
      return;
    }
    m_mounted = true;
  }
  ~LoopMount() {
    if (m_mounted && Shell("umount " + Quoted(m_folder) + " 2>/dev/null") != 0)
      Shell("umount -l " + Quoted(m_folder));
    if (!m_device.empty()) Shell("losetup -d " + m_device);
  }
  LoopMount(const LoopMount&) = delete;
  LoopMount& operator=(const LoopMount&) = delete;

  // Empty once mounted; otherwise why there is no file system.
  const std::string& Unavailable() const { return m_unavailable; }
  std::string operator/(const std::string& name) const { return m_folder + "/" + name; }

 private:
  static std::string Quoted(const std::string& s) {
    std::string q = "'";
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  }
  static int Shell(const std::string& command) { return std::system(command.c_str()); }
  static std::string ShellOutput(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
      char buffer[256];
      while (std::fgets(buffer, sizeof buffer, p)) out += buffer;
      if (::pclose(p) != 0) out.clear();
    }
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }

  TempDir m_dir;  // removed after the file system is gone
  std::string m_folder, m_device, m_unavailable;
  bool m_mounted = false;
};

// How many bytes of [from, to) of path lie in extents that the file system
// marks shared with another file, and how many in extents at all.
struct SharedBytes {
  uint64_t shared = 0, mapped = 0;
};

inline SharedBytes SharedIn(const std::string& path, uint64_t from, uint64_t to) {
  SharedBytes counted;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return counted;
  constexpr unsigned kBatch = 64;
  std::vector<uint8_t> space(sizeof(fiemap) + kBatch * sizeof(fiemap_extent));
  for (uint64_t at = from; at < to;) {
    std::fill(space.begin(), space.end(), 0);
    auto* map = reinterpret_cast<fiemap*>(space.data());
    map->fm_start = at;
    map->fm_length = to - at;
    map->fm_flags = FIEMAP_FLAG_SYNC;
    map->fm_extent_count = kBatch;
    if (::ioctl(fd, FS_IOC_FIEMAP, map) != 0 || map->fm_mapped_extents == 0) break;
    bool last = false;
    for (unsigned i = 0; i < map->fm_mapped_extents; ++i) {
      const fiemap_extent& e = map->fm_extents[i];
      const uint64_t start = std::max<uint64_t>(e.fe_logical, from);
      const uint64_t end = std::min<uint64_t>(e.fe_logical + e.fe_length, to);
      if (end > start) {
        counted.mapped += end - start;
        if (e.fe_flags & FIEMAP_EXTENT_SHARED) counted.shared += end - start;
      }
      at = e.fe_logical + e.fe_length;
      last = last || (e.fe_flags & FIEMAP_EXTENT_LAST);
    }
    if (last) break;
  }
  ::close(fd);
  return counted;
}

}  // namespace tarn::test
