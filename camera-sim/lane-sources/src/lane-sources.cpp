#include "camera-sim/lane-sources/lane-sources.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <json/reader.h>

#include "lane-scene/lane-world.h"
#include "lane-scene/renderer.h"
#include "lane-scene/scenario.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "videosources/video-reader.h"

namespace camera_sim {

namespace {

void copyRows(const DizImg& from, DizImg& to) {
  for (int y = 0; y < to.height; ++y)
    std::memcpy(to.data + static_cast<ptrdiff_t>(y) * to.stride, from.data + static_cast<ptrdiff_t>(y) * from.stride,
                static_cast<size_t>(to.width));
}

lane_scene::Scenario scenarioOf(const CameraConfig& config) {
  lane_scene::Scenario scenario;
  if (config.source.path.empty()) {
    scenario.width = config.width;
    scenario.height = config.height;
    return scenario;
  }
  std::ifstream in(config.source.path);
  Json::Value document;
  std::string errors;
  Json::CharReaderBuilder builder;
  if (!in || !Json::parseFromStream(builder, in, &document, &errors))
    throw std::invalid_argument("scenario " + config.source.path + " cannot be read " + errors);
  try {
    return lane_scene::readScenario(document);
  } catch (const lane_scene::ScenarioError& error) {
    throw std::invalid_argument("scenario " + config.source.path + ": " + error.what());
  }
}

class SceneSource : public FrameSource {
 public:
  explicit SceneSource(const CameraConfig& config) : world_(scenarioOf(config)), renderer_(world_) {
    const lane_scene::Scenario& scenario = world_.scenario();
    if (scenario.width != config.width || scenario.height != config.height)
      throw std::invalid_argument("scenario " + config.source.path + " is not of the camera's size");
    if (renderer_.status() != NO_ERRORS || NewDizImagePrototype(grey_.get(), scenario.width, scenario.height, 1, TYP_UINT8) != NO_ERRORS)
      throw std::invalid_argument("scenario " + config.source.path + " cannot be drawn");
  }
  void draw(uint64_t frameNo, DizImg& out) override {
    const int frames = world_.scenario().frames;
    const int index = static_cast<int>((frameNo - 1) % static_cast<uint64_t>(frames));
    if (renderer_.renderGrey(index, grey_.get()) == NO_ERRORS) copyRows(*grey_.get(), out);
  }
  int64_t shownIndex(uint64_t frameNo) const override {
    return static_cast<int64_t>((frameNo - 1) % static_cast<uint64_t>(world_.scenario().frames));
  }

 private:
  lane_scene::LaneWorld world_;
  lane_scene::Renderer renderer_;
  Scoped_DizImg grey_;
};

using ReaderPtr = std::unique_ptr<VideoReader, void (*)(VideoReader*)>;
using Clock = std::chrono::steady_clock;

ReaderPtr openMovie(const std::string& path, const CameraConfig& config) {
  ReaderPtr reader(createVideoReader(VideoReader::TYPE_FFMPEG, false), &deleteVideoReader);
  if (reader == nullptr || !reader->open(path.c_str())) throw std::invalid_argument("movie " + path + " cannot be opened");
  if (reader->getWidth() != config.width || reader->getHeight() != config.height)
    throw std::invalid_argument("movie " + path + " is not of the camera's size");
  return reader;
}

// The movie's frame `wanted` from a reader whose next frame is `next` (at most `wanted`): the frames
// between are read and passed over. Null at the movie's end (or a frame that cannot be read,
// which ends the movie too).
const DizImg* readOnTo(VideoReader& reader, int64_t& next, int64_t wanted) {
  for (;;) {
    const DizImg* frame = reader.readNextGreyFrame();
    if (frame == nullptr) return nullptr;
    if (next++ == wanted) return frame;
  }
}

// What both ways of playing a movie share: its reader, the index of the frame shown last and, for
// a movie played once, the frame held after its end and the movie frame of each capture time.
class MovieBase : public FrameSource {
 public:
  void draw(uint64_t frameNo, DizImg& out) override { drawAt(frameNo, 0, out); }
  int64_t shownIndex(uint64_t) const override { return shown_; }

 protected:
  // The reader is owned from the start: a movie that is refused throws from here, where no
  // destructor of ours would run.
  explicit MovieBase(const CameraConfig& config)
      : path_(config.source.path),
        once_(config.source.once),
        startFrame_(config.source.startFrame),
        fps_(config.fps),
        reader_(openMovie(path_, config)) {
    if (once_) keepHeldFrame(config.source.holdFrame);
  }

  // The road goes on while the camera misses frames (a slow client, dropped frames, an unplugged
  // camera): the movie frame is the one of the capture time, the frames in between are passed over.
  int64_t wantedAt(int64_t captureNs) {
    if (!started_) {
      started_ = true;
      firstNs_ = captureNs;
    }
    return startFrame_ + static_cast<int64_t>(std::llround(static_cast<double>(captureNs - firstNs_) * fps_ * 1e-9));
  }

