#include "camera-sim/lane-sources/lane-sources.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <fstream>
#include <memory>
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

// The nice value of the decoding thread once it has filled its frames ahead: a program thread
// (nice 0) then gets about nine tenths of a processor it shares with it. While a capture waits for
// it, it goes back to nice 0 where that is permitted, so that the capture does not wait at nice 10. On busy processors it
// still keeps a share, where a thread of the idle policy gets next to none and the capture would
// wait for it.
constexpr int kDecodingNice = 10;

class MovieSource : public FrameSource {
 public:
  // The reader is owned from the start: a movie that is refused throws from here, where no
  // destructor of ours would run.
  explicit MovieSource(const CameraConfig& config)
      : path_(config.source.path),
        once_(config.source.once),
        startFrame_(config.source.startFrame),
        fps_(config.fps),
        reader_(openMovie(path_, config)) {
    if (once_) keepHeldFrame(config.source.holdFrame);
    // A real camera spends no processor time on its pictures: in real time the movie is decoded
    // ahead on a thread that gives way to the program's own once ahead, and the capture only copies.
    if (once_ && config.clock.mode == ClockMode::RealTime) startDecodingAhead(config);
  }

  ~MovieSource() override {
    if (!ahead_.joinable()) return;
    stop_.store(true, std::memory_order_release);
    wake_.fetch_add(1, std::memory_order_release);
    wake_.notify_all();
    ahead_.join();
  }

  void draw(uint64_t frameNo, DizImg& out) override { drawAt(frameNo, 0, out); }

  void drawAt(uint64_t, int64_t captureNs, DizImg& out) override {
    if (ahead_.joinable())
      playAhead(captureNs, out);
    else if (once_)
      playOnce(captureNs, out);
    else
      playLooped(out);
  }

  int64_t shownIndex(uint64_t) const override { return shown_; }

 private:
  // Two seconds of frames decoded ahead: while a program sets itself up at its first frame (over a
  // second of processor time), the decoding, which gives way to it, falls behind.
  static constexpr double kAheadSeconds = 2.0;

