// The visualizer's set-up, its thread and loop, and the inputs the pipeline hands it.
#include <X11/Xlib.h>
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <type_traits>
#include <utility>

#include <opencv2/highgui.hpp>

#include "mxlog/mxlog.h"
#include "rerazud-services/subsystem-status.h"
#include "rovadezazadavis/async-ocv-visualizer.h"
#include "rovadezazadavis/visualizer-item-names.h"
#include "utils/iddefs.h"

namespace tro {

namespace {

constexpr const char* kLogger = "AsyncOCVRovadezazadaVisualizer";
// Values that met a render and wait for the next one; beyond this the oldest go.
constexpr std::size_t kMaxQueuedInputs = 1000;
constexpr auto kShiftWindow = std::chrono::seconds(2);
constexpr auto kStopWait = std::chrono::seconds(5);
// Values left for the render to free: shield geometries replaced before a render read them and
// the values callers gave up. Frames come every 25 ms and a render follows the last one by its
// duration and the loop's period, so one or two frames' values (a few each) wait between renders.
constexpr std::size_t kRetiredValues = 32;

// FNV-1a: a few instructions a character, inline, touching nothing but the name.
std::size_t nameHash(std::string_view name) {
  std::uint64_t h = 14695981039346656037ull;
  for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return static_cast<std::size_t>(h);
}

// Whether destroying the value frees memory.
bool holdsMemory(const Json::Value& value) {
  const Json::ValueType type = value.type();
  return type == Json::stringValue || type == Json::arrayValue || type == Json::objectValue;
}

// Debian's highgui aborts the process at its first window call without a display.
bool displayAvailable() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) return false;
  XCloseDisplay(display);
  return true;
}

// A render woken by a frame push would otherwise take the core from the pipeline's thread in the
// middle of its calls; a batch thread waits for the scheduler's tick instead and keeps its share.
void lowerWakeupPriority() {
  sched_param param{};
  param.sched_priority = 0;
  if (pthread_setschedparam(pthread_self(), SCHED_BATCH, &param) != 0)
    MXLOG(mxlog::DEBUG, kLogger, "The visualizer thread keeps the default scheduling");
}

bool isShiftKey(int lowByte) { return lowByte == 225 || lowByte == 226; }

}  // namespace

int OcvKeySource::waitKey(int milliseconds) { return cv::waitKey(milliseconds); }

AsyncOCVRovadezazadaVisualizer::AsyncOCVRovadezazadaVisualizer() = default;

AsyncOCVRovadezazadaVisualizer::~AsyncOCVRovadezazadaVisualizer() {
  stopThread();
  recorder.reset();
  vehicleRecognizer.reset();
}

PRovadezazadaVisualizer createRovadezazadaVisualizer() { return std::make_shared<AsyncOCVRovadezazadaVisualizer>(); }

int visThreadProc(void* visualizer) {
  try {
    return static_cast<AsyncOCVRovadezazadaVisualizer*>(visualizer)->visLoop();
  } catch (const std::exception& e) {
    MXLOG(mxlog::FATAL, kLogger, "Exception in visThreadProc: %s", e.what());
  } catch (...) {
    // The video writer's exception has no base class.
    MXLOG(mxlog::FATAL, kLogger, "Exception in visThreadProc: %s", "unknown exception");
  }
  return kStatusFailed;
}

