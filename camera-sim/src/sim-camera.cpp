/*
 * Stands in for a camera behind an SDK-style call interface: clients open it, allocate and select
 * image memory, start capture, enable the frame event and then wait for frames. No thread runs
 * here; a frame is drawn inside waitEvent, where the source fills the reflectance image and the
 * brightness model turns that into pixels in the selected memory. All changing data sits in one
 * State behind one mutex, and a short-lived Engine carries the clock, fault and frame logic over
 * it. Most calls pass through guarded, which locks, checks the handle, applies configured refusals
 * and records the answer. Setting calls write the held settings, which reach the pictures some
 * frames later through a queue. Camera time is either scaled real time or, in lock-step, a counter
 * that waitEvent moves forward.
 */
#include "camera-sim/sim-camera.h"

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string_view>
#include <thread>

#include "camera-sim/src/brightness.h"
#include "mxlog/mxlog.h"

namespace camera_sim {

namespace {

using Clock = std::chrono::steady_clock;
// Serves as both the row pitch unit and the address alignment. std::aligned_alloc wants a size
// that is a multiple of the alignment, and a pitch rounded to the same number gives that for any
// height.
constexpr int kPitchAlignment = 64;
// Bounds both sides of an allocation, so rounding the width up cannot overflow an int and the
// largest block is 16384 * 16384 bytes.
constexpr int kMaxSide = 16384;
// setFrameRate clamps a request into this range, while a parameter file with a rate outside it is
// refused as a whole.
constexpr double kMinFps = 1.0;
constexpr double kMaxFps = 200.0;
// Bounds a held exit in wall time, so a test that never calls releaseExit still gets its answer.
constexpr auto kExitHoldLimit = std::chrono::minutes(1);
// The first line of a saved parameter file; loading compares it exactly, so a changed text makes
// earlier files unreadable.
constexpr const char* kParameterHeader = "camera-sim parameters 1";
constexpr const char* kLogger = "camera-sim";

// Pixels come from std::aligned_alloc, which has to be paired with std::free and not with delete.
struct FreeAligned {
  void operator()(uint8_t* pixels) const { std::free(pixels); }
};

// One client allocation. pitch is the byte distance between rows and is at least width; the block
// is freed when its entry leaves State::memories.
struct Memory {
  std::unique_ptr<uint8_t, FreeAligned> pixels;
  int width = 0;
  int height = 0;
  int pitch = 0;
};

// The attribute makes the compiler check the arguments against the pattern. Text longer than 511
// characters is cut, still terminated.
std::string format(const char* pattern, ...) __attribute__((format(printf, 1, 2)));
std::string format(const char* pattern, ...) {
  char text[512];
  va_list arguments;
  va_start(arguments, pattern);
  std::vsnprintf(text, sizeof text, pattern, arguments);
  va_end(arguments);
  return text;
}

// Rounds to the nearest nanosecond instead of cutting: a period of 1000 / 30 ms becomes 33333333
// ns.
int64_t msToNs(double ms) { return static_cast<int64_t>(std::llround(ms * 1e6)); }

}  // namespace

// Everything that changes during a camera's life, guarded by mutex. The members ending in Ns are
// camera time counted from the camera's construction, not wall time.
struct SimCamera::State {
  mutable std::mutex mutex;
  // One condition serves waits for frames, frame releases and exit releases, so a wakeup may be
  // meant for someone else and each waiter has to look at the state again.
  std::condition_variable changed;

  // Stays null when the configuration brings its own source; takeFrame then draws from that one.
  std::unique_ptr<FrameSource> source;
  // Scratch picture that each drawn frame overwrites, before light, exposure and noise are applied
  // on the way to the client's memory.
  DizImg reflectance{};
  std::vector<float> noise;

  // Separate from dead: replugging sets present again, but a handle that was open during the
  // unplug goes on being refused.
  bool present = true;
  bool open = false;
  bool dead = false;  // unplugged while open: the handle stays dead until is_ExitCamera
  // Goes into the upper 24 bits of the handle, so a handle kept from an earlier open no longer
  // matches after a reopen.
  uint32_t generation = 0;
  UeyeHandle handle = 0;
  std::map<int, Memory> memories;
  // Starts at 1 because a selectedMemory of 0 means none. It is not reset on exit, so an id from
  // an earlier open does not name a new block.
  int nextMemoryId = 1;
  int selectedMemory = 0;

  // What the client has set and reads back. The pictures use effective instead, which follows
  // through pending.
  CameraSettings held;
  // The exposure before it is limited to the frame period; kept so that a slower frame rate can
  // bring the longer exposure back.
  double exposureAsked = 10.0;
  FrameExposure effective;
  std::deque<std::pair<uint64_t, FrameExposure>> pending;  // (first frame it shows on, settings)
  double light = 1.0;
  bool capturing = false;
  bool eventEnabled = false;

  Clock::time_point origin = Clock::now();
  // The lock-step clock. It moves only in waitEvent, so calls made between two waits take no
  // camera time.
  int64_t lockNowNs = 0;
  // 0 until the first frame is taken, as numbering starts at 1. Neither a new capture nor a reopen
  // resets the numbers.
  uint64_t lastFrameNo = 0;
  int64_t lastDueNs = 0;
  uint64_t nextFrameNo = 1;
  int64_t nextDueNs = 0;

  double aperture = 1.0;
  // The camera time up to which aperture has been worked out.
  int64_t irisUpdatedNs = 0;

  // Runs parallel to the configured unplugs, as stallDone does to the stalls; a set entry keeps a
  // fault from striking twice.
  std::vector<bool> unplugDone;
  std::vector<bool> stallDone;
  std::optional<int64_t> replugAtNs;
  std::vector<int> refusalsLeft;
  bool exitReleased = false;
  // Frame releases not yet used up. takeFrame subtracts releasesPerFrame and releaseFrame adds, so
  // releases given early are kept.
  int64_t credits = 0;

