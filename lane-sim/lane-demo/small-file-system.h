// The disk-full fault's disk: a small file system on a core's output folder.
#pragma once

#include "lane-sim/lane-demo/live-children.h"

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lane_demo {

// A small file system (tmpfs) mounted on a core's output folder for the run and filled up on
// request, so that the core meets a full disk mid-run. When the run is over its files (but the
// filler) go back into the folder on the disk, so that the run's logs stay where they belong.
class SmallFileSystem {
 public:
  SmallFileSystem(std::filesystem::path dir, const std::string& size) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
    const std::string options = "size=" + size;
    if (::mount("tmpfs", dir_.c_str(), "tmpfs", 0, options.c_str()) != 0)
      throw std::runtime_error("the fault disk-full cannot run: mounting a " + size + " file system on " + dir_.string() +
                               " failed: " + std::strerror(errno));
    LiveChildren::setMount(dir_.string());
  }
  ~SmallFileSystem() { release(); }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  // Fills what is left with one file; the bytes it took.
  long long fill() {
    const int fd = ::open((dir_ / "filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return 0;
    const std::vector<char> block(1 << 16, 0);
    long long written = 0;
    for (ssize_t n = 0; (n = ::write(fd, block.data(), block.size())) > 0;) written += n;
    ::close(fd);
    return written;
  }

  void release() {
    if (!mounted_) return;
    mounted_ = false;
    std::error_code error;
    const std::filesystem::path kept = dir_.string() + ".kept";
    std::filesystem::remove(dir_ / "filler", error);
    std::filesystem::copy(dir_, kept, std::filesystem::copy_options::recursive, error);
    ::umount2(dir_.c_str(), MNT_DETACH);
    LiveChildren::setMount("");
    std::filesystem::remove_all(dir_, error);
    std::filesystem::rename(kept, dir_, error);
  }

 private:
  std::filesystem::path dir_;
  bool mounted_ = true;
};

}  // namespace lane_demo
