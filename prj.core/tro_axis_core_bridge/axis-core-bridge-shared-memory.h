// The shared record of the axis core bridge and the holder of its mapping.
//
// The record (72 bytes, x86-64 byte order): a process-shared robust mutex (0..39), then per side
// a stamp (signed 64-bit microseconds of local wall-clock time in which 1970-01-01 00:00 is
// 210866803200000000; 0x7FFFFFFFFFFFFFFE is not-a-date-time) and five flags (loop, shield, cor,
// link, pass): left at 40..52, right at 56..68; the padding is never written.
//
// Set-up is serialised with open-file-description locks on the object: byte 0 is held
// exclusively while a program sets up, byte 1 is held shared by every attached program. The
// program that finds byte 1 free is alone: it sizes the object, zeroes it and initialises the
// mutex; every other program only maps it, after that, so none maps an object that is not yet
// sized (SIGBUS), and nobody ever unlocks a mutex it does not hold. An object owned by another
// user is refused: anyone able to write it could feed sensor states.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace tro {

struct AxisCoreBridgeSideData {
  int64_t stamp;
  bool loop;
  bool shield;
  bool cor;
  bool link;
  bool pass;
};

struct AxisCoreBridgeSharedData {
  pthread_mutex_t lock;
  AxisCoreBridgeSideData left;
  AxisCoreBridgeSideData right;
};

static_assert(sizeof(pthread_mutex_t) == 40);
static_assert(sizeof(AxisCoreBridgeSharedData) == 72);
static_assert(offsetof(AxisCoreBridgeSharedData, left) == 40 && offsetof(AxisCoreBridgeSharedData, right) == 56);
static_assert(offsetof(AxisCoreBridgeSideData, loop) == 8 && offsetof(AxisCoreBridgeSideData, pass) == 12);

inline constexpr int64_t kStampOfUnixEpoch = 210866803200000000;
inline constexpr int64_t kStampNotADateTime = 0x7FFFFFFFFFFFFFFE;

class AxisCoreBridgeDataSharedMemory {
 public:
  // Opens or creates "/" + name (a name that starts with "/" is used as it is). Throws
  // AxisCoreBridgeException when the object cannot be opened, sized or mapped, belongs to another
  // user, or is of another size beside a running program.
  explicit AxisCoreBridgeDataSharedMemory(const std::string& name);
  virtual ~AxisCoreBridgeDataSharedMemory();
  AxisCoreBridgeDataSharedMemory(const AxisCoreBridgeDataSharedMemory&) = delete;
  AxisCoreBridgeDataSharedMemory& operator=(const AxisCoreBridgeDataSharedMemory&) = delete;

  AxisCoreBridgeSharedData* getMyData() const { return data_; }
  const std::string& objectName() const { return objectName_; }
  // Whether this program found itself alone and built the record afresh.
  bool builtRecord() const { return built_; }

 private:
  std::string objectName_;
  int fd_ = -1;
  AxisCoreBridgeSharedData* data_ = nullptr;
  bool built_ = false;
};

}  // namespace tro