  // In ascending frame number, which the binary search in frameRecord relies on; the oldest
  // records go once kFrameRecords is exceeded.
  std::deque<FrameRecord> frames;
  std::deque<CallRecord> calls;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> callLog{nullptr, std::fclose};
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> frameLog{nullptr, std::fclose};
  std::chrono::nanoseconds drawTime{0};
  FrameCounts counts;
  bool decoderBehind = false;  // the last frame was dropped for it: its run is logged already
};

namespace {

// The argument text and answer of one call, recorded when the call answers.
struct CallScope {
  // A reference into State, so the scope may answer only while the camera mutex is held.
  std::deque<CallRecord>& log;
  std::FILE* file;
  const char* call;
  std::string arguments;
  // Call it once per scope: the argument text is moved into the record. The file line is written
  // first because it still needs that text.
  int answer(int code) {
    if (file != nullptr) {
      std::fprintf(file, "%s(%s) = %d\n", call, arguments.c_str(), code);
      // Flushed per call, so a reader of the file sees the line even if the program dies right
      // after.
      std::fflush(file);
    }
    log.push_back(CallRecord{call, std::move(arguments), code});
    if (log.size() > SimCamera::kCallLogSize) log.pop_front();
    return code;
  }
};

}  // namespace

SimCamera::SimCamera(CameraConfig config) : config_(std::move(config)), state_(std::make_unique<State>()) {
  State& s = *state_;
  s.source = config_.customSource ? nullptr : makeSource(config_);
  std::string frameLog = config_.frameLog;
  // The configuration wins over the environment. An empty variable leaves the name empty, and no
  // frame log is opened.
  if (const char* path = std::getenv(kFrameLogEnvironmentVariable); frameLog.empty() && path != nullptr)
    frameLog = path;
  if (!frameLog.empty()) {
    // A run whose frame log is missing cannot be measured afterwards: better no camera. Opened
    // before the image is allocated, which the destructor of a camera never made would not free.
    s.frameLog.reset(std::fopen(frameLog.c_str(), "a"));
    if (!s.frameLog) throw std::invalid_argument("frame log " + frameLog + " cannot be written");
    // Whole lines as frames are taken: a reader follows the run, and a killed program loses none.
    std::setvbuf(s.frameLog.get(), nullptr, _IOLBF, 0);
  }
  if (NewDizImagePrototype(&s.reflectance, config_.width, config_.height, 1, TYP_UINT8) != NO_ERRORS)
    throw std::bad_alloc();
  s.noise = noiseTable(config_.model.noiseSigma, config_.model.noiseSeed);
  s.light = config_.model.light;
  // updateIris keeps the aperture between 0 and 1, so the starting value has to lie there too.
  s.aperture = std::clamp(config_.iris.aperture, 0.0, 1.0);
  s.unplugDone.assign(config_.faults.unplugs.size(), false);
  s.stallDone.assign(config_.faults.stalls.size(), false);
  for (const Refusal& refusal : config_.faults.refusals) s.refusalsLeft.push_back(refusal.times);
  // Pays for the first frame: with 2 releases per frame the credits go 2, then 0 once it is taken,
  // and the second frame needs two new releases.
  s.credits = config_.clock.releasesPerFrame;
  s.held.fps = config_.fps;
  // Programs run by tests leave their calls where the test can read them.
  if (const char* path = std::getenv(kCallLogEnvironmentVariable); path != nullptr && *path != '\0')
    s.callLog.reset(std::fopen(path, "a"));
}

// The image is held by plain value and has to be released by hand; the other members clean up
// after themselves.
SimCamera::~SimCamera() { FreeDizImage(&state_->reflectance); }

// ---------------------------------------------------------------------------------------------
// Clock, faults and frames. Every helper below runs with the camera mutex held.

namespace {

// What Engine::next found: a frame or an unplug with its camera time, which may still lie ahead,
// or None when no frame can come in the present state.
struct Candidate {
  enum Kind { None, Frame, Unplug } kind = None;
  int64_t atNs = 0;
};

}  // namespace

namespace detail {

// Holds references only, so it is cheap to build for each call but must not outlive the lock under
// which it was made.
struct Engine {
  const CameraConfig& config;
  SimCamera::State& s;

  bool lockStep() const { return config.clock.mode == ClockMode::LockStep; }
  // Real time is scaled: with speed 2, one second since origin reads as 2000000000 ns.
  int64_t now() const {
    if (lockStep()) return s.lockNowNs;
    return static_cast<int64_t>(std::chrono::duration<double, std::nano>(Clock::now() - s.origin).count() *
                                config.clock.speed);
  }
  // The inverse of now() for real time: with speed 2, camera time 2000000000 is one second after
  // origin. Lock-step time has no such counterpart on the steady clock.
  Clock::time_point steadyOf(int64_t ns) const {
    return s.origin + std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(ns) / config.clock.speed));
  }
  // Uses the held frame rate, not a queued one, so a new rate counts for the next due time that is
  // worked out.
  int64_t periodNs() const { return msToNs(1000.0 / s.held.fps); }

  // Works out the aperture lazily, assuming the PWM settings have not changed since the last
  // update. Whoever changes them must first bring the iris up to the present, or the new duty
  // would be applied to past time as well.
  void updateIris(int64_t t) {
    // A frame's due time can lie before a moment already accounted for, for instance by
    // aperture(); the iris does not run backwards.
    if (t <= s.irisUpdatedNs) return;
    const double seconds = static_cast<double>(t - s.irisUpdatedNs) * 1e-9;
    // Moved on even without PWM, so that time spent in another mode does not move the iris in one
    // jump when PWM comes back.
    s.irisUpdatedNs = t;
    if (!s.held.pwmMode) return;
    // A high duty closes and a low one opens. With openThreshold 0.5 and irisSpeed 2, duty 0.3
    // gives control 0.7, and the iris opens by 2 * 0.2 = 0.4 per second. Between the two
    // thresholds it stands still.
    const double control = 1.0 - s.held.pwmDuty;
    if (control > config.iris.openThreshold)
      s.aperture += config.iris.irisSpeed * (control - config.iris.openThreshold) * seconds;
    else if (control < config.iris.closeThreshold)
      s.aperture -= config.iris.irisSpeed * (config.iris.closeThreshold - control) * seconds;
    s.aperture = std::clamp(s.aperture, 0.0, 1.0);
  }

  // The settings in s.held reach the frames latencyFrames after the next frame.
  void heldChanged() {
    FrameExposure next = s.effective;
    if (!s.pending.empty()) next = s.pending.back().second;
    next.exposureMs = s.held.exposureMs;
    next.gain = s.held.gain;
    next.gainBoost = s.held.gainBoost;
    next.gamma = s.held.gamma;
    // With frame 12 next and a latency of 2, the settings show from frame 14 on. A negative
    // latency counts as 0. Frame numbers do not go back, so the queue stays sorted and takeFrame
    // can work from its front.
    s.pending.emplace_back(s.nextFrameNo + static_cast<uint64_t>(std::max(config.model.latencyFrames, 0)), next);
  }

  // An exposure cannot outlast the frame period: 30 ms asked at 50 fps becomes 20 ms. std::clamp
  // needs minExposureMs to be no greater than that period, which is 5 ms at 200 fps.
  double holdExposure(double asked) const { return std::clamp(asked, config.model.minExposureMs, 1000.0 / s.held.fps); }

  // Stops delivery but leaves the handle and the image memories in place: the client may still
  // hold pointers into them until it exits.
  void doUnplug() {
    s.present = false;
    if (s.open) s.dead = true;
    s.capturing = false;
    s.eventEnabled = false;
    s.changed.notify_all();
  }
  // Also cancels a scheduled replug, so a manual one is not repeated later. dead stays set; the
  // client has to exit and open again.
  void doReplug() {
    s.present = true;
    s.replugAtNs.reset();
    s.changed.notify_all();
  }

  // t is the time the unplug was meant for, not when it was noticed. One set for 1000 ms with a
  // duration of 500 ms ends at 1500 ms even if it is seen at 1200 ms. Without a duration no replug
  // is scheduled.
  void unplugAt(size_t index, int64_t t) {
    s.unplugDone[index] = true;
    doUnplug();
    const auto& duration = config.faults.unplugs[index].durationMs;
    if (duration) s.replugAtNs = t + msToNs(*duration);
  }

