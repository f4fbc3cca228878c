// A small tmpfs mounted for one test body in a mount namespace of its own, so that tests can fill a
// disk or make it read-only without touching the machine's mounts. The body runs on a thread that
// has left the process's mount namespace (threads it starts inherit it); when the thread ends the
// namespace and the mount go with it. Where the system refuses (no privilege, no namespaces), the
// body does not run and the reason is returned, for the test to report itself skipped.
#pragma once

#include <errno.h>
#include <sched.h>
#include <sys/mount.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "test-support/temp-dir.h"

namespace tro_test {

class PrivateTmpfs {
 public:
  // Remounts the tmpfs read-only (true) or writable again; false when refused.
  bool setReadOnly(bool readOnly) const {
    unsigned long flags = MS_REMOUNT;
    if (readOnly) flags |= MS_RDONLY;
    return ::mount("tmpfs", path_.c_str(), "tmpfs", flags, options_.c_str()) == 0;
  }
  // Lays a read-only view over the whole tmpfs (true) or lifts it (false); false when refused. A
  // remount read-only is refused while a file stays open for writing there (a program's own log
  // file); the view is not: such a file keeps writing, every new open meets a read-only disk.
  bool setReadOnlyView(bool readOnly) const {
    if (!readOnly) return ::umount2(path_.c_str(), MNT_DETACH) == 0;
    if (::mount(path_.c_str(), path_.c_str(), nullptr, MS_BIND, nullptr) != 0) return false;
    return ::mount(nullptr, path_.c_str(), nullptr, MS_BIND | MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  }
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  friend std::optional<std::string> withPrivateTmpfs(std::size_t, const std::function<void(const PrivateTmpfs&)>&);
  std::string path_;
  std::string options_;
};

// Runs `body` with a fresh tmpfs of `bytes`; returns the reason when the mount could not be made.
inline std::optional<std::string> withPrivateTmpfs(std::size_t bytes, const std::function<void(const PrivateTmpfs&)>& body) {
  TempDir mountPoint;
  std::optional<std::string> refused;
  std::thread worker([&] {
    auto refuse = [&](const char* what) { refused = std::string(what) + ": " + std::strerror(errno); };
    if (::unshare(CLONE_NEWNS) != 0) return refuse("unshare(CLONE_NEWNS) refused");
    if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return refuse("making the mounts private refused");
    PrivateTmpfs fs;
    fs.path_ = mountPoint.path().string();
    fs.options_ = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", fs.path_.c_str(), "tmpfs", 0, fs.options_.c_str()) != 0) return refuse("mounting tmpfs refused");
    body(fs);
  });
  worker.join();
  return refused;
}

}  // namespace tro_test
