// Bytes as one pass of the wheel integrator: a header (search method, recovery of rejected wheels,
// frame width, pass interval), then wheel packs of any coordinates, sizes, scores, types, flags and
// frame numbers through pushWheels, and getResult at the end; an optional second pass without a
// reset in between, as wheels accumulate across passes then. Any answer is allowed; a crash, a
// sanitizer report or a stuck call is a fault.
//
// The frame is at most 1024 columns wide, the searched band lies in a frame of at most 1024 rows,
// and a pass is at most 3000 frames long: the camera and the detectors' configuration fix the first
// two, and the third is the setting that bounds the x-t image's size (its default admits
// 60000-frame passes, whose images are a question of memory, not of the code under test).
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "mxlog/mxlog.h"
#include "property-tree/mxprops.h"
#include "qelvpsubsystems/wheel-integrator.h"
#include "wheel-integrator/wheel-tracks.h"
#include "subsystem-framework/object-registry.h"
#include "subsystem-framework/subsystem-services.h"
#include "test-support/recording-output.h"

namespace {

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  bool empty() const { return used_ >= size_; }
  template <typename T>
  T take() {
    T value{};
    const std::size_t n = std::min(sizeof(T), size_ - std::min(used_, size_));
    std::memcpy(&value, data_ + used_, n);
    used_ += sizeof(T);
    return value;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t used_ = 0;
};

// A call of the integrator may take at most a second of processor time. Processor time, not wall
// time: on a loaded machine the process waits for a core, and the sanitizer's allocator recycles
// its quarantine in whichever free comes next, neither of them the integrator's doing.
// libFuzzer's own -timeout catches a call that never returns.
constexpr std::int64_t kCallLimitNs = 1'000'000'000;

std::int64_t processCpuNs() {
  timespec now{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return std::int64_t{now.tv_sec} * 1'000'000'000 + now.tv_nsec;
}

template <typename Call>
void withinLimit(Call&& call) {
  const std::int64_t start = processCpuNs();
  call();
  if (processCpuNs() - start > kCallLimitNs) __builtin_trap();
}

const char* const kMethods[] = {"auto", "auto-new", "corr", "conncomp", "fht-feedback"};

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  mxlog::setConsoleLogEnabled(false);
  // The program reserves the integrator's memory once, when it learns the frame's size. Doing it
  // here for the widest frame gives every input's setFrameGeometry blocks already mapped, so an
  // input's time is its own work, not the first touch of tens of megabytes.
  if (tro::wi::reserveIntegrationMemory(1024, tro::wi::ImagePreparationParams{}) != 0) __builtin_trap();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Bytes in(data, size);
  const std::uint8_t options = in.take<std::uint8_t>();

  mxprops::PTree tree;
  const mxprops::PTree::Ref root = tree.root("fuzz");
  root.set("config.wheel-integrator.composite.method", std::string(kMethods[(options & 7) % 5]));
  root.set("config.wheel-integrator.recover_rejected", (options & 8) != 0);
  root.set("config.wheel-integrator.xyfilter.enabled", (options & 16) != 0);
  root.set("config.wheel-integrator.max_pass_length", 3000);
  root.set("config.wheel-integrator.max_wheel_buffer_size", 20000);
  const tbf::PSubsystemServices services =
      std::make_shared<tbf::SubsystemServicesProvider>("", root.getSubtree("config"), root.getSubtree("config"),
                                                       root.getSubtree("data"), root.getSubtree("data"),
                                                       std::make_shared<tbf::ObjectRegistry>())
          ->getForSubId("wheel-integrator", "wheel-integrator");
  if ((options & 32) != 0) services->registerObject("output-director", std::make_shared<tro_test::RecordingOutput>());
  tro::wi::WheelIntegrator integrator;
  if (integrator.init(services) != 0) __builtin_trap();

  std::vector<std::uint8_t> pixels(1024);
  DizImg frame{};
  const int width = 1 + in.take<std::uint16_t>() % 1024;
  WrapSolidBufferWithDizImage(&frame, pixels.data(), width, 1, 1, TYP_UINT8);
  withinLimit([&] { integrator.setFrameGeometry(&frame); });

  for (int pass = 0; pass < 2 && !in.empty(); ++pass) {
    const std::int32_t frameIn = in.take<std::int32_t>();
    const std::int32_t frameOut = in.take<std::int32_t>();
    // Pack headers: frame number, wheel count; then 21 bytes per wheel. A zero count byte with
    // its top bit set ends the pass.
    for (;;) {
      if (in.empty()) break;
      const std::int32_t frameNo = in.take<std::int32_t>();
      const std::uint8_t count = in.take<std::uint8_t>();
      if (count == 0x80) break;
      auto pack = std::make_shared<tro::WheelPack>();
      if ((count & 0x40) == 0) {
        // The searched band is the detectors' configured part of the frame, not outside input.
        const int x = in.take<std::uint16_t>() % width, y = in.take<std::uint16_t>() % 1024;
        const int w = in.take<std::uint16_t>() % (width - x + 1), h = in.take<std::uint16_t>() % 1025;
        pack->detectionInfo = tro::WheelDetectionInfo{{x, y, w, h}, in.take<std::int16_t>()};
      }
      for (int i = 0; i < (count & 0x3f) && !in.empty(); ++i) {
        tro::Wheel wheel;
        wheel.x = in.take<std::int32_t>();
        wheel.y = in.take<std::int32_t>();
        wheel.size = in.take<std::int32_t>();
        wheel.score = in.take<float>();
        const std::uint8_t kind = in.take<std::uint8_t>();
        wheel.type = kind & 15;
        wheel.rejected = (kind & 16) != 0;
        pack->wheels.push_back(wheel);
      }
      withinLimit([&] { integrator.pushWheels(pack, frameNo); });
    }
    withinLimit([&] { integrator.setPassInterval(frameIn, frameOut); });
    tro::wi::WheelIntegratorResult result;
    withinLimit([&] { integrator.getResult(result); });
    const std::int32_t column = in.take<std::int32_t>();
    withinLimit([&] { integrator.findFirstWheelFrameWithX(column); });
  }
  return 0;
}