  // Unplugs and replugs whose camera time has come.
  void applyTimedFaults(int64_t t) {
    // Unplugs go before the replug, so an outage that has passed entirely between two calls is
    // still played through: the camera is present again, but a handle open at the time is dead.
    for (size_t i = 0; i < config.faults.unplugs.size(); ++i) {
      const auto& at = config.faults.unplugs[i].at.atMs;
      if (!s.unplugDone[i] && at && msToNs(*at) <= t) unplugAt(i, msToNs(*at));
    }
    if (s.replugAtNs && *s.replugAtNs <= t) doReplug();
  }

  // The earliest timed unplug or replug after t, if any.
  std::optional<int64_t> nextTimedEvent(int64_t t) const {
    std::optional<int64_t> next;
    auto consider = [&](int64_t at) {
      // Strictly later than t: applyTimedFaults has dealt with the rest, and a target at or before
      // t would not move the lock-step clock.
      if (at > t && (!next || at < *next)) next = at;
    };
    for (size_t i = 0; i < config.faults.unplugs.size(); ++i)
      if (!s.unplugDone[i] && config.faults.unplugs[i].at.atMs) consider(msToNs(*config.faults.unplugs[i].at.atMs));
    if (s.replugAtNs) consider(*s.replugAtNs);
    return next;
  }

  // Finds an unplug tied to exactly this frame that has not struck yet. It marks nothing, so
  // asking again gives the same index; *index is left alone when there is none.
  bool frameUnplug(uint64_t frameNo, size_t* index) const {
    for (size_t i = 0; i < config.faults.unplugs.size(); ++i)
      if (!s.unplugDone[i] && config.faults.unplugs[i].at.atFrame == frameNo) {
        *index = i;
        return true;
      }
    return false;
  }

  // Moves nextFrameNo and nextDueNs over dropped and stalled frames and, in real time, over the
  // frames a slow client missed, up to the next frame the camera takes or the next unplug.
  Candidate next(int64_t t) {
    // None makes waitEvent sleep until its deadline, a timed fault or a change of state.
    if (!s.capturing || !s.eventEnabled || !s.present || s.dead) return {};
    const int64_t period = periodNs();
    // Goes round again after every move, because the new number or due time may meet another
    // fault.
    for (;;) {
      size_t unplug = 0;
      if (frameUnplug(s.nextFrameNo, &unplug)) return {Candidate::Unplug, s.nextDueNs};
      bool moved = false;
      // A drop at frame 5 with count 3 loses frames 5, 6 and 7; frame 8 comes next, due three
      // periods later. The due time moves with the number, so the gap shows in both.
      for (const Drop& drop : config.faults.drops)
        if (s.nextFrameNo >= drop.atFrame && s.nextFrameNo < drop.atFrame + drop.count) {
          ++s.counts.droppedByFault;
          ++s.nextFrameNo;
          s.nextDueNs += period;
          moved = true;
        }
      for (size_t i = 0; i < config.faults.stalls.size(); ++i) {
        if (s.stallDone[i]) continue;
        const Stall& stall = config.faults.stalls[i];
        const int64_t duration = msToNs(stall.durationMs);
        // A stall delays the frame without using up its number, unlike a drop.
        if (stall.at.atFrame && *stall.at.atFrame == s.nextFrameNo) {
          s.stallDone[i] = true;
          s.nextDueNs += duration;
          moved = true;
        } else if (stall.at.atMs && msToNs(*stall.at.atMs) <= s.nextDueNs) {
          s.stallDone[i] = true;
          s.nextDueNs = std::max(s.nextDueNs, msToNs(*stall.at.atMs) + duration);
          moved = true;
        }
      }
      // A frame is given up once its successor is due as well. With a 20 ms period, a due time of
      // 100 ms and t at 145 ms, the frames due at 100 and 120 are skipped and the one due at 140
      // is offered. In lock-step time waits for the client, so nothing is missed.
      if (!lockStep() && s.nextDueNs + period <= t) {
        // A client slower than the camera: the frames it did not wait for are gone.
        ++s.counts.notTakenInTime;
        ++s.nextFrameNo;
        s.nextDueNs += period;
        moved = true;
      }
      if (!moved) return {Candidate::Frame, s.nextDueNs};
    }
  }

  // A frame without its picture (its decoder behind, or gone on past it): the number is skipped,
  // as a camera skips a frame whose picture never comes.
  void dropFrame(uint64_t frameNo, FrameDraw cause) {
    ++s.nextFrameNo;
    s.nextDueNs += periodNs();
    if (cause == FrameDraw::Passed) {
      ++s.counts.notTakenInTime;
      return;
    }
    ++s.counts.decoderBehind;
    // Warns at the first drop of a run only; takeFrame clears the flag when a frame gets through,
    // so the next run is reported again.
    if (!s.decoderBehind)
      MXLOG(mxlog::WARNING, kLogger,
            "camera %d: frame %llu dropped: the decoder was behind, its picture not ready at the frame's time "
            "(%llu frames so far)",
            config.id, static_cast<unsigned long long>(frameNo), static_cast<unsigned long long>(s.counts.decoderBehind));
    s.decoderBehind = true;
  }