int AsyncOCVRovadezazadaVisualizer::init(const tbf::PSubsystemServices& services) {
  std::lock_guard<std::recursive_mutex> lock(stateMutex);
  if (initialized) {
    MXLOG(mxlog::CRITICAL, kLogger, "QEL_LOGGED_GUARDED_CALL(%s) => %d", "AbstractSubsystem::init(ss)", -4);
    return kStatusFailed;
  }
  {
    // Before the first update, which may already retire its value.
    std::lock_guard<std::mutex> shieldLock(shieldValueMutex);
    retiredShieldValues.reserve(kRetiredValues);
    retiredShieldValuesToFree.reserve(kRetiredValues);
    retiredValues.reserve(kRetiredValues);
  }
  try {
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(services));
    if (!settingsRef) settingsRef.emplace(services->getMyConfig());
    const mxprops::PTree::ConstRef& own = settings();
    maxWaitFrame = own.get<int>("max-wait-frame", 100);
    maxWaitData = own.get<int>("max-wait-data", 100);
    fpsMeter.alpha = own.get<double>("fps-meter-alpha", 0.7);
    synchronousMode = own.get<bool>("synchronous-mode", false);
    if (synchronousMode) MXLOG(mxlog::INFO, kLogger, "Visualizer is in synchronous mode");
    paused = own.get<bool>("initially-paused", false);
    initVisItems();
    initImgItems();
    const int fps = own.get<int>("max-fps", 40);
    // 0 divides by zero; above 1000 the period is 0 and a key wait of 0 waits for ever.
    if (fps < 1 || fps > 1000)
      throw mxprops::PropsError(mxprops::PTree::joinPaths(own.getPrefix(), "max-fps"),
                                "visualizer setting outside 1 to 1000: ");
    maxFps = fps;
    periodMs = static_cast<int>(1000.0 / maxFps);
    showWindow = own.get<bool>("show-window", true);
    sendToEncp = own.get<bool>("send-to-encp", true);
    shieldWindowXPadding = own.get<int>("shield-window-x-padding", 50);
    shieldWindowYPadding = own.get<int>("shield-window-y-padding", 50);
    (void)own.get<int>("shield-feature-line-width", 1);

    const mxprops::PTree::ConstRef& root = services->getRootConfig();
    const std::string side = root.get<std::string>("core.instance.side");
    const std::string axis = root.get<std::string>("core.instance.axis");
    const std::string direction = root.get<std::string>("lane.direction", std::string("forward"));
    const int laneId = root.get<int>("lane.lane-id");
    const std::string locationId = root.get<std::string>("lane.location-id");
    windowName = utils::getCoreId(locationId, laneId, boost::optional<std::string>(direction), axis, side);

    const std::string recordFileName = own.get<std::string>("record-file-name", std::string());
    const int bitrate = own.get<int>("record-bitrate", 4000000);
    const int recordFps = own.get<int>("record-fps", 40);
    if (!recordFileName.empty()) {
      recorder = std::make_unique<VisVideoRecorder>();
      QEL_LOGGED_GUARDED_CALL_AS(kLogger, recorder->init(recordFileName, recordFps, bitrate));
    }

    const mxprops::PTree::ConstRef core = root.getSubtree("core");
    update(visitems::kYTopPxCutoff, Json::Value(core.get<int>("world-3d-geometry.y-top-px-cutoff", -1)));
    update(visitems::kMinWheelBottomY, Json::Value(core.get<int>("min-wheel-bottom-y", 0)));
    update(visitems::kYHorizon, Json::Value(core.get<int>("world-3d-geometry.height-calibration-y-horizon", 0)));
  } catch (const std::exception& e) {
    MXLOG(mxlog::WARNING, kLogger, "Visualizer initialization failed: %s", e.what());
    return kStatusFailed;
  }
  if (showWindow && !displayAvailable()) {
    MXLOG(mxlog::WARNING, kLogger, "No display: the visualizer runs without its window");
    showWindow = false;
  }
  if (!showWindow) imgItemMap.clear();
  {
    std::lock_guard<std::mutex> queueLock(queueMutex);
    queuedInputs.reserve(kMaxQueuedInputs);
    appliedInputs.reserve(kMaxQueuedInputs);
  }
  const int result = startThread();
  initialized = true;
  return result;
}

