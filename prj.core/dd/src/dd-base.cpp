/*
 * Keeps what devices have in common: the connection flag, the running state, the frame count and
 * the list that owns the streams. A device must be connected before it can run, pause or abort,
 * and each change of running state goes through tellStreams, so that the streams' copies stay
 * equal to the device's. A frame travels from frameHeader to the streams one after another, in the
 * order they were opened.
 */
#include "dd/dd-base.h"

#include <algorithm>
#include <utility>

#include "dd/dd-stream.h"

ddBase::ddBase(ddType deviceType) : type(deviceType) {}

ddBase::~ddBase() {
  // In the destructor the derived part is already gone, so the pause inside disconnect runs
  // ddBase's version, not a derived device's.
  if (connected) ddBase::disconnect();
  streams.clear();
}

int ddBase::connect(const char* text) {
  if (text == nullptr) return DD_BAD_ARGUMENT;
  if (connected) return DD_UNEXPECTED_ERROR;
  uuid = text;
  connected = true;
  return DD_OK;
}

int ddBase::disconnect() {
  bool pauseFailed = false;
  // A failed pause does not hold up the release: the streams still go and the failure is reported
  // at the end.
  if (runningState == DD_RUNNING) pauseFailed = pause() < 0;
  streams.clear();
  connected = false;
  return pauseFailed ? DD_UNEXPECTED_ERROR : DD_OK;
}

int ddBase::getCapabilities(ddCapabilities*) { return DD_NOT_SUPPORTED; }
int ddBase::setSetting(ddSetting, int, int) { return DD_NOT_SUPPORTED; }
int ddBase::getSetting(ddSetting, int*, int*) { return DD_NOT_SUPPORTED; }
int ddBase::getSettingRange(ddSetting, int*, int*, int*, int*, int*) { return DD_NOT_SUPPORTED; }
int ddBase::loadSettings(const char*) { return DD_NOT_SUPPORTED; }
int ddBase::saveSettings(const char*) { return DD_NOT_SUPPORTED; }
int ddBase::getPrivateData(void**) { return DD_NOT_SUPPORTED; }

int ddBase::run() {
  if (!connected) return DD_CONNECT_FAILED;
  if (runningState != DD_PAUSED) return DD_BAD_RUNNING_STATE;
  tellStreams(DD_RUNNING);
  return DD_OK;
}

int ddBase::pause() {
  if (!connected) return DD_CONNECT_FAILED;
  if (runningState != DD_RUNNING) return DD_BAD_RUNNING_STATE;
  tellStreams(DD_PAUSED);
  return DD_OK;
}

int ddBase::abort() {
  if (!connected) return DD_CONNECT_FAILED;
  // Accepted in whichever running state the device is; afterwards run and pause both answer
  // DD_BAD_RUNNING_STATE.
  tellStreams(DD_ABORTED);
  return DD_OK;
}

int ddBase::getRunningState(ddRunningState* state) {
  if (state == nullptr) return DD_BAD_ARGUMENT;
  *state = runningState;
  return DD_OK;
}

void ddBase::tellStreams(ddRunningState state) {
  runningState = state;
  for (const auto& stream : streams) stream->setRunningState(state);
}

int ddBase::openStream(void** stream) {
  if (stream == nullptr || *stream != nullptr) return DD_BAD_ARGUMENT;
  return addStream(stream, std::make_unique<ddStreamBase>(this));
}

int ddBase::addStream(void** stream, std::unique_ptr<ddStreamBase> created) {
  if (stream == nullptr || *stream != nullptr || created == nullptr) return DD_BAD_ARGUMENT;
  // A stream opened on a running device must know it, because the stream refuses new buffers by
  // its own copy of the state.
  created->setRunningState(runningState);
  streams.push_back(std::move(created));
  *stream = streams.back()->handle();
  return DD_OK;
}

int ddBase::closeStream(void** stream) {
  if (stream == nullptr || *stream == nullptr) return DD_BAD_ARGUMENT;
  const auto found = std::find_if(streams.begin(), streams.end(),
                                  [&](const std::unique_ptr<ddStreamBase>& s) { return s->handle() == *stream; });
  if (found == streams.end()) return DD_BAD_ARGUMENT;
  streams.erase(found);
  *stream = nullptr;
  return DD_OK;
}

int ddBase::waitForNextFrame() {
  // Counted before delivery, so a refused frame counts too. The first refusal ends the loop: if
  // the second of three streams refuses, the third does not get this frame.
  ++totalFrames;
  for (const auto& stream : streams)
    if (stream->setNewFrame(&frameHeader) < 0) return DD_INTERNAL_ERROR;
  return DD_OK;
}