  // The frame due now into the selected memory; false when it was dropped instead.
  bool takeFrame() {
    // Copied first, as the counters move on below while the drawing, the log and the record need
    // this frame's own values.
    const uint64_t frameNo = s.nextFrameNo;
    const int64_t due = s.nextDueNs;
    const auto started = Clock::now();
    // Goes into the frame log as it is when nothing was drawn.
    int64_t shown = -1;
    auto found = s.memories.find(s.selectedMemory);
    FrameSource& source = config.customSource ? *config.customSource : *s.source;
    if (found != s.memories.end()) {
      // In lock-step the frame's time is now: nothing is prepared ahead of it.
      const FrameDraw drawn = source.drawInTime(frameNo, due, lockStep() ? started : steadyOf(due), s.reflectance);
      if (drawn != FrameDraw::Drawn) {
        // Time spent on a frame that is then dropped counts as draw time too.
        s.drawTime += Clock::now() - started;
        dropFrame(frameNo, drawn);
        return false;
      }
      shown = source.shownIndex(frameNo);
    }
    // From here on the frame counts as taken; the numbers move only now, since dropFrame moves
    // them itself for a picture that did not come.
    s.decoderBehind = false;
    ++s.counts.taken;
    s.lastFrameNo = frameNo;
    s.lastDueNs = due;
    ++s.nextFrameNo;
    // Counted from the due time and not from the present, so a late client does not shift the
    // frames that follow.
    s.nextDueNs = due + periodNs();
    // Brings the aperture to the frame's own time before it is copied into the exposure below.
    updateIris(due);
    // Entries for frames that were dropped are passed over in order, so the newest settings due by
    // this frame win.
    while (!s.pending.empty() && s.pending.front().first <= frameNo) {
      s.effective = s.pending.front().second;
      s.pending.pop_front();
    }
    if (found != s.memories.end()) {
      Memory& memory = found->second;
      FrameExposure exposure = s.effective;
      // Light and aperture are surroundings and not settings: they act on the frame at once,
      // without the latency queue.
      exposure.light = s.light;
      exposure.aperture = s.aperture;
      applyModel(levelTable(config.model, exposure), s.noise, config.model.noiseSeed, frameNo, s.reflectance,
                 memory.pixels.get(), memory.pitch);
      if (config.indexInRow0) {
        // The low 32 bits, lowest byte first: frame 258 gives 2, 1, 0, 0. Written after the model,
        // which would otherwise overwrite them; an image narrower than four pixels gets only as
        // many bytes as it is wide.
        const uint32_t index = static_cast<uint32_t>(frameNo);
        const uint8_t bytes[4] = {static_cast<uint8_t>(index), static_cast<uint8_t>(index >> 8),
                                  static_cast<uint8_t>(index >> 16), static_cast<uint8_t>(index >> 24)};
        std::memcpy(memory.pixels.get(), bytes, std::min<size_t>(4, static_cast<size_t>(memory.width)));
      }
    }
    s.drawTime += Clock::now() - started;
    const Clock::time_point done = Clock::now();
    if (s.frameLog) {
      // In real time the log holds the moment the frame was due, not when it was finished.
      // Lock-step time cannot be turned into a steady time, so the finish stands in.
      const Clock::time_point captured = lockStep() ? done : steadyOf(due);
      std::fprintf(s.frameLog.get(), "%llu %lld %lld\n", static_cast<unsigned long long>(frameNo),
                   static_cast<long long>(shown),
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(captured.time_since_epoch()).count()));
    }
    s.frames.push_back(FrameRecord{frameNo, due, done});
    if (s.frames.size() > SimCamera::kFrameRecords) s.frames.pop_front();
    s.credits -= config.clock.releasesPerFrame;
    return true;
  }

  // 0, or the code of a refusal that strikes this call.
  int refusal(const char* call) {
    // The first refusal that matches, has strikes left and whose starting frame has been taken
    // answers, and uses up one strike.
    for (size_t i = 0; i < config.faults.refusals.size(); ++i) {
      const Refusal& r = config.faults.refusals[i];
      if (r.call != call || s.refusalsLeft[i] <= 0) continue;
      if (r.fromFrame && s.lastFrameNo < *r.fromFrame) continue;
      --s.refusalsLeft[i];
      return r.code;
    }
    return UEYE_OK;
  }

  // The answer of a call on `handle` before it does anything: 0 to go on. On a camera that is gone
  // the calls that only stop or release something still succeed: there is nothing left to stop.
  int gate(UeyeHandle handle, const char* call) {
    // Checked before anything else, so a call with a stale handle uses up no refusal.
    if (!s.open || handle != s.handle) return UEYE_ERR_INVALID_HANDLE;
    // Views are compared by text; comparing the bare char pointers would depend on where the
    // literals are stored.
    static const std::string_view kReleasing[] = {"is_DisableEvent", "is_StopLiveVideo", "is_FreeImageMem"};
    const bool releasing = std::find(std::begin(kReleasing), std::end(kReleasing), call) != std::end(kReleasing);
    if ((s.dead || !s.present) && !releasing) return UEYE_ERR_NOT_PRESENT;
    // Reached by releasing calls on an absent camera as well, so a configured refusal can still
    // strike them.
    return refusal(call);
  }
};

}  // namespace detail

using detail::Engine;

// Runs body with the mutex held and logs whatever it returns; a nonzero gate answer skips it. The
// mutex is not recursive, so a body must work through the engine and not call the locking public
// methods.
template <class Body>
int SimCamera::guarded(UeyeHandle handle, const char* call, std::string arguments, Body&& body) {
  State& s = *state_;
  const std::lock_guard<std::mutex> lock(s.mutex);
  Engine engine{config_, s};
  CallScope scope{s.calls, s.callLog.get(), call, std::move(arguments)};
  if (const int gate = engine.gate(handle, call)) return scope.answer(gate);
  return scope.answer(body(engine));
}

// ---------------------------------------------------------------------------------------------
// Controls

void SimCamera::unplug() {
  // Sets no replug time: the camera stays away until replug() is called or a replug scheduled
  // earlier comes due.
  State& s = *state_;
  const std::lock_guard<std::mutex> lock(s.mutex);
  Engine{config_, s}.doUnplug();
}

void SimCamera::replug() {
  State& s = *state_;
  const std::lock_guard<std::mutex> lock(s.mutex);
  Engine{config_, s}.doReplug();
}

bool SimCamera::plugged() const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->present;
}

bool SimCamera::isOpen() const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->open;
}

// Shows on the next frame taken, with no latency.
void SimCamera::setLight(double light) {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  state_->light = light;
}

void SimCamera::releaseFrame(int count) {
  {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->credits += count;
  }
  // Notified after the lock is gone, so the woken waiter does not run straight into a held mutex.
  state_->changed.notify_all();
}

void SimCamera::releaseExit() {
  {
    const std::lock_guard<std::mutex> lock(state_->mutex);
    state_->exitReleased = true;
  }
  state_->changed.notify_all();
}

double SimCamera::aperture() const {
  State& s = *state_;
  const std::lock_guard<std::mutex> lock(s.mutex);
  Engine engine{config_, s};
  // The iris is worked out only on demand, so a read has to bring it to the present first; this
  // const method therefore changes the state.
  engine.updateIris(engine.now());
  return s.aperture;
}

int64_t SimCamera::nowNs() const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  return Engine{config_, *state_}.now();
}

CameraSettings SimCamera::settings() const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->held;
}

uint64_t SimCamera::framesTaken() const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  // This is the last frame's number, so skipped frames are included: after frames 1, 2 and 5 it
  // gives 5, while frameCounts().taken is 3.
  return state_->lastFrameNo;
}

FrameCounts SimCamera::frameCounts() const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->counts;
}

std::vector<FrameRecord> SimCamera::frameRecords() const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  return {state_->frames.begin(), state_->frames.end()};
}

std::optional<FrameRecord> SimCamera::frameRecord(uint64_t frameNo) const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  // Frames that were dropped, or whose record has left the deque, give nullopt.
  const auto found = std::lower_bound(state_->frames.begin(), state_->frames.end(), frameNo,
                                      [](const FrameRecord& r, uint64_t n) { return r.frameNo < n; });
  if (found == state_->frames.end() || found->frameNo != frameNo) return std::nullopt;
  return *found;
}

std::vector<CallRecord> SimCamera::callLog() const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  return {state_->calls.begin(), state_->calls.end()};
}

void SimCamera::clearCallLog() {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  // Clears the records in memory only; lines already in the call log file stay.
  state_->calls.clear();
}

std::chrono::nanoseconds SimCamera::drawTime() const {
  const std::lock_guard<std::mutex> lock(state_->mutex);
  return state_->drawTime;
}

// ---------------------------------------------------------------------------------------------
// SDK calls