int AsyncOCVRovadezazadaVisualizer::startThread() {
  if (!stopRequested) return 0;
  stopRequested = false;
  loopEnded = false;
  threadRunning = true;
  if (thread.joinable()) thread.detach();
  thread = std::thread([this] {
    lowerWakeupPriority();
    loopResult = visThreadProc(this);
    loopEnded = true;
    shownEvent.signal();
    threadEndedEvent.signal();
  });
  return 0;
}

int AsyncOCVRovadezazadaVisualizer::stopThread() {
  stopRequested = true;
  if (!thread.joinable()) return 0;
  // Called from the visualizer's own thread (a stop key's handler), the join below would wait for
  // itself forever: that is a caller's fault, refused at once.
  if (thread.get_id() == std::this_thread::get_id())
    throw std::logic_error("the visualizer thread cannot stop and join itself");
  frameEvent.signal();
  if (!threadEndedEvent.timed_wait(kStopWait))
    MXLOG(mxlog::WARNING, kLogger, "Visualizer thread has not terminated normally");
  // The object must never be freed under a running thread.
  thread.join();
  return 0;
}

int AsyncOCVRovadezazadaVisualizer::visLoop() {
  if (showWindow) {
    cv::namedWindow(windowName, cv::WINDOW_AUTOSIZE);
    // A window that imshow makes by itself has a toolbar wider than a small image and stretches
    // the image to it; the image window shows the image as it is.
    for (const auto& item : imgItemMap)
      cv::namedWindow(item.second->getWindowName(), cv::WINDOW_AUTOSIZE | cv::WINDOW_GUI_NORMAL);
  }
  if (showWindow && !keySource) keySource = std::make_shared<OcvKeySource>();
  // Paused from the start, the loop still waits for a first frame to show before it holds.
  bool rendered = false;
  while (true) {
    if (stopRequested) return 0;
    bool signalled = false;
    if (synchronousMode) {
      while (!frameEvent.timed_wait(std::chrono::seconds(1)) && !stopRequested) {
      }
      signalled = true;
    } else {
      signalled = frameEvent.timed_wait(std::chrono::milliseconds(maxWaitData));
    }
    if (signalled) {
      std::lock_guard<std::mutex> lock(frameMutex);
      if (storedWCFrame) {
        const bool shield = showingShield;
        QEL_LOGGED_GUARDED_CALL_AS(kLogger, renderWC(shield));
        rendered = true;
      }
    }
    int result = 0;
    if (waitForKeys(result, rendered)) return result;
    if (synchronousMode) shownEvent.signal();
  }
}

bool AsyncOCVRovadezazadaVisualizer::waitForKeys(int& result, bool mayHold) {
  bool hold = paused && mayHold;
  do {
    // A held loop looks at the stop request on every wait, so a stop never waits for a key.
    if (stopRequested) {
      result = 0;
      return true;
    }
    if (keySource) {
      const int key = keySource->waitKey(periodMs);
      if (key != -1 && handleKey(key, hold, result)) return true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(periodMs));
    }
  } while (hold);
  return false;
}

bool AsyncOCVRovadezazadaVisualizer::handleKey(int key, bool& hold, int& result) {
  int c = key & 0xff;
  const auto now = std::chrono::steady_clock::now();
  // highgui reports letters in lower case and Shift as a key of its own.
  if (isShiftKey(c)) {
    shiftTime = now;
  } else {
    if (shiftTime && now - *shiftTime <= kShiftWindow && c >= 'a' && c <= 'z') c = c - 'a' + 'A';
    shiftTime.reset();
  }
  if (c == 'n') {
    hold = !hold;
    paused = true;
  } else {
    MXLOG(mxlog::TRACE, kLogger, "Key: %d (%d)", key, c);
    switch (c) {
      case ' ':
        hold = !hold;
        paused = false;
        break;
      case 's':
        showingShield = !showingShield;
        break;
      case 'B':
        showBgMask = !showBgMask;
        break;
      case 'Q':
        stopRequested = true;
        if (synchronousMode) shownEvent.signal();
        result = -23;
        return true;
      default:
        break;
    }
  }
  std::lock_guard<std::recursive_mutex> lock(stateMutex);
  if (const std::shared_ptr<IVehicleRecognizer> recognizer = liveRecognizer())
    recognizer->pushAuxControl(static_cast<char>(c));
  return false;
}

