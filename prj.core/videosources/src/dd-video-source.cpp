/*
 * Feeds the frames of a dd device to consumers, each through a stream of its own with two pixel
 * buffers. init() must set the device before a consumer is added. The driver calls
 * ddVideoSourceCallback(), which finds the consumer's entry and lets deliver() filter the frame by
 * number and push it as a part with pooled pixels. Meanwhile run() waits on the device and watches
 * the flags set through stop(). A mutex-guarded count of running callbacks lets run() announce the
 * end only after the last frame.
 */
#include "videosources/dd-video-source.h"

#include <algorithm>
#include <exception>
#include <iterator>
#include <utility>
#include <string>
#include <thread>

#include "mxlog/mxlog.h"
#include "videosources/video-source-status.h"

namespace {

constexpr const char* kLogger = "DDVideoSource";
constexpr int kUuidSize = 256;

}  // namespace

int DDVideoSource::init(ddHandle device, const tbf::PSubsystemServices& ss, const mxprops::PTree::ConstRef& props) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(ss));
  if (device == nullptr) return videosources::kBadArgument;
  dd = device;
  startupDelay = props.get<int>("startup-delay", 0);
  breakAtFrame = props.get<int>("break-at-frame", -1);
  // A settings file replaces the separate settings: auto-gain and fps are then not read at all.
  // Its name comes from the subsystem's own config, the other values from props.
  const std::string settingsFile = services().getMyConfig().get<std::string>("settings-file", "");
  // Answers are not acted on: a device without a setting refuses it, and nothing follows from that.
  if (!settingsFile.empty()) {
    ddLoadSettings(dd, settingsFile.c_str());
  } else {
    if (props.get<bool>("auto-gain", true)) ddSetSetting(dd, DD_SETTING_GAIN, 0, 1);
    ddSetSetting(dd, DD_SETTING_AUTO_CONTROL, 0, 1);
    ddSetSetting(dd, DD_SETTING_FRAME_RATE, props.get<int>("fps", 40), 0);
  }
  char identity[kUuidSize] = "";
  if (ddGetUuid(dd, identity, kUuidSize) == DD_OK) setUuid(identity);
  initialized = true;
  return videosources::kOk;
}

DDVideoSource::~DDVideoSource() {
  for (const auto& entry : consumerEntries) giveBackBuffers(*entry);
}

void DDVideoSource::giveBackBuffers(ConsumerEntry& entry) {
  // A pool made anew for another prototype frees the buffers of the old one.
  for (DizImg& buffer : entry.buffers) {
    if (pool)
      pool->giveBack(buffer);
    else
      FreeDizImage(&buffer);
  }
}

// The steps depend on each other: the capabilities give the image layout, the layout decides
// whether the present pool can stay, and the pool supplies both buffers. The callback is
// registered last, when the buffers are in place. After a failure the entry is half built, and
// addConsumer() undoes it.
int DDVideoSource::openEntryStream(ConsumerEntry* entry) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, ddOpenStream(&entry->stream, dd));
  ddCapabilities prototype{};
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, ddGetCapabilities(dd, &prototype));
  if (!pool || !pool->fits(prototype)) pool = FramePixelPool::create(prototype);
  for (DizImg& buffer : entry->buffers) QEL_LOGGED_GUARDED_CALL_AS(kLogger, pool->acquire(&buffer));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, ddSetStreamBuffers(entry->stream, &entry->buffers[0], &entry->buffers[1]));
  // The driver gets the entry's address as user data, so the entry must not move while its stream
  // is open. The list holds unique_ptrs, and its growth moves only those.
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, ddSetStreamCallback(entry->stream, ddVideoSourceCallback, entry));
  return videosources::kOk;
}

