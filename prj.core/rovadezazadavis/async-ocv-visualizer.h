// tro::AsyncOCVRovadezazadaVisualizer: the debug visualizer. These are its item configuration
// members: at start-up it creates its fixed named items, the operator's marks and the optional
// image window from its own settings subtree, and the initial visibility table and view scales
// of its current properties.
//
// Settings (below the visualizer's subtree; defaults in brackets):
//   scale [0.75], shield-window-scale [2.0]: finite and above 0;
//   visibility.<item name> [true], visibility.marks [true], visibility.xt-img [false];
//   items.{display-pass-info,last-vehicle-wheels-info,last-vehicle-height-info}.org.x [10] and .y
//     [70, 83, 96], .font-scale [0.8], .font-color.r/g/b [255/0/0], .font-thickness [1, at least 0];
//   items.y-top-shield.thickness [2, at least 1], .dx [8], .dy [8];
//   items.shield-features.line-width [1, at least 1];
//   mark-count [0, at most 1000], mark-%d-x, mark-%d-y [0].
// A value that would make every later draw fail is refused with mxprops::PropsError naming its key.
// Items are drawn in name order; the item set is fixed after initVisItems.
//
// At work (init): a thread of its own renders the last stored frame, shows it in a window whose
// keys pause ('n'), step ('n' while paused), resume (' '), switch to the shield view ('s'), drop
// the mask tint ('B') and stop the run ('Q'), records it and hands it to "encp-adapter". Inputs
// from the pipeline never wait for a render (outside "synchronous-mode"): a frame that meets a
// render is dropped, a newer one follows; a value that meets a render is queued and applied at
// the start of the next one. The shield geometry is only handed over and is read by the next
// render, always (a refused one is logged there); the values a caller gives up are freed by the
// render too. The render thread is a batch thread, so that a frame push does not hand it the
// pipeline's core. Without a display the window is left out with one WARNING.
#pragma once

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>

#include "boost-event/event.h"
#include "property-tree/mxprops.h"
#include "rovadezazadavis/img-item.h"
#include "rovadezazadavis/rovadezazada-visualizer.h"
#include "rovadezazadavis/vis-key-source.h"
#include "rovadezazadavis/vis-video-recorder.h"
#include "rovadezazadavis/visualizer-items.h"
#include "rovadezazadavis/visualizer-params.h"
#include "ruvoimgprc/frame-filters.h"
#include "ruvoimgprc/scoped-dizimg.h"

namespace tro {

class AsyncOCVRovadezazadaVisualizer : public RovadezazadaVisualizer {
 public:
  // The item configuration alone, from the given settings (no thread until init).
  explicit AsyncOCVRovadezazadaVisualizer(mxprops::PTree::ConstRef settings);
  // Settings from init's services.
  AsyncOCVRovadezazadaVisualizer();
  ~AsyncOCVRovadezazadaVisualizer() override;

  int init(const tbf::PSubsystemServices& services) override;
  int pushWheelCameraFrame(tbf::PFramePart frame) override;
  void pushFrameTimeSeries(int frameNo, double time) override;
  int pushBgMask(tbf::PFramePart mask) override;
  void setLastVehicle(const Vehicle& vehicle) override;
  void setTROVP(const std::shared_ptr<IVehicleRecognizer>& recognizer) override;
  void setLastVehicleIgnored() override;
  int showImage(const DizImg* image, const std::string& name) override;
  void update(const std::string& key, const Json::Value& value) override;
  void update(const std::string& key, Json::Value&& value) override;
  void requestUpdate() override;
  void requestSetVisualizerProps(const VisualizerParams& params) override;
  // A copy owned by the calling thread, valid until its next call on that thread.
  const VisualizerParams& getVisualizerProps() const override;

  // Keys from this source instead of the window's; set before init. The loop then takes keys
  // even without a window.
  void setKeySource(std::shared_ptr<VisKeySource> source) { keySource = std::move(source); }
  // The loop's period in milliseconds; the window title.
  int getPeriodMs() const { return periodMs; }
  const std::string& getWindowName() const { return windowName; }
  bool isShowingWindow() const { return showWindow; }
  // Ends the thread (also a held one); 0. The loop's result afterwards.
  int stopThread();
  int getLoopResult() const { return loopResult; }