int SimCamera::init(UeyeHandle* handle) {
  // Does not go through guarded, since there is no valid handle to check yet.
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mutex);
  Engine engine{config_, s};
  CallScope scope{s.calls, s.callLog.get(), "is_InitCamera", format("%u", handle != nullptr ? *handle : 0u)};
  if (handle == nullptr) return scope.answer(UEYE_ERR_INVALID_PARAMETER);
  // Timed faults are otherwise applied only in waitEvent. Without this a closed camera whose
  // replug time has passed would still be reported as absent.
  engine.applyTimedFaults(engine.now());
  if (!s.present) return scope.answer(UEYE_ERR_NOT_PRESENT);
  if (s.open) return scope.answer(UEYE_ERR_IN_USE);
  // Asked last, so an attempt that fails for another reason uses up no refusal.
  if (const int refused = engine.refusal("is_InitCamera")) return scope.answer(refused);
  s.open = true;
  s.dead = false;
  // Wraps within 24 bits and skips 0, so an open handle differs from the 0 of a closed camera.
  s.generation = (s.generation + 1) & 0xffffffu;
  if (s.generation == 0) s.generation = 1;
  // Id 1 in generation 3 gives 0x301. The id has to fit the low 8 bits, or it would run into the
  // generation.
  s.handle = static_cast<UeyeHandle>(config_.id) | (s.generation << 8);
  // Power-up settings at every open; the lens keeps its aperture.
  s.held = CameraSettings{};
  s.held.fps = config_.fps;
  s.exposureAsked = s.held.exposureMs;
  // Settings queued under the previous open must not reach this one's frames.
  s.pending.clear();
  s.effective = FrameExposure{};
  s.effective.exposureMs = s.held.exposureMs;
  s.capturing = false;
  s.eventEnabled = false;
  *handle = s.handle;
  return scope.answer(UEYE_OK);
}

int SimCamera::exit(UeyeHandle handle) {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mutex);
  CallScope scope{s.calls, s.callLog.get(), "is_ExitCamera", ""};
  // Does not ask gate, so a camera unplugged while open can still be closed; this is how its dead
  // handle is got rid of.
  if (!s.open || handle != s.handle) return scope.answer(UEYE_ERR_INVALID_HANDLE);
  if (config_.faults.exitHold) {
    // The wait gives up the mutex, so other threads can go on calling, and the camera still counts
    // as open. A release given beforehand lets the exit through at once.
    s.changed.wait_for(lock, kExitHoldLimit, [&] { return s.exitReleased; });
    // Each held exit uses up its release; the next one needs another.
    s.exitReleased = false;
  }
  // The condition is never true, so notifications meant for others do not shorten the delay.
  if (config_.faults.exitDelayMs > 0)
    s.changed.wait_for(lock, std::chrono::duration<double, std::milli>(config_.faults.exitDelayMs),
                       [] { return false; });
  // Only a camera that lost frames of its own says so: programs whose output is read whole (a
  // terminal, a pipe) see no line of the stand-in's otherwise.
  const FrameCounts& n = s.counts;
  if (n.decoderBehind > 0)
    MXLOG(mxlog::INFO, kLogger,
          "camera %d: frames taken %llu, not taken in time by the program %llu, dropped with the decoder behind %llu, "
          "dropped by faults %llu",
          config_.id, static_cast<unsigned long long>(n.taken), static_cast<unsigned long long>(n.notTakenInTime),
          static_cast<unsigned long long>(n.decoderBehind), static_cast<unsigned long long>(n.droppedByFault));
  // A failing exit still releases the camera: the handle is gone either way.
  s.open = false;
  s.dead = false;
  s.handle = 0;
  s.capturing = false;
  s.eventEnabled = false;
  // Frees every block the client did not free; pointers it got from allocImageMem are invalid from
  // here on.
  s.memories.clear();
  s.selectedMemory = 0;
  // A thread still inside waitEvent wakes up and finds its handle no longer valid.
  s.changed.notify_all();
  return scope.answer(config_.faults.exitAnswer);
}

int SimCamera::setColorMode(UeyeHandle handle, int mode) {
  return guarded(handle, "is_SetColorMode", format("%d", mode), [&](detail::Engine& engine) -> int {
    State& s = engine.s;
    if (mode != UEYE_COLOR_MONO8) return UEYE_ERR_INVALID_PARAMETER;
    s.held.colorMode = mode;
    return UEYE_OK;
  });
}

int SimCamera::getSensorInfo(UeyeHandle handle, UeyeSensorInfo* info) {
  return guarded(handle, "is_GetSensorInfo", "", [&](detail::Engine&) -> int {
    if (info == nullptr) return UEYE_ERR_INVALID_PARAMETER;
    info->maxWidth = static_cast<uint32_t>(config_.width);
    info->maxHeight = static_cast<uint32_t>(config_.height);
    return UEYE_OK;
  });
}

int SimCamera::getCameraInfo(UeyeHandle handle, UeyeCameraInfo* info) {
  return guarded(handle, "is_GetCameraInfo", "", [&](detail::Engine&) -> int {
    if (info == nullptr) return UEYE_ERR_INVALID_PARAMETER;
    std::memset(info->serialNo, 0, sizeof info->serialNo);
    // Copies at most the field's size less one, so the zeros above leave the serial terminated.
    std::memcpy(info->serialNo, config_.serial.data(), std::min(config_.serial.size(), sizeof info->serialNo - 1));
    return UEYE_OK;
  });
}

int SimCamera::allocImageMem(UeyeHandle handle, int width, int height, int bitsPerPixel, char** memory, int* memoryId) {
  return guarded(handle, "is_AllocImageMem", format("%d, %d, %d", width, height, bitsPerPixel),
                 [&](detail::Engine& engine) -> int {
                   State& s = engine.s;
                   if (memory == nullptr || memoryId == nullptr || width <= 0 || height <= 0 || width > kMaxSide ||
                       height > kMaxSide || bitsPerPixel != 8)
                     return UEYE_ERR_INVALID_PARAMETER;
                   Memory block;
                   block.width = width;
                   block.height = height;
                   // Rounds up to the next multiple: a width of 1000 gives 1063 / 64 = 16 whole
                   // units, so 1024 bytes per row.
                   block.pitch = (width + kPitchAlignment - 1) / kPitchAlignment * kPitchAlignment;
                   const size_t bytes = static_cast<size_t>(block.pitch) * static_cast<size_t>(height);
                   block.pixels.reset(static_cast<uint8_t*>(std::aligned_alloc(kPitchAlignment, bytes)));
                   if (!block.pixels) return UEYE_ERR_NO_MEMORY;
                   std::memset(block.pixels.get(), 0, bytes);
                   const int id = s.nextMemoryId++;
                   *memory = reinterpret_cast<char*>(block.pixels.get());
                   *memoryId = id;
                   // Moving the block hands over ownership but not the pixels, so the address
                   // given to the client above stays valid.
                   s.memories.emplace(id, std::move(block));
                   return UEYE_OK;
                 });
}