int DDVideoSource::addConsumer(VideoConsumer* consumer) {
  if (consumer == nullptr) return videosources::kBadArgument;
  for (const auto& entry : consumerEntries)
    if (entry->consumer == consumer) return videosources::kBadArgument;
  auto entry = std::make_unique<ConsumerEntry>(ConsumerEntry{this, nullptr, consumer});
  const int status = openEntryStream(entry.get());
  if (status != videosources::kOk) {
    // A stream left open would go on taking copies of every frame for nobody.
    if (entry->stream != nullptr) ddCloseStream(&entry->stream, dd);
    giveBackBuffers(*entry);
    return status;
  }
  consumerEntries.push_back(std::move(entry));
  return videosources::kOk;
}

int DDVideoSource::removeConsumer(VideoConsumer* consumer) {
  if (consumer == nullptr) return videosources::kBadArgument;
  const auto found = std::find_if(consumerEntries.begin(), consumerEntries.end(),
                                  [&](const std::unique_ptr<ConsumerEntry>& e) { return e->consumer == consumer; });
  if (found == consumerEntries.end()) return videosources::kConsumerNotAttached;
  std::unique_ptr<ConsumerEntry> entry = std::move(*found);
  consumerEntries.erase(found);
  const int closed = ddCloseStream(&entry->stream, dd);
  // A stream still open may still write into its buffers: they are left to it.
  if (closed == DD_OK) giveBackBuffers(*entry);
  return closed;
}

void DDVideoSource::emitStreamStarted() {
  for (const auto& entry : consumerEntries) entry->consumer->streamStarted();
}

void DDVideoSource::emitStreamStopped() {
  for (const auto& entry : consumerEntries) entry->consumer->streamStopped();
}

// Must not be called from within deliver(): the caller's own count would keep this waiting for
// ever.
void DDVideoSource::waitForCallbacks() {
  std::unique_lock<std::mutex> lock(callbacksLock);
  callbacksDone.wait(lock, [&] { return callbacksInProgress == 0; });
}

int DDVideoSource::run() {
  stopRequested = false;
  runThread = std::this_thread::get_id();
  deliveredBesideRun = false;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, ddRun(dd));
  emitStreamStarted();
  int result = videosources::kOk;
  // A consumer may already have asked for a stop in streamStarted(), and then no frame is waited
  // for.
  if (!stopRequested) {
    while (stopCode == 0) {
      result = ddWaitForNextFrame(dd);
      if (stopRequested || result < 0) break;
    }
  }
  // Paused first: a callback that looks at its stream from now on delivers nothing. The ones that
  // looked before are let finish, so the consumers hear of the stop after their last frame.
  const int paused = ddPause(dd);
  waitForCallbacks();
  emitStreamStopped();
  if (paused < 0) {
    MXLOG(mxlog::CRITICAL, kLogger, "QEL_LOGGED_GUARDED_CALL(%s) => %d", "ddPause(dd)", paused);
    return videosources::kInternalError;
  }
  const int code = stopCode;
  // A negative stop code, such as a consumer's failure, outranks the result of the last wait.
  return code < 0 ? code : result;
}

int DDVideoSource::stop() {
  stopRequested = true;
  return videosources::kOk;
}

// Keeps the first negative code: with -5 stored, a later -7 changes nothing, while 0 or a positive
// value is replaced. A failed exchange reloads current, so the test is repeated on the value that
// another thread has just stored.
int DDVideoSource::stop(int code) {
  int current = stopCode.load();
  while (current >= 0 && !stopCode.compare_exchange_weak(current, code)) {
  }
  return stop();
}

void DDVideoSource::dumpStreamStates(FILE* file) {
  for (size_t i = 0; i < consumerEntries.size(); ++i) {
    ddStreamState state{};
    if (ddGetStreamState(consumerEntries[i]->stream, &state) == DD_OK)
      std::fprintf(file, "{stream: %d, state: {frameCount: %d, droppedTotal: %d}}\n", static_cast<int>(i),
                   state.frameCount, state.droppedTotal);
    else
      std::fprintf(file, "{stream: %d, state: error}\n", static_cast<int>(i));
  }
}