std::shared_ptr<IVehicleRecognizer> AsyncOCVRovadezazadaVisualizer::liveRecognizer() {
  std::shared_ptr<IVehicleRecognizer> recognizer = vehicleRecognizer.lock();
  if (!recognizer) vehicleRecognizer.reset();
  return recognizer;
}

void AsyncOCVRovadezazadaVisualizer::setTROVP(const std::shared_ptr<IVehicleRecognizer>& recognizer) {
  std::lock_guard<std::recursive_mutex> lock(stateMutex);
  vehicleRecognizer = recognizer;
}

int AsyncOCVRovadezazadaVisualizer::pushWheelCameraFrame(tbf::PFramePart frame) {
  return storeFrame(frame, storedWCFrame, storedWCFrameNo);
}

int AsyncOCVRovadezazadaVisualizer::pushBgMask(tbf::PFramePart mask) {
  return storeFrame(mask, storedBgMask, storedBgMaskFrameNo);
}

int AsyncOCVRovadezazadaVisualizer::storeFrame(const tbf::PFramePart& frame, tbf::PFramePart& slot, int& slotFrameNo) {
  if (!frame) return kStatusBadArgument;
  // A scripted key source stands in for the window.
  if (!showWindow && !keySource && !updateRequested && !recorder) return 0;
  if (static_cast<const DizImg*>(*frame)->data == nullptr) return kStatusBadArgument;
  if (stopRequested) return kStatusStopped;
  {
    std::unique_lock<std::mutex> lock(frameMutex, std::try_to_lock);
    if (!lock.owns_lock()) return 0;
    slot = frame;
    slotFrameNo = frame->getFrameNo();
  }
  frameEvent.signal();
  // Once the loop has ended nothing would signal the pass.
  if (synchronousMode)
    while (!loopEnded && !shownEvent.timed_wait(std::chrono::seconds(1))) {
    }
  return 0;
}

void AsyncOCVRovadezazadaVisualizer::FpsMeter::push(double time) {
  const double d = time - previousTime;
  if (!started) {
    started = true;
    lastSampleTime = time;
    smoothedInterval = d;
  } else {
    const double w = std::pow(1.0 - alpha, time - lastSampleTime);
    lastSampleTime = time;
    smoothedInterval = w * smoothedInterval + (1.0 - w) * d;
  }
  previousTime = time;
  shownInterval = smoothedInterval;
}

void AsyncOCVRovadezazadaVisualizer::pushFrameTimeSeries(int, double time) {
  std::lock_guard<std::mutex> lock(fpsMutex);
  fpsMeter.push(time);
  shownFrameInterval.store(fpsMeter.shownInterval, std::memory_order_relaxed);
}

void AsyncOCVRovadezazadaVisualizer::queueInput(QueuedInput input) {
  std::lock_guard<std::mutex> lock(queueMutex);
  if (queuedInputs.size() >= kMaxQueuedInputs) {
    // A value that a later one of its name replaces goes first: the new one's own name, else the
    // oldest superseded one; a value sent once (a zone) is dropped only when nothing else can be.
    const auto sameName = [](const QueuedInput& a, const QueuedInput& b) { return a.kind == b.kind && a.name == b.name; };
    auto victim = std::find_if(queuedInputs.begin(), queuedInputs.end(),
                               [&](const QueuedInput& queued) { return sameName(queued, input); });
    for (auto it = queuedInputs.begin(); victim == queuedInputs.end() && it != queuedInputs.end(); ++it)
      if (std::any_of(std::next(it), queuedInputs.end(), [&](const QueuedInput& later) { return sameName(*it, later); }))
        victim = it;
    queuedInputs.erase(victim == queuedInputs.end() ? queuedInputs.begin() : victim);
  }
  queuedInputs.push_back(std::move(input));
  inputsQueued.store(true, std::memory_order_release);
}