  void holdEmptyRoad(DizImg& out) {
    copyRows(*held_.get(), out);
    shown_ = -1;
  }

  // The movie's frame `wanted` (the reader's next or one after it); looped, at the movie's end the
  // first frame, `wanted` then 0. Null at the end of a movie played once, and for a looped one
  // that cannot be read from its start.
  const DizImg* readFrame(int64_t& wanted) {
    const DizImg* frame = readOnTo(*reader_, next_, wanted);
    if (frame == nullptr && !once_ && reader_->seek(0)) {
      next_ = 0;
      wanted = 0;
      frame = readOnTo(*reader_, next_, wanted);
    }
    return frame;
  }

  const std::string path_;
  const bool once_;
  const int64_t startFrame_;
  const double fps_;
  ReaderPtr reader_;
  int64_t shown_ = -1;  // the index of the last frame drawn
  bool ended_ = false;  // played once: past the movie's end, the empty road held
  int64_t next_ = 0;    // the index of the next frame the reader gives

 private:
  // The frame held after the movie, read before the first capture so that the end costs nothing.
  void keepHeldFrame(int64_t index) {
    const DizImg* frame = nullptr;
    for (int64_t k = 0; k <= index; ++k)
      if ((frame = reader_->readNextGreyFrame()) == nullptr)
        throw std::invalid_argument("movie " + path_ + " has no frame " + std::to_string(index) + " to hold");
    if (NewDizImagePrototype(held_.get(), frame->width, frame->height, 1, TYP_UINT8) != NO_ERRORS)
      throw std::invalid_argument("movie " + path_ + " cannot be read");
    copyRows(*frame, *held_.get());
    if (!reader_->seek(0)) throw std::invalid_argument("movie " + path_ + " cannot be read from its start again");
  }

  Scoped_DizImg held_;
  bool started_ = false;
  int64_t firstNs_ = 0;
};

// A movie decoded by the capture itself: a camera in lock-step, whose time stands still meanwhile.
class MovieSource : public MovieBase {
 public:
  explicit MovieSource(const CameraConfig& config) : MovieBase(config) {}

  void drawAt(uint64_t, int64_t captureNs, DizImg& out) override {
    if (once_)
      playOnce(captureNs, out);
    else
      playLooped(out);
  }

 private:
  // Frames in the movie's order; at its end it starts again (a frame that cannot be read keeps
  // the picture before it).
  void playLooped(DizImg& out) {
    int64_t index = next_;
    const DizImg* frame = readFrame(index);
    if (frame == nullptr) return;
    shown_ = index;
    copyRows(*frame, out);
  }