int SimCamera::freeImageMem(UeyeHandle handle, char* memory, int memoryId) {
  return guarded(handle, "is_FreeImageMem", format("%d", memoryId), [&](detail::Engine& engine) -> int {
    State& s = engine.s;
    const auto found = s.memories.find(memoryId);
    // The id and the pointer have to belong together; a mismatched pair frees nothing.
    if (found == s.memories.end() || reinterpret_cast<char*>(found->second.pixels.get()) != memory)
      return UEYE_ERR_INVALID_PARAMETER;
    if (memoryId == s.selectedMemory) {
      // The next frame would be written into this block, so capture has to stop first.
      if (s.capturing) return UEYE_ERR_WRONG_STATE;
      s.selectedMemory = 0;
    }
    s.memories.erase(found);
    return UEYE_OK;
  });
}

int SimCamera::setImageMem(UeyeHandle handle, char* memory, int memoryId) {
  return guarded(handle, "is_SetImageMem", format("%d", memoryId), [&](detail::Engine& engine) -> int {
    State& s = engine.s;
    const auto found = s.memories.find(memoryId);
    // The model writes a picture of the configured size, so a smaller block would be overrun.
    if (found == s.memories.end() || reinterpret_cast<char*>(found->second.pixels.get()) != memory ||
        found->second.width < config_.width || found->second.height < config_.height)
      return UEYE_ERR_INVALID_PARAMETER;
    // Allowed during capture: the next frame goes to the new memory.
    s.selectedMemory = memoryId;
    return UEYE_OK;
  });
}

int SimCamera::getImageMemPitch(UeyeHandle handle, int* pitch) {
  return guarded(handle, "is_GetImageMemPitch", "", [&](detail::Engine& engine) -> int {
    State& s = engine.s;
    const auto found = s.memories.find(s.selectedMemory);
    if (pitch == nullptr || found == s.memories.end()) return UEYE_ERR_INVALID_PARAMETER;
    *pitch = found->second.pitch;
    return UEYE_OK;
  });
}

namespace {

// Narrows one character to one byte and refuses anything above 255 instead of changing it
// silently. On a refusal out keeps what was converted so far.
bool narrowPath(const wchar_t* wide, std::string& out) {
  out.clear();
  for (; *wide != L'\0'; ++wide) {
    if (*wide < 1 || *wide > 255) return false;
    out.push_back(static_cast<char>(*wide));
  }
  return true;
}

bool parseParameterFile(const std::string& path, std::map<std::string, double>& values) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line) || line != kParameterHeader) return false;
  static const char* const kKeys[] = {"exposure_ms", "gain", "gain_boost", "gamma", "pixel_clock", "binning", "fps"};
  while (std::getline(in, line)) {
    if (line.empty()) continue;
    const size_t equals = line.find('=');
    if (equals == std::string::npos) return false;
    const std::string key = line.substr(0, equals);
    // Strict on purpose of the all-or-nothing load: an unknown key, a line without '=' or trailing
    // text after a number rejects the file.
    if (std::find(std::begin(kKeys), std::end(kKeys), key) == std::end(kKeys)) return false;
    char* end = nullptr;
    const std::string text = line.substr(equals + 1);
    const double value = std::strtod(text.c_str(), &end);
    // strtod accepts an empty text without leaving anything over, and it reads "inf" and "nan", so
    // all of these need their own test.
    if (text.empty() || *end != '\0' || !std::isfinite(value)) return false;
    values[key] = value;
  }
  // A repeated key overwrites its value and does not add to the size, so seven entries mean that
  // every key was there.
  return values.size() == std::size(kKeys);
}

}  // namespace

int SimCamera::parameterSet(UeyeHandle handle, unsigned command, void* parameter, unsigned size) {
  std::string path;
  // Converted before guarded is entered so that the call record can show the path, even when the
  // call is refused.
  const bool pathOk = parameter != nullptr && narrowPath(static_cast<const wchar_t*>(parameter), path);
  return guarded(
      handle, "is_ParameterSet", format("%u, %s, %u", command, path.c_str(), size), [&](detail::Engine& engine) -> int {
        State& s = engine.s;
        if (!pathOk || size != 0) return UEYE_ERR_INVALID_PARAMETER;
        if (command == UEYE_PARAMETERSET_SAVE_FILE) {
          std::ofstream out(path, std::ios::trunc);
          out << kParameterHeader << "\n"
              << format("exposure_ms=%.17g\ngain=%d\ngain_boost=%d\ngamma=%d\npixel_clock=%d\nbinning=%d\nfps=%.17g\n",
                        s.exposureAsked, s.held.gain, s.held.gainBoost, s.held.gamma, s.held.pixelClock, s.held.binning,
                        s.held.fps);
          // Pushes the text out before the stream is tested, so that a failed write shows in the
          // answer.
          out.flush();
          return out ? UEYE_OK : UEYE_ERR_FILE;
        }
        if (command != UEYE_PARAMETERSET_LOAD_FILE) return UEYE_ERR_INVALID_PARAMETER;
        std::map<std::string, double> values;
        if (config_.faults.parameterFileUnreadable || !parseParameterFile(path, values)) return UEYE_ERR_FILE;
        // All or nothing: a file with a value out of range changes nothing.
        const double fps = values["fps"];
        const int gain = static_cast<int>(values["gain"]);
        const int boost = static_cast<int>(values["gain_boost"]);
        if (fps < kMinFps || fps > kMaxFps || gain < 0 || gain > 100 || (boost != 0 && boost != 1) ||
            values["gamma"] < 1)
          return UEYE_ERR_FILE;
        // The rate has to be set before the exposure, because holdExposure reads it for its upper
        // limit.
        s.held.fps = fps;
        s.exposureAsked = values["exposure_ms"];
        s.held.exposureMs = engine.holdExposure(s.exposureAsked);
        s.held.gain = gain;
        s.held.gainBoost = boost;
        s.held.gamma = static_cast<int>(values["gamma"]);
        s.held.pixelClock = static_cast<int>(values["pixel_clock"]);
        s.held.binning = static_cast<int>(values["binning"]);
        // Queued once after all values are set, so they show together on the same frame.
        engine.heldChanged();
        return UEYE_OK;
      });
}

int SimCamera::captureVideo(UeyeHandle handle, int wait) {
  return guarded(handle, "is_CaptureVideo", format("%d", wait), [&](detail::Engine& engine) -> int {
    State& s = engine.s;
    if (s.memories.count(s.selectedMemory) == 0) return UEYE_ERR_WRONG_STATE;
    // A repeated call leaves the running schedule alone. The first frame is due one period after
    // the start, 20 ms at 50 fps.
    if (!s.capturing) {
      s.capturing = true;
      s.nextDueNs = engine.now() + engine.periodNs();
    }
    return UEYE_OK;
  });
}

int SimCamera::stopLiveVideo(UeyeHandle handle, int wait) {
  return guarded(handle, "is_StopLiveVideo", format("%d", wait), [&](detail::Engine& engine) -> int {
    State& s = engine.s;
    // Memory, frame numbers and the event flag are kept, so a new captureVideo goes on from the
    // next number.
    s.capturing = false;
    return UEYE_OK;
  });
}

