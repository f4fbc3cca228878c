#include "tro_axis_core_bridge/axis-core-bridge-shared-memory.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "tro_axis_core_bridge/axis-core-bridge.h"

namespace tro {

namespace {

constexpr off_t kSetupByte = 0;
constexpr off_t kAttachedByte = 1;

// An open-file-description lock of one byte; false when it is taken elsewhere (non-blocking form)
// or cannot be taken, errno telling which.
bool lockByte(int fd, off_t byte, short type, bool wait) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = byte;
  lock.l_len = 1;
  for (;;) {
    if (::fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &lock) == 0) return true;
    if (errno != EINTR) return false;
  }
}

class SetupFailure {
 public:
  SetupFailure(const std::string& name, const std::string& why)
      : text("failed to create AxisCoreBridgeSharedData for app_id " + name + ": " + why) {}
  std::string text;
};

std::string systemError(int code) { return std::strerror(code); }

}  // namespace

AxisCoreBridgeDataSharedMemory::AxisCoreBridgeDataSharedMemory(const std::string& name)
    : objectName_(!name.empty() && name[0] == '/' ? name : "/" + name) {
  try {
    bool created = false;
    for (;;) {
      fd_ = ::shm_open(objectName_.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
      if (fd_ >= 0) {
        created = true;
        break;
      }
      if (errno != EEXIST) throw SetupFailure(name, systemError(errno));
      fd_ = ::shm_open(objectName_.c_str(), O_RDWR | O_CLOEXEC, 0);
      if (fd_ >= 0) break;
      if (errno != ENOENT) throw SetupFailure(name, systemError(errno));  // removed in between: again
    }
    // The creation mask must not narrow what the other side of the axis needs.
    if (created && ::fchmod(fd_, 0644) != 0) throw SetupFailure(name, systemError(errno));
    struct stat st {};
    if (::fstat(fd_, &st) != 0) throw SetupFailure(name, systemError(errno));
    if (st.st_uid != ::geteuid())
      throw SetupFailure(name, "the object belongs to another user (uid " + std::to_string(st.st_uid) + ")");

    if (!lockByte(fd_, kSetupByte, F_WRLCK, true)) throw SetupFailure(name, systemError(errno));
    built_ = lockByte(fd_, kAttachedByte, F_WRLCK, false);
    if (built_) {
      // Alone: whatever an earlier run left (another size, a mutex held by a dead program,
      // garbage) is dropped.
      if (::ftruncate(fd_, 0) != 0 || ::ftruncate(fd_, sizeof(AxisCoreBridgeSharedData)) != 0)
        throw SetupFailure(name, systemError(errno));
    } else {
      if (::fstat(fd_, &st) != 0) throw SetupFailure(name, systemError(errno));
      if (st.st_size != static_cast<off_t>(sizeof(AxisCoreBridgeSharedData)))
        throw SetupFailure(name, "the object has " + std::to_string(st.st_size) + " bytes beside a running program");
    }
    void* mapped = ::mmap(nullptr, sizeof(AxisCoreBridgeSharedData), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (mapped == MAP_FAILED) throw SetupFailure(name, systemError(errno));
    data_ = static_cast<AxisCoreBridgeSharedData*>(mapped);
    if (built_) {
      pthread_mutexattr_t attributes;
      pthread_mutexattr_init(&attributes);
      pthread_mutexattr_setpshared(&attributes, PTHREAD_PROCESS_SHARED);
      pthread_mutexattr_setrobust(&attributes, PTHREAD_MUTEX_ROBUST);
      const int rc = pthread_mutex_init(&data_->lock, &attributes);
      pthread_mutexattr_destroy(&attributes);
      if (rc != 0) throw SetupFailure(name, systemError(rc));
    }
    // Attached: shared from now on (a write lock turns into a read lock in one step).
    if (!lockByte(fd_, kAttachedByte, F_RDLCK, false)) throw SetupFailure(name, systemError(errno));
    struct flock unlock {};
    unlock.l_type = F_UNLCK;
    unlock.l_whence = SEEK_SET;
    unlock.l_start = kSetupByte;
    unlock.l_len = 1;
    ::fcntl(fd_, F_OFD_SETLK, &unlock);
  } catch (const SetupFailure& failure) {
    if (data_) ::munmap(data_, sizeof(AxisCoreBridgeSharedData));
    if (fd_ >= 0) ::close(fd_);  // closing the description drops its locks
    data_ = nullptr;
    fd_ = -1;
    throw AxisCoreBridgeException(failure.text);
  }
}

AxisCoreBridgeDataSharedMemory::~AxisCoreBridgeDataSharedMemory() {
  if (data_) ::munmap(data_, sizeof(AxisCoreBridgeSharedData));
  if (fd_ >= 0) ::close(fd_);
}

}  // namespace tro