void AsyncOCVRovadezazadaVisualizer::applyQueuedInputs() {
  // A value queued by another thread just now is applied by the next apply, as it would be had it
  // come a moment later.
  if (!inputsQueued.load(std::memory_order_acquire)) return;
  {
    std::lock_guard<std::mutex> lock(queueMutex);
    if (queuedInputs.empty()) return;
    queuedInputs.swap(appliedInputs);
    inputsQueued.store(false, std::memory_order_relaxed);
  }
  // Emptied whatever happens, so that nothing is applied twice; the room stays.
  struct Emptied {
    std::vector<QueuedInput>& inputs;
    ~Emptied() { inputs.clear(); }
  } emptied{appliedInputs};
  for (QueuedInput& input : appliedInputs) {
    if (input.kind == QueuedInput::kVehicle)
      lastVehicle = std::move(*input.vehicle);
    else
      applyUpdate(input.name, input.value);
  }
}

Item* AsyncOCVRovadezazadaVisualizer::findItem(std::string_view name) const {
  if (itemSlots.empty()) return nullptr;
  const std::size_t mask = itemSlots.size() - 1;
  // At most half full, so a free slot ends every probe sequence.
  for (std::size_t i = nameHash(name) & mask;; i = (i + 1) & mask) {
    const ItemSlot& slot = itemSlots[i];
    if (slot.item == nullptr) return nullptr;
    if (slot.name == name) return slot.item;
  }
}

void AsyncOCVRovadezazadaVisualizer::indexItems() {
  std::size_t size = 2;
  while (size < 2 * visItems.size()) size *= 2;
  itemSlots.assign(size, ItemSlot{});
  itemNames.clear();
  for (const auto& entry : visItems) itemNames += entry.first;
  std::size_t offset = 0;
  for (const auto& [name, item] : visItems) {
    std::size_t i = nameHash(name) & (size - 1);
    while (itemSlots[i].item != nullptr) i = (i + 1) & (size - 1);
    itemSlots[i] = {std::string_view(itemNames).substr(offset, name.size()), item.get()};
    offset += name.size();
  }
}

void AsyncOCVRovadezazadaVisualizer::applyUpdate(const std::string& key, const Json::Value& value) {
  Item* const item = findItem(key);
  if (item == nullptr) return;
  try {
    item->update(value);
  } catch (const std::exception& e) {
    // Nothing is thrown into the pipeline's frame thread; the item keeps its value.
    const auto now = std::chrono::steady_clock::now();
    const auto last = refusedValueLogTimes.find(key);
    if (last == refusedValueLogTimes.end() || now - last->second >= std::chrono::minutes(1)) {
      refusedValueLogTimes[key] = now;
      MXLOG(mxlog::ERROR, kLogger, "Item %s refused its value: %s", key.c_str(), e.what());
    }
  }
}

void AsyncOCVRovadezazadaVisualizer::applyHandedOverShieldGeometry() {
  // Taken and freed here, on the render thread, with the geometries replaced unread.
  Json::Value value;
  bool handedOver = false;
  {
    std::lock_guard<std::mutex> lock(shieldValueMutex);
    retiredShieldValues.swap(retiredShieldValuesToFree);
    std::swap(handedOver, shieldValueHandedOver);
    if (handedOver) value.swap(handedOverShieldValue);
  }
  // clear keeps the room, which goes back to the callers at the next swap.
  retiredShieldValuesToFree.clear();
  if (handedOver) applyUpdate(visitems::kShieldFeatures, value);
}