int SimCamera::enableEvent(UeyeHandle handle, int which, bool enable) {
  return guarded(handle, enable ? "is_EnableEvent" : "is_DisableEvent", format("%d", which),
                 [&](detail::Engine& engine) -> int {
                   State& s = engine.s;
                   if (which != UEYE_EVENT_FRAME) return UEYE_ERR_INVALID_PARAMETER;
                   s.eventEnabled = enable;
                   // Lets a thread already in waitEvent work out its next frame again at once.
                   s.changed.notify_all();
                   return UEYE_OK;
                 });
}

int SimCamera::waitEvent(UeyeHandle handle, int which, int timeoutMs) {
  State& s = *state_;
  std::unique_lock<std::mutex> lock(s.mutex);
  Engine engine{config_, s};
  CallScope scope{s.calls, s.callLog.get(), "is_WaitEvent", format("%d, %d", which, timeoutMs)};
  if (!s.open || handle != s.handle) return scope.answer(UEYE_ERR_INVALID_HANDLE);
  if (which != UEYE_EVENT_FRAME || timeoutMs < 0) return scope.answer(UEYE_ERR_INVALID_PARAMETER);
  // Asks for refusals directly instead of through gate: on an unplugged camera the wait runs into
  // its timeout and does not answer that the camera is absent.
  if (const int refused = engine.refusal(scope.call)) return scope.answer(refused);
  const int releases = config_.clock.releasesPerFrame;
  if (engine.lockStep() && releases > 0 && s.capturing && s.lastFrameNo > 0) {
    // Every consumer is done with the previous frame before the next one is taken.
    if (!s.changed.wait_for(lock, config_.clock.releaseWaitLimit,
                            [&] { return s.credits >= releases || !s.open || handle != s.handle; }))
      return scope.answer(UEYE_ERR_TIMED_OUT);
    if (!s.open || handle != s.handle) return scope.answer(UEYE_ERR_INVALID_HANDLE);
  }
  // A deadline in camera time: 100 ms at speed 2 pass in 50 ms of wall time.
  const int64_t deadline = engine.now() + static_cast<int64_t>(timeoutMs) * 1000000;
  for (;;) {
    const int64_t now = engine.now();
    engine.applyTimedFaults(now);
    if (!s.open || handle != s.handle) return scope.answer(UEYE_ERR_INVALID_HANDLE);
    const Candidate candidate = engine.next(now);
    // Tested before the deadline, so a timeout of 0 still takes a frame that is already due.
    if (candidate.kind != Candidate::None && candidate.atNs <= now) {
      if (candidate.kind == Candidate::Frame) {
        if (engine.takeFrame()) return scope.answer(UEYE_OK);
        // The frame's picture did not come; the wait goes on to the next frame under the same
        // deadline.
        continue;
      }
      size_t index = 0;
      // next() reports only the kind and time. The frame number has not changed since, so this
      // finds the same unplug again.
      engine.frameUnplug(s.nextFrameNo, &index);
      engine.unplugAt(index, candidate.atNs);
      continue;
    }
    if (now >= deadline) return scope.answer(UEYE_ERR_TIMED_OUT);
    // Sleeps only up to the first thing that can happen: the deadline, the next frame or unplug,
    // or a timed fault.
    int64_t target = deadline;
    if (candidate.kind != Candidate::None) target = std::min(target, candidate.atNs);
    if (const auto event = engine.nextTimedEvent(now)) target = std::min(target, *event);
    if (engine.lockStep()) {
      // Jumps to the target without sleeping. All targets left at this point lie after now, so
      // each round makes progress.
      s.lockNowNs = std::max(s.lockNowNs, target);
    } else {
      // Gives up the mutex while sleeping. An early or stray wakeup is harmless, as the loop
      // checks handle, faults and frame afresh.
      s.changed.wait_until(lock, engine.steadyOf(target));
    }
  }
}

int SimCamera::setBinning(UeyeHandle handle, int mode) {
  return guarded(handle, "is_SetBinning", format("%d", mode), [&](detail::Engine& engine) -> int {
    State& s = engine.s;
    static const int kModes[] = {UEYE_BINNING_NONE, UEYE_BINNING_V2, UEYE_BINNING_H2,  UEYE_BINNING_H2V2,
                                 UEYE_BINNING_V4,   UEYE_BINNING_H4, UEYE_BINNING_H4V4};
    if (std::find(std::begin(kModes), std::end(kModes), mode) == std::end(kModes)) return UEYE_ERR_INVALID_PARAMETER;
    // Stored and saved with the parameters only; the sensor size and the frames keep the
    // configured size.
    s.held.binning = mode;
    return UEYE_OK;
  });
}

int SimCamera::pixelClock(UeyeHandle handle, unsigned command, void* parameter, unsigned size) {
  int clock = 0;
  // Read ahead of guarded for the call record; a null pointer or wrong size is logged as 0 and
  // refused inside.
  if (parameter != nullptr && size == sizeof clock) std::memcpy(&clock, parameter, sizeof clock);
  return guarded(handle, "is_PixelClock", format("%u, %d, %u", command, clock, size),
                 [&](detail::Engine& engine) -> int {
                   State& s = engine.s;
                   if (command != UEYE_PIXELCLOCK_SET || parameter == nullptr || size != sizeof clock || clock <= 0)
                     return UEYE_ERR_INVALID_PARAMETER;
                   s.held.pixelClock = clock;
                   return UEYE_OK;
                 });
}

int SimCamera::setFrameRate(UeyeHandle handle, double fps, double* newFps) {
  return guarded(handle, "is_SetFrameRate", format("%g", fps), [&](detail::Engine& engine) -> int {
    State& s = engine.s;
    // This special value asks for the current rate instead of setting one, so it has to be caught
    // before the range check.
    if (fps == static_cast<double>(UEYE_GET_FRAMERATE)) {
      if (newFps == nullptr) return UEYE_ERR_INVALID_PARAMETER;
      *newFps = s.held.fps;
      return UEYE_OK;
    }
    if (!std::isfinite(fps) || fps <= 0) return UEYE_ERR_INVALID_PARAMETER;
    s.held.fps = std::clamp(fps, kMinFps, kMaxFps);
    // The next frame is timed anew from the last one taken: after a frame at 1000 ms, going from
    // 50 to 25 fps moves the next from 1020 to 1040 ms.
    if (s.capturing && s.lastFrameNo > 0) s.nextDueNs = std::max(s.lastDueNs + engine.periodNs(), s.lastDueNs);
    // A shorter frame period holds a longer exposure back.
    const double held = engine.holdExposure(s.exposureAsked);
    // Starts from the exposure asked, so it works both ways: 30 ms asked is held at 20 ms for 50
    // fps and returns to 30 ms at 25 fps. An unchanged exposure queues nothing.
    if (held != s.held.exposureMs) {
      s.held.exposureMs = held;
      engine.heldChanged();
    }
    // Reports the rate after clamping: a request for 500 gives 200.
    if (newFps != nullptr) *newFps = s.held.fps;
    return UEYE_OK;
  });
}

