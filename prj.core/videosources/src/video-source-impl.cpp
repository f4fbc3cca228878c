/*
 * Keeps the latest states a video source has been told (loop, sensors, height meter, shield,
 * camera controller, metadata, uuid) and puts them on the frame parts it builds. Setters write
 * under the exclusive side of one reader-writer lock and getters copy under its shared side, so
 * states may be set while frames are being built. Building a part reads the states through the
 * getters and hands them to createPFramePart together with the pixels.
 */
#include "videosources/video-source-impl.h"

#include <mutex>
#include <utility>

#include "videosources/frame-part-builder.h"

template <class T, class U>
void VideoSourceImpl::store(T& field, U&& value) {
  const std::unique_lock<std::shared_mutex> lock(stateLock);
  field = std::forward<U>(value);
}

// Returns a copy made while the shared lock is held; a reference would be read after the lock is
// gone. Readers do not block each other.
template <class T>
T VideoSourceImpl::load(const T& field) const {
  const std::shared_lock<std::shared_mutex> lock(stateLock);
  return field;
}

void VideoSourceImpl::setInductionLoopLastState(bool state) { store(inductionLoopLastState, state); }

void VideoSourceImpl::setBiPassDetectorSensorsLastState(const tro::BiPassDetectorSensors& sensors) {
  store(biPassDetectorSensorsLastState, sensors);
}

void VideoSourceImpl::setHeightMeterState(const HeightMeterPoint& point) { store(heightMeterState, point); }

void VideoSourceImpl::setShieldControllerState(const HeightMeterPoint& point) { store(shieldControllerState, point); }

void VideoSourceImpl::setCameraControllerState(const CameraControllerState& state) {
  store(cameraControllerState, state);
}

void VideoSourceImpl::setMetadata(const std::string& key, const Json::Value& value) {
  // Copied before the lock, so the lock is not held while the value is copied.
  Json::Value member = value;
  const std::unique_lock<std::shared_mutex> lock(stateLock);
  // The key's former value ends up in member, which was declared before the lock and so is
  // destroyed after the lock is released.
  metadata[key].swap(member);
}

void VideoSourceImpl::setUuid(const std::string& newUuid) { store(uuid, newUuid); }

std::string VideoSourceImpl::getUuid() const { return load(uuid); }

Json::Value VideoSourceImpl::getMetadata() const { return load(metadata); }

// The frame number is ignored here and in the getters below: the answer is the state set last, not
// the state at that frame.
std::optional<bool> VideoSourceImpl::getLoopState(int) const { return load(inductionLoopLastState); }

std::optional<tro::BiPassDetectorSensors> VideoSourceImpl::getBiPassDetectorSensorsLastState(int) const {
  return load(biPassDetectorSensorsLastState);
}

std::optional<HeightMeterPoint> VideoSourceImpl::getHeightMeterState(int) const { return load(heightMeterState); }

std::optional<HeightMeterPoint> VideoSourceImpl::getShieldControllerState(int) const {
  return load(shieldControllerState);
}

std::optional<CameraControllerState> VideoSourceImpl::getCameraControllerState(int) const {
  return load(cameraControllerState);
}

template <class Image>
tbf::PFramePart VideoSourceImpl::buildFramePart(Image image, int frameNo) const {
  // Each getter takes the lock on its own, so the states are not one snapshot: a setter running in
  // between shows only in those read later.
  const Json::Value frameMetadata = getMetadata();
  const auto camera = getCameraControllerState(frameNo);
  const auto shield = getShieldControllerState(frameNo);
  const auto heightMeter = getHeightMeterState(frameNo);
  const auto sensors = getBiPassDetectorSensorsLastState(frameNo);
  const auto loop = getLoopState(frameNo);
  return createPFramePart(image, frameNo, loop, sensors, heightMeter, shield, camera, frameMetadata);
}

tbf::PFramePart VideoSourceImpl::createFramePart(const DizImg* image, int frameNo) const {
  return buildFramePart<const DizImg*>(image, frameNo);
}

tbf::PFramePart VideoSourceImpl::createFramePartTakingOver(DizImg& image, int frameNo) const {
  // The reference type is spelled out because deduction would give plain DizImg, and the caller's
  // descriptor would be copied instead of taken over.
  return buildFramePart<DizImg&>(image, frameNo);
}

tbf::PFramePart VideoSourceImpl::createPooledFramePart(FramePixelPool& pool, DizImg& pixels, int frameNo) const {
  const PoolBufferGuard unused(pool, pixels);
  return pool.lend(createFramePartTakingOver(pixels, frameNo));
}