  // Frames in the movie's order; at its end it starts again (a frame that cannot be read keeps
  // the picture before it).
  void playLooped(DizImg& out) {
    const DizImg* frame = reader_->readNextGreyFrame();
    if (frame == nullptr && reader_->seek(0)) {
      frame = reader_->readNextGreyFrame();
      next_ = 0;
    }
    if (frame == nullptr) return;
    shown_ = next_++;
    copyRows(*frame, out);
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

  void playOnce(int64_t captureNs, DizImg& out) {
    const int64_t wanted = wantedAt(captureNs);
    if (!ended_ && next_ <= wanted) {
      if (const DizImg* frame = readOnTo(*reader_, next_, wanted)) {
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

  // playOnce with the frames decoded ahead. The capture waits only for a frame the decoding
  // thread has not reached (it runs up to two seconds ahead), and then without any lock that thread
  // could hold while it waits for a processor.
  void playAhead(int64_t captureNs, DizImg& out) {
    const int64_t wanted = wantedAt(captureNs);
    if (!ended_ && wanted > shown_) {
      floor_.store(wanted, std::memory_order_relaxed);
      for (;;) {
        const uint32_t seen = progress_.load(std::memory_order_acquire);
        const uint64_t tail = tail_.load(std::memory_order_acquire);
        uint64_t head = head_.load(std::memory_order_relaxed);
        while (head < tail && slotIndex_[head % slotIndex_.size()] < wanted) ++head;
        const bool decoded = head < tail && slotIndex_[head % slotIndex_.size()] == wanted;
        if (decoded) copyRows(*slots_[head % slotIndex_.size()].get(), out);
        head_.store(decoded ? head + 1 : head, std::memory_order_release);
        wake_.fetch_add(1, std::memory_order_release);
        wake_.notify_one();
        if (decoded) {
          shown_ = wanted;
          floor_.store(wanted + 1, std::memory_order_relaxed);
          return;
        }
        // The thread decodes from the capture's frame on, so a later one first cannot happen;
        // should it, `out` keeps the frame shown last rather than the capture waiting for good.
        if (head < tail) return;
        const int64_t end = aheadEnd_.load(std::memory_order_acquire);
        if (end >= 0 && wanted >= end) break;
        // The capture waits for the decoding thread: it must not wait at that thread's lower
        // priority as well.
        captureWaiting_.store(true, std::memory_order_release);
        progress_.wait(seen, std::memory_order_acquire);
        captureWaiting_.store(false, std::memory_order_release);
      }
      ended_ = true;
    }
    if (ended_) holdEmptyRoad(out);
  }

  void holdEmptyRoad(DizImg& out) {
    copyRows(*held_.get(), out);
    shown_ = -1;
  }

  void startDecodingAhead(const CameraConfig& config) {
    const auto depth = static_cast<size_t>(std::max(1L, std::lround(kAheadSeconds * config.fps)));
    slots_ = std::make_unique<Scoped_DizImg[]>(depth);
    slotIndex_.assign(depth, 0);
    for (size_t k = 0; k < depth; ++k)
      if (NewDizImagePrototype(slots_[k].get(), config.width, config.height, 1, TYP_UINT8) != NO_ERRORS)
        throw std::invalid_argument("movie " + path_ + " cannot be read");
    // The slots are filled here, before the camera's first capture: two seconds of movie cost the
    // decoding most of a second of processor time, which would otherwise fall on the program's
    // first frames, with the decoding at the program's priority since those captures wait for it.
    Decoding decoding;
    decoding.wanted = startFrame_;
    while (decoding.tail < depth && decodeNext(decoding)) {
    }
    ahead_ = std::thread(&MovieSource::decodeAhead, this, decoding);
    // The thread has given way before the first capture can be taken.
    running_.wait(false, std::memory_order_acquire);
  }

  // Where the decoding stands: the reader's next frame, the movie frame the next slot is for, the
  // slots filled so far.
  struct Decoding {
    int64_t next = 0;
    int64_t wanted = 0;
    uint64_t tail = 0;
  };

  // The next frame a capture can still want into the next slot, or the movie's end noted; false
  // at the end.
  bool decodeNext(Decoding& d) {
    // Behind the captures: on from the one waiting (reading on, as the movie's key frames may be
    // far apart).
    d.wanted = std::max(d.wanted, floor_.load(std::memory_order_relaxed));
    const DizImg* frame = readOnTo(*reader_, d.next, d.wanted);
    if (frame == nullptr) {
      aheadEnd_.store(d.wanted, std::memory_order_release);
    } else {
      copyRows(*frame, *slots_[d.tail % slotIndex_.size()].get());
      slotIndex_[d.tail % slotIndex_.size()] = d.wanted++;
      tail_.store(++d.tail, std::memory_order_release);
    }
    progress_.fetch_add(1, std::memory_order_release);
    progress_.notify_all();
    return frame != nullptr;
  }

  // The decoding thread: the movie's frames in order into the free slots, from the next one a
  // capture can still want, until the movie ends. It starts with the slots filled and gives way;
  // it keeps them filled at nice 10.
  void decodeAhead(Decoding decoding) {
    bool givenWay = false;
    const auto giveWay = [&givenWay] {
      // Raising a nice value needs no privilege (and cannot be undone without); where it fails
      // all the same, the thread goes on at the program's priority.
      if (!givenWay) static_cast<void>(setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), kDecodingNice));
      givenWay = true;
    };
    const bool ended = aheadEnd_.load(std::memory_order_acquire) >= 0;
    if (!ended) giveWay();
    running_.store(true, std::memory_order_release);
    running_.notify_all();
    while (!ended) {
      const uint32_t seen = wake_.load(std::memory_order_acquire);
      if (stop_.load(std::memory_order_acquire)) return;
      if (decoding.tail - head_.load(std::memory_order_acquire) >= slotIndex_.size()) {
        giveWay();
        wake_.wait(seen, std::memory_order_acquire);
        continue;
      }
      // A capture waits for this thread: back at the program's priority until it is ahead again,
      // where the system lets it (lowering a nice value needs the privilege to).
      if (givenWay && captureWaiting_.load(std::memory_order_acquire) &&
          setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 0) == 0)
        givenWay = false;
      if (!decodeNext(decoding)) break;
    }
    // The movie has ended: nothing more to decode until the camera goes.
    for (uint32_t seen = wake_.load(std::memory_order_acquire); !stop_.load(std::memory_order_acquire);
         seen = wake_.load(std::memory_order_acquire))
      wake_.wait(seen, std::memory_order_acquire);
  }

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

  std::string path_;
  bool once_;
  int64_t startFrame_;
  double fps_;
  ReaderPtr reader_;  // the capture's own; with decoding ahead, the decoding thread's
  Scoped_DizImg held_;
  bool started_ = false;
  bool ended_ = false;
  int64_t firstNs_ = 0;
  int64_t next_ = 0;    // the index of the next frame the reader gives
  int64_t shown_ = -1;  // the index of the last frame drawn

  // Decoding ahead: the slots, a ring the thread fills at tail_ and the capture empties at head_,
  // each with its movie index; the frame the capture wants next; where the movie ended (-1: not
  // yet); counters that change whenever the thread has something new (progress_) and whenever
  // the capture freed slots or the camera goes (wake_), to wait on.
  std::unique_ptr<Scoped_DizImg[]> slots_;
  std::vector<int64_t> slotIndex_;
  std::atomic<uint64_t> head_{0};
  std::atomic<uint64_t> tail_{0};
  std::atomic<int64_t> floor_{0};
  std::atomic<int64_t> aheadEnd_{-1};
  std::atomic<uint32_t> progress_{0};
  std::atomic<uint32_t> wake_{0};
  std::atomic<bool> stop_{false};
  // A capture is waiting for a frame the thread has not decoded yet.
  std::atomic<bool> captureWaiting_{false};
  // The decoding thread has started (and given way, unless the movie ended within the slots).
  std::atomic<bool> running_{false};
  std::thread ahead_;  // last: started once everything it uses exists
};

}  // namespace

std::unique_ptr<FrameSource> makeSceneSource(const CameraConfig& config) { return std::make_unique<SceneSource>(config); }
std::unique_ptr<FrameSource> makeMovieSource(const CameraConfig& config) { return std::make_unique<MovieSource>(config); }

void registerLaneSources() {
  registerSourceKind("scene", &makeSceneSource);
  registerSourceKind("movie", &makeMovieSource);
}

}  // namespace camera_sim