  void playOnce(int64_t captureNs, DizImg& out) {
    int64_t wanted = wantedAt(captureNs);
    if (!ended_ && next_ <= wanted) {
      if (const DizImg* frame = readFrame(wanted)) {
        copyRows(*frame, out);
        shown_ = wanted;
        return;
      }
      ended_ = true;
    }
    // Past the movie's end: the empty road. Otherwise the capture fell on the frame shown last (a
    // camera faster than the movie), which `out` still holds.
    if (ended_) holdEmptyRoad(out);
  }
};

// The nice value of the decoding thread while it is ahead: a program thread (nice 0) gets about
// nine tenths of a processor it shares with it, so that the program's frame times are its own.
// Once nearly every frame ahead is taken it goes back to the program's priority where that is
// permitted: on busy processors a thread at nice 10 gets next to nothing, and a camera without
// pictures for half a second is a lost camera to the program. A decoder behind all the same costs
// frames the camera counts apart (FrameDraw::DecoderBehind), never a wait.
constexpr int kDecodingNice = 10;

// The frames decoded ahead, 0.3 s at 40 fps: a decoding thread held back for a moment by a busy
// machine catches up before the camera's time reaches the last of them.
constexpr size_t kAheadFrames = 12;
// Fewer frames ready ahead of the camera's time than this: the decoding thread is falling behind.
constexpr int64_t kBehindFrames = kAheadFrames / 2;

// Played once, a frame decoded but not taken keeps its slot this many movie frame periods past its
// time, for a capture that comes late (a camera hands a late client the newest frame due, no older
// than one of its periods); then the slot goes to a frame to come, as the road goes on.
constexpr int kKeptPastFrames = 3;

// A movie decoded ahead on a thread of its own, as a camera's pictures cost the program nothing:
// the capture only copies the frame of its time. The frames wait in a ring of slots made once,
// each with its movie index and the moment it was ready; a frame whose picture was not ready at
// its time is not drawn (the decoder was behind). Looped, the ring holds the movie's frames in
// order and each frame taken takes the next. Played once, it holds the frames of the times to
// come: a decoder behind the camera's time goes on from the frame of now, and one ahead of a late
// client passes over the frames whose time is over.
class MovieAhead : public MovieBase {
 public:
  explicit MovieAhead(const CameraConfig& config)
      : MovieBase(config),
        delay_(std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double, std::milli>(config.faults.decoderDelayMs))),
        speed_(config.clock.speed),
        slots_(std::make_unique<Slot[]>(kAheadFrames)) {
    for (size_t k = 0; k < kAheadFrames; ++k)
      if (NewDizImagePrototype(slots_[k].image.get(), config.width, config.height, 1, TYP_UINT8) != NO_ERRORS)
        throw std::invalid_argument("movie " + path_ + " cannot be read");
    // The ring is filled here, before the camera's first capture, at the program's priority: the
    // first frames would otherwise fall on a program setting itself up.
    wanted_ = startFrame_;
    while (tail_ < kAheadFrames && decodeInto(slots_[tail_])) {
      slots_[tail_].ready = Clock::now();
      ++tail_;
    }
    if (tail_ < kAheadFrames) noteEnd();
    thread_ = std::thread(&MovieAhead::decodeAhead, this);
    // The thread has given way before the first capture can be taken.
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return running_; });
  }

  ~MovieAhead() override {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }

  MovieAhead(const MovieAhead&) = delete;
  MovieAhead& operator=(const MovieAhead&) = delete;

  void drawAt(uint64_t frameNo, int64_t captureNs, DizImg& out) override {
    static_cast<void>(drawInTime(frameNo, captureNs, Clock::now(), out));
  }

  FrameDraw drawInTime(uint64_t, int64_t captureNs, Clock::time_point due, DizImg& out) override {
    std::unique_lock<std::mutex> lock(mutex_);
    const FrameDraw drawn = once_ ? takeOnce(captureNs, due, out) : takeLooped(due, out);
    lock.unlock();
    changed_.notify_all();
    return drawn;
  }

 private:
  struct Slot {
    Scoped_DizImg image;
    int64_t index = 0;
    Clock::time_point ready;
  };

  Slot& slot(uint64_t position) { return slots_[position % kAheadFrames]; }

  FrameDraw takeLooped(Clock::time_point due, DizImg& out) {
    // A movie that cannot be read keeps the picture before it.
    if (head_ == tail_) return broken_ ? FrameDraw::Drawn : FrameDraw::DecoderBehind;
    Slot& next = slot(head_);
    // Not taken: the next frame shows it, so that the movie plays on in its order.
    if (next.ready > due) return FrameDraw::DecoderBehind;
    copyRows(*next.image.get(), out);
    shown_ = next.index;
    ++head_;
    return FrameDraw::Drawn;
  }

  FrameDraw takeOnce(int64_t captureNs, Clock::time_point due, DizImg& out) {
    if (!firstDue_) firstDue_ = due;
    const int64_t wanted = wantedAt(captureNs);
    if (ended_) {
      holdEmptyRoad(out);
      return FrameDraw::Drawn;
    }
    // A camera faster than the movie: the capture falls on the frame shown last, which `out` holds.
    if (wanted <= shown_) return FrameDraw::Drawn;
    while (head_ < tail_ && slot(head_).index < wanted) ++head_;
    if (head_ < tail_) {
      Slot& next = slot(head_);
      // Gone on past it: after this capture's time was over (a late capture), or before the
      // decoder reached it (the decoder caught up with the camera's time).
      if (next.index > wanted) return wanted <= passedOver_ ? FrameDraw::Passed : FrameDraw::DecoderBehind;
      ++head_;
      if (next.ready > due) return FrameDraw::DecoderBehind;
      copyRows(*next.image.get(), out);
      shown_ = wanted;
      return FrameDraw::Drawn;
    }
    if (endIndex_ >= 0 && wanted >= endIndex_) {
      ended_ = true;
      holdEmptyRoad(out);
      return FrameDraw::Drawn;
    }
    return FrameDraw::DecoderBehind;
  }

  // Played once, from the first capture on: the movie frame of steady time t, as wantedAt reckons
  // it in camera time, and the moment a frame's slot is no longer kept for a late capture.
  int64_t indexAt(Clock::time_point t) const {
    return startFrame_ + static_cast<int64_t>(std::llround(std::chrono::duration<double>(t - *firstDue_).count() * speed_ * fps_));
  }
  Clock::time_point keptUntil(int64_t index) const {
    const double seconds = (static_cast<double>(index - startFrame_ + kKeptPastFrames) + 0.5) / (fps_ * speed_);
    return *firstDue_ + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  }

  // The next frame into `into`: its index and pixels. False at the movie's end when played once,
  // and when looped for a movie that cannot be read from its start.
  bool decodeInto(Slot& into) {
    const DizImg* frame = readFrame(wanted_);
    if (frame == nullptr) return false;
    copyRows(*frame, *into.image.get());
    into.index = wanted_++;
    return true;
  }

  // Under the mutex: nothing more to decode.
  void noteEnd() {
    if (once_)
      endIndex_ = wanted_;
    else
      broken_ = true;
  }

  // Under the mutex: room for one more frame, or false after a wait (the caller looks again).
  // Played once, a full ring first gives up the slots whose time is over.
  bool makeRoom(std::unique_lock<std::mutex>& lock) {
    if (tail_ - head_ < kAheadFrames) return true;
    if (!once_ || !firstDue_) {
      giveWay(true);
      changed_.wait(lock);
      return false;
    }
    const Clock::time_point now = Clock::now();
    while (head_ < tail_ && keptUntil(slot(head_).index) <= now) passedOver_ = slot(head_++).index;
    if (tail_ - head_ < kAheadFrames) return true;
    giveWay(true);
    changed_.wait_until(lock, keptUntil(slot(head_).index));
    return false;
  }

  // Under the mutex: the frames decoded whose time has not come (looped, or before the first
  // capture: every frame in the ring).
  int64_t readyAhead() const {
    if (!once_ || !firstDue_) return static_cast<int64_t>(tail_ - head_);
    return wanted_ - indexAt(Clock::now());
  }

  // The decoding thread's priority: nice 10 while it is ahead (or the program's, when that is
  // lower), the program's while it falls behind. Raising a nice value needs no privilege, lowering
  // it does: where a change fails the thread goes on as it is, and a refused lowering would be
  // refused at every frame after it as well.
  void giveWay(bool ahead) {
    if (ahead == givenWay_ || (!ahead && catchUpRefused_)) return;
    const int nice = ahead ? std::max(kDecodingNice, programNice_) : programNice_;
    if (setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), nice) == 0)
      givenWay_ = ahead;
    else if (!ahead)
      catchUpRefused_ = true;
  }

  // The decoding thread: it gives way, then keeps the ring filled until the movie ends or the
  // camera goes.
  void decodeAhead() {
    // A new thread has the nice value of the one that made it: the program's.
    programNice_ = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
    giveWay(true);
    std::unique_lock<std::mutex> lock(mutex_);
    running_ = true;
    changed_.notify_all();
    while (!stop_ && endIndex_ < 0 && !broken_) {
      if (!makeRoom(lock)) continue;
      if (readyAhead() < kBehindFrames) giveWay(false);
      if (delay_ > Clock::duration::zero() && changed_.wait_for(lock, delay_, [this] { return stop_; })) break;
      // Behind the camera's time: on from the frame after now's, which can still be ready in time.
      if (once_ && firstDue_) wanted_ = std::max(wanted_, indexAt(Clock::now()) + 1);
      Slot& into = slot(tail_);
      lock.unlock();
      const bool decoded = decodeInto(into);
      lock.lock();
      if (!decoded) {
        noteEnd();
        break;
      }
      into.ready = Clock::now();
      ++tail_;
    }
    changed_.wait(lock, [this] { return stop_; });
  }

  const Clock::duration delay_;
  const double speed_;
  std::unique_ptr<Slot[]> slots_;
  // The decoding's own (with the reader and its next frame): the movie frame the next slot is for.
  int64_t wanted_ = 0;
  int programNice_ = 0;
  bool givenWay_ = false;
  bool catchUpRefused_ = false;

  // Under the mutex: the ring (filled at tail_, emptied at head_), the end of a movie played once
  // (-1: not reached), a looped movie that cannot be read, the first capture's time, the last frame
  // whose slot went to a frame to come untaken; the thread's start and stop.
  std::mutex mutex_;
  std::condition_variable changed_;
  uint64_t head_ = 0;
  uint64_t tail_ = 0;
  int64_t endIndex_ = -1;
  bool broken_ = false;
  std::optional<Clock::time_point> firstDue_;
  int64_t passedOver_ = -1;
  bool running_ = false;
  bool stop_ = false;
  std::thread thread_;  // last: started once everything it uses exists
};
}  // namespace

std::unique_ptr<FrameSource> makeSceneSource(const CameraConfig& config) { return std::make_unique<SceneSource>(config); }
std::unique_ptr<FrameSource> makeMovieSource(const CameraConfig& config) {
  if (config.clock.mode == ClockMode::RealTime) return std::make_unique<MovieAhead>(config);
  return std::make_unique<MovieSource>(config);
}

void registerLaneSources() {
  registerSourceKind("scene", &makeSceneSource);
  registerSourceKind("movie", &makeMovieSource);
}

}  // namespace camera_sim