int DDVideoSource::deliver(ConsumerEntry& entry, const DizImg* frame, ddStreamHandle hStream) {
  {
    // Counted before the stream state is read: once run() has paused the device, a callback either
    // finds the stream not running or is already in the count that waitForCallbacks() watches.
    const std::lock_guard<std::mutex> lock(callbacksLock);
    ++callbacksInProgress;
  }
  // The destructor lowers the count on every way out, a throwing consumer included; a missed
  // decrement would leave run() waiting.
  struct Done {
    DDVideoSource& source;
    ~Done() {
      {
        const std::lock_guard<std::mutex> lock(source.callbacksLock);
        --source.callbacksInProgress;
      }
      source.callbacksDone.notify_all();
    }
  } done{*this};

  ddStreamState state{};
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, ddGetStreamState(hStream, &state));
  if (state.runningState != DD_RUNNING) return videosources::kEndOfRange;
  // The number at which this frame was written: newer frames may have arrived since.
  const int frameNo = state.deliveredFrameNo;
  if (frameNo < startupDelay) return videosources::kOk;
  // With startup-delay 10 and break-at-frame 50, frames 10 to 49 are pushed and frame 50 stops the
  // source. A limit of 0 or less is no limit.
  if (breakAtFrame > 0 && frameNo >= breakAtFrame) {
    stop(videosources::kEndOfRange);
    return videosources::kEndOfRange;
  }
  const tbf::PFramePart part = lendFramePart(entry, frame, hStream, frameNo);
  const int result = entry.consumer->pushFrame(this, part);
  if (result < 0) {
    MXLOG(mxlog::DEBUG, kLogger, "Consumer caused stream to stop: ret=%d, ty=%s", result,
          videoConsumerTypeName(*entry.consumer).c_str());
    stop(result);
  }
  return result;
}

// Avoids a copy where it can: a fresh pooled buffer takes the delivered one's place in the stream,
// and the part gets the delivered one. If the frame lies in neither of the entry's buffers, or the
// driver refuses the exchange, the pixels are copied into the fresh buffer. The result is empty if
// no buffer can be had or the copy fails.
tbf::PFramePart DDVideoSource::lendFramePart(ConsumerEntry& entry, const DizImg* frame, ddStreamHandle hStream,
                                             int frameNo) {
  if (!pool) return {};
  DizImg pixels{};
  if (pool->acquire(&pixels) != NO_ERRORS) return {};
  DizImg* const held = std::find_if(std::begin(entry.buffers), std::end(entry.buffers),
                                    [&](const DizImg& buffer) { return buffer.data == frame->data; });
  if (held != std::end(entry.buffers) && ddReplaceStreamBuffer(hStream, frame, &pixels) == DD_OK) {
    // The stream writes into the fresh buffer from now on; the delivered one is the frame's.
    std::swap(*held, pixels);
  } else if (CopyDizImage(&pixels, frame) != NO_ERRORS) {
    pool->giveBack(pixels);
    return {};
  }
  return createPooledFramePart(*pool, pixels, frameNo);
}

int ddVideoSourceCallback(const DizImg* frame, ddStreamHandle hStream, void* userData) {
  if (userData == nullptr) return videosources::kBadArgument;
  const int valid = AssureDizImageIsValid(frame);
  if (valid != NO_ERRORS) return valid;
  auto* entry = static_cast<DDVideoSource::ConsumerEntry*>(userData);
  // A standard exception from a consumer becomes an error status here instead of passing into the
  // driver that made the call.
  try {
    if (entry->source == nullptr || entry->consumer == nullptr) return videosources::kInternalError;
    if (std::this_thread::get_id() != entry->source->runThread) entry->source->deliveredBesideRun = true;
    return entry->source->deliver(*entry, frame, hStream);
  } catch (const std::exception& error) {
    MXLOG(mxlog::FATAL, kLogger, "Exception in ddVideoSourceCallback: %s", error.what());
    return videosources::kInternalError;
  }
}