  int visLoop();

  // Creates the fixed items and the marks, and the visibility table and scales of currentProps.
  void initVisItems();
  // Creates the marks and enters their visibility into params.
  void loadMarks(VisualizerParams& params);
  // Creates the image item "xt-img" when its visibility setting asks for it.
  void initImgItems();

  const std::map<std::string, std::shared_ptr<Item>>& items() const { return visItems; }
  const std::map<std::string, std::shared_ptr<ImgItem>>& imgItems() const { return imgItemMap; }
  const VisualizerParams& props() const { return currentProps; }

 protected:
  struct QueuedInput {
    enum Kind { kUpdate, kVehicle } kind;
    std::string name;
    Json::Value value;
    // Apart, so that a queued update does not carry a whole vehicle.
    std::unique_ptr<Vehicle> vehicle;
  };
  struct FpsMeter {
    double alpha = 0.6;
    bool started = false;
    double lastSampleTime = 0, smoothedInterval = 0, previousTime = 0, shownInterval = 0.01;
    void push(double time);
  };

  int startThread();
  int storeFrame(const tbf::PFramePart& frame, tbf::PFramePart& slot, int& slotFrameNo);
  int renderWC(bool showShield);
  void applyQueuedInputs();
  // The shield geometry handed over since the last render, read on the render thread.
  void applyHandedOverShieldGeometry();
  void applyUpdate(const std::string& key, const Json::Value& value);
  // The item of a name, or null: a probe of the flat index built by initVisItems.
  Item* findItem(std::string_view name) const;
  // Rebuilds the flat index from visItems.
  void indexItems();
  // A value the caller gave up, left for the render to free while there is room (else freed by
  // the caller); under stateMutex.
  void retireValue(Json::Value&& value);
  // Frees the values left to the render.
  void freeRetiredValues();
  // update's body for a value copied or moved.
  template <class Value>
  void setItemValue(const std::string& key, Value&& value);
  void queueInput(QueuedInput input);
  void onChangedVisualizerParams();
  void composeTexts(const cv::Mat& mainView);
  void composeLastVehicleTexts();
  void sendText(const char* name, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void drawItems(cv::Mat& view, bool objectPresent);
  void drawShieldItems(cv::Mat& view, bool objectPresent, int dx, int dy);
  void doSendToEncp(const cv::Mat& mainView, const cv::Mat& shieldView);
  std::shared_ptr<IVehicleRecognizer> liveRecognizer();
  // Pause, step and stop keys; true when the loop ends (stop key or request). A pause holds the
  // loop only once a frame has been shown (mayHold).
  bool waitForKeys(int& result, bool mayHold);
  bool handleKey(int key, bool& hold, int& result);

  std::optional<mxprops::PTree::ConstRef> settingsRef;
  const mxprops::PTree::ConstRef& settings() const { return *settingsRef; }

  boost::event frameEvent;
  std::thread thread;
  std::mutex frameMutex;
  bool synchronousMode = false;
  boost::event shownEvent;
  std::atomic<bool> paused{false};
  std::atomic<bool> stopRequested{true};
  // Set once the loop has returned: a synchronous push then no longer waits.
  std::atomic<bool> loopEnded{false};
  std::atomic<bool> threadRunning{false};
  std::atomic<int> loopResult{0};
  int maxWaitFrame = 100;
  int maxWaitData = 100;
  int storedWCFrameNo = -1;
  tbf::PFramePart storedWCFrame;
  int storedBgMaskFrameNo = -1;
  tbf::PFramePart storedBgMask;
  std::string windowName;
  // Remade with the scalers: a converter keeps the size of its first frame.
  std::optional<ruvo::ImgGrey2RGB> mainGrey2RGB{std::in_place};
  std::optional<ruvo::ImgGrey2RGB> shieldGrey2RGB{std::in_place};
  std::atomic<bool> showBgMask{true};
  std::recursive_mutex stateMutex;
  Vehicle lastVehicle;
  double maxFps = 1000.0;
  int periodMs = 1;
  bool showWindow = false;
  std::atomic<bool> showingShield{false};
  bool sendToEncp = false;
  int shieldWindowXPadding = 50;
  int shieldWindowYPadding = 50;
  std::atomic<bool> updateRequested{false};
  // The meter is the pushers' alone (under fpsMutex); the render reads the interval it publishes,
  // so a pipeline push never waits for a lock the render holds.
  FpsMeter fpsMeter;
  std::mutex fpsMutex;
  std::atomic<double> shownFrameInterval{0.01};
  VisualizerParams pendingProps;
  mutable std::recursive_mutex propsMutex;
  std::atomic<bool> propsChangeRequested{false};
  std::unique_ptr<VisVideoRecorder> recorder;
  std::weak_ptr<IVehicleRecognizer> vehicleRecognizer;
  std::shared_ptr<VisKeySource> keySource;
  // Values that met a render, applied at the start of the next. Both lists have room for the
  // most that may wait from the start and swap at each apply, so a caller that queues a value
  // allocates no room for it, nor frees any. inputsQueued tells, without the lock, that there is
  // something to apply.
  std::mutex queueMutex;
  std::atomic<bool> inputsQueued{false};
  std::vector<QueuedInput> queuedInputs;
  // The inputs being applied, under stateMutex; left empty with its room.
  std::vector<QueuedInput> appliedInputs;
  // The shield geometry as the caller hands it over: reading it is the costliest of the values, so
  // the caller only swaps it in and the render reads it. The lock is held for a swap, never across
  // a render. A geometry that a newer one replaces before any render read it is retired, and the
  // render frees it: freeing a tree costs the caller as much as reading it. The retired lists have
  // their room from the start, so the caller never allocates for them; when the room is full (no
  // render for several frames, a held loop) the caller frees the replaced geometry itself.
  std::mutex shieldValueMutex;
  Json::Value handedOverShieldValue;
  bool shieldValueHandedOver = false;
  std::vector<Json::Value> retiredShieldValues;
  // The render's own list, swapped with retiredShieldValues and emptied outside the lock.
  std::vector<Json::Value> retiredShieldValuesToFree;
  // The same for the other values a caller gives up (a temporary) once applied, when they hold
  // memory; under stateMutex, which the caller holds to apply them.
  std::vector<Json::Value> retiredValues;
  // True while renderWC runs, read and written under stateMutex: the render's own texts are
  // freed where they are made, not retired.
  bool rendering = false;
  // Last ERROR time of an item whose value the item refused.
  std::map<std::string, std::chrono::steady_clock::time_point> refusedValueLogTimes;
  // A Shift key seen by the loop: the letter that follows within 2 s is upper case.
  std::optional<std::chrono::steady_clock::time_point> shiftTime;
  // The render's scratch: the scaled mask.
  Scoped_DizImg scaledMask;
  // The views converted for the network adapter.
  cv::Mat rgbMain, rgbShield;
  boost::event threadEndedEvent{true};
  std::map<std::string, std::shared_ptr<Item>> visItems;
  // visItems as an open-addressing table (a power of two long, at most half full) of names and
  // items, so that an update finds its item in one or two probes of one array instead of walking
  // the map's nodes, which a caller between frames finds out of the cache.
  struct ItemSlot {
    std::string_view name;  // in itemNames
    Item* item = nullptr;  // null: a free slot
  };
  std::vector<ItemSlot> itemSlots;
  // The names one after another, so that a probe's comparison reads one short array rather than
  // a map node of its own.
  std::string itemNames;
  std::map<std::string, std::shared_ptr<ImgItem>> imgItemMap;
  VisualizerParams currentProps;
  ruvo::ImgScaler mainScaler;
  ruvo::ImgScaler shieldWindowScaler;
};

// The visualizer as the core makes it.
PRovadezazadaVisualizer createRovadezazadaVisualizer();
// The thread's body: the loop's result, kStatusFailed after an exception (logged at FATAL).
int visThreadProc(void* visualizer);

}  // namespace tro