int SimCamera::setAutoParameter(UeyeHandle handle, int command, double* value, double* unused) {
  return guarded(handle, "is_SetAutoParameter",
                 format("0x%x, %g, %s", static_cast<unsigned>(command), value != nullptr ? *value : 0.0,
                        unused != nullptr ? "value" : "null"),
                 [&](detail::Engine& engine) -> int {
                   State& s = engine.s;
                   // The values are only stored and never queued for the frames; the second
                   // pointer matters for the log text alone.
                   if (value == nullptr) return UEYE_ERR_INVALID_PARAMETER;
                   if (command == UEYE_SET_AUTO_GAIN)
                     s.held.autoGain = *value;
                   else if (command == UEYE_SET_AUTO_SHUTTER)
                     s.held.autoShutter = *value;
                   else
                     return UEYE_ERR_INVALID_PARAMETER;
                   return UEYE_OK;
                 });
}

int SimCamera::gamma(UeyeHandle handle, unsigned command, void* parameter, unsigned size) {
  int value = 0;
  if (parameter != nullptr && size == sizeof value) std::memcpy(&value, parameter, sizeof value);
  return guarded(handle, "is_Gamma", format("%u, %d, %u", command, value, size), [&](detail::Engine& engine) -> int {
    State& s = engine.s;
    if (command != UEYE_GAMMA_SET || parameter == nullptr || size != sizeof value || value < 1 || value > 1000)
      return UEYE_ERR_INVALID_PARAMETER;
    s.held.gamma = value;
    engine.heldChanged();
    return UEYE_OK;
  });
}

int SimCamera::exposure(UeyeHandle handle, unsigned command, void* parameter, unsigned size) {
  double value = 0;
  const bool sized = parameter != nullptr && size == sizeof value;
  // For a read the buffer is output only, so its contents are neither copied nor logged.
  if (sized && command == UEYE_EXPOSURE_SET) std::memcpy(&value, parameter, sizeof value);
  return guarded(
      handle, "is_Exposure",
      command == UEYE_EXPOSURE_SET ? format("%u, %.6f, %u", command, value, size) : format("%u, %u", command, size),
      [&](detail::Engine& engine) -> int {
        State& s = engine.s;
        if (!sized) return UEYE_ERR_INVALID_PARAMETER;
        if (command == UEYE_EXPOSURE_GET) {
          // The configured offset falsifies the answer alone; the held exposure and the pictures
          // stay as they were.
          const double read = s.held.exposureMs + config_.faults.readBack.exposureMs;
          std::memcpy(parameter, &read, sizeof read);
          return UEYE_OK;
        }
        if (command != UEYE_EXPOSURE_SET || !std::isfinite(value) || value <= 0) return UEYE_ERR_INVALID_PARAMETER;
        s.exposureAsked = value;
        s.held.exposureMs = engine.holdExposure(value);
        engine.heldChanged();
        return UEYE_OK;
      });
}

int SimCamera::setHardwareGain(UeyeHandle handle, int master, int red, int green, int blue) {
  return guarded(handle, "is_SetHardwareGain", format("%d, %d, %d, %d", master, red, green, blue),
                 [&](detail::Engine& engine) -> int {
                   State& s = engine.s;
                   // For this query the gain itself is the return value, and it is logged as the
                   // call's answer. The colour gains appear only in the log.
                   if (master == UEYE_GET_MASTER_GAIN) return s.held.gain + config_.faults.readBack.gain;
                   if (master < 0 || master > 100) return UEYE_ERR_INVALID_PARAMETER;
                   s.held.gain = master;
                   engine.heldChanged();
                   return UEYE_OK;
                 });
}

int SimCamera::setGainBoost(UeyeHandle handle, int mode) {
  return guarded(handle, "is_SetGainBoost", format("0x%x", static_cast<unsigned>(mode)),
                 [&](detail::Engine& engine) -> int {
                   State& s = engine.s;
                   // Answers with the value in place of a code, as the master gain query does.
                   if (mode == UEYE_GET_GAIN_BOOST) return s.held.gainBoost + config_.faults.readBack.boost;
                   if (mode != UEYE_GAIN_BOOST_ON && mode != UEYE_GAIN_BOOST_OFF) return UEYE_ERR_INVALID_PARAMETER;
                   s.held.gainBoost = mode;
                   engine.heldChanged();
                   return UEYE_OK;
                 });
}

int SimCamera::io(UeyeHandle handle, unsigned command, void* parameter, unsigned size) {
  UeyePwmParams pwm{};
  uint32_t mode = 0;
  std::string arguments = format("%u, %u", command, size);
  // The parameter's type depends on the command, so it is decoded here for the record; with a size
  // that does not fit, only command and size are logged.
  if (parameter != nullptr && command == UEYE_IO_SET_PWM_PARAMS && size == sizeof pwm) {
    std::memcpy(&pwm, parameter, sizeof pwm);
    arguments = format("%u, %.6f, %.6f, %u", command, pwm.frequency, pwm.dutyCycle, size);
  } else if (parameter != nullptr && command == UEYE_IO_SET_OUTPUT_MODE && size == sizeof mode) {
    std::memcpy(&mode, parameter, sizeof mode);
    arguments = format("%u, 0x%x, %u", command, mode, size);
  }
  return guarded(handle, "is_IO", std::move(arguments), [&](detail::Engine& engine) -> int {
    State& s = engine.s;
    if (parameter == nullptr) return UEYE_ERR_INVALID_PARAMETER;
    switch (command) {
      case UEYE_IO_SET_OUTPUT_MODE:
        if (size != sizeof mode) return UEYE_ERR_INVALID_PARAMETER;
        // Settles the iris under the old mode up to now, before the new mode applies.
        engine.updateIris(engine.now());
        s.held.pwmMode = mode == UEYE_IO_OUTPUT_MODE_PWM;
        return UEYE_OK;
      case UEYE_IO_SET_PWM_PARAMS:
        // Written as negated comparisons so that NaN, which fails every comparison, is refused
        // too.
        if (size != sizeof pwm || !(pwm.frequency > 0) || !(pwm.dutyCycle >= 0 && pwm.dutyCycle <= 1))
          return UEYE_ERR_INVALID_PARAMETER;
        // The time up to now belongs to the old duty; without this the new one would be applied
        // back to the last update.
        engine.updateIris(engine.now());
        s.held.pwmFrequency = pwm.frequency;
        s.held.pwmDuty = pwm.dutyCycle;
        return UEYE_OK;
      case UEYE_IO_GET_PWM_PARAMS: {
        if (size != sizeof pwm) return UEYE_ERR_INVALID_PARAMETER;
        const UeyePwmParams read{s.held.pwmFrequency, s.held.pwmDuty + config_.faults.readBack.duty};
        std::memcpy(parameter, &read, sizeof read);
        return UEYE_OK;
      }
      default:
        return UEYE_ERR_INVALID_PARAMETER;
    }
  });
}

}  // namespace camera_sim