template <class Value>
void AsyncOCVRovadezazadaVisualizer::setItemValue(const std::string& key, Value&& value) {
  if (key == visitems::kShieldFeatures) {
    Json::Value handedOver(std::forward<Value>(value));
    std::lock_guard<std::mutex> lock(shieldValueMutex);
    handedOverShieldValue.swap(handedOver);
    // The geometry that no render has read, if any, is left to the render while there is room;
    // else the caller frees it, after the lock.
    if (shieldValueHandedOver && retiredShieldValues.size() < retiredShieldValues.capacity())
      retiredShieldValues.push_back(std::move(handedOver));
    shieldValueHandedOver = true;
    return;
  }
  std::unique_lock<std::recursive_mutex> lock(stateMutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    queueInput({QueuedInput::kUpdate, key, std::forward<Value>(value), {}});
    return;
  }
  // Values queued earlier come first, so a queued value never overwrites a newer one.
  applyQueuedInputs();
  applyUpdate(key, value);
  if constexpr (!std::is_lvalue_reference_v<Value>) {
    if (!rendering && holdsMemory(value)) retireValue(std::move(value));
  }
}

void AsyncOCVRovadezazadaVisualizer::retireValue(Json::Value&& value) {
  if (retiredValues.size() < retiredValues.capacity()) {
    retiredValues.emplace_back();
    retiredValues.back().swap(value);
  }
}

void AsyncOCVRovadezazadaVisualizer::freeRetiredValues() {
  // clear keeps the room for the callers.
  retiredValues.clear();
}

void AsyncOCVRovadezazadaVisualizer::update(const std::string& key, const Json::Value& value) {
  setItemValue(key, value);
}

void AsyncOCVRovadezazadaVisualizer::update(const std::string& key, Json::Value&& value) {
  setItemValue(key, std::move(value));
}

void AsyncOCVRovadezazadaVisualizer::setLastVehicle(const Vehicle& vehicle) {
  std::unique_lock<std::recursive_mutex> lock(stateMutex, std::try_to_lock);
  if (!lock.owns_lock()) {
    queueInput({QueuedInput::kVehicle, std::string(), Json::Value(), std::make_unique<Vehicle>(vehicle)});
    return;
  }
  applyQueuedInputs();
  lastVehicle = vehicle;
}

void AsyncOCVRovadezazadaVisualizer::setLastVehicleIgnored() { setLastVehicle(Vehicle()); }

int AsyncOCVRovadezazadaVisualizer::showImage(const DizImg* image, const std::string& name) {
  std::lock_guard<std::recursive_mutex> lock(stateMutex);
  const auto item = imgItemMap.find(name);
  if (item != imgItemMap.end()) item->second->update(image);
  return 0;
}

void AsyncOCVRovadezazadaVisualizer::requestUpdate() { updateRequested = true; }

void AsyncOCVRovadezazadaVisualizer::requestSetVisualizerProps(const VisualizerParams& params) {
  // A failed scaler init would end the render for the run.
  if (!(std::isfinite(params.scale) && params.scale > 0)) {
    MXLOG(mxlog::WARNING, kLogger, "Visualizer scale %g ignored: not a finite number above 0", params.scale);
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(propsMutex);
  pendingProps.visItems = params.visItems;
  pendingProps.scale = params.scale;
  propsChangeRequested = true;
}

const VisualizerParams& AsyncOCVRovadezazadaVisualizer::getVisualizerProps() const {
  thread_local VisualizerParams copy;
  std::lock_guard<std::recursive_mutex> lock(propsMutex);
  copy = currentProps;
  return copy;
}

void AsyncOCVRovadezazadaVisualizer::onChangedVisualizerParams() {
  mainScaler.reset();
  mainScaler.init(currentProps.scale);
  shieldWindowScaler.reset();
  shieldWindowScaler.init(currentProps.shieldWindowScale);
  mainGrey2RGB.emplace();
  shieldGrey2RGB.emplace();
}

}  // namespace tro
