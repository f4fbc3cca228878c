#include <boost/date_time/posix_time/posix_time.hpp>

#include "mxlog/mxlog.h"
#include "ruvoimgprc/frame-filters.h"
#include "videosources/offline-video-source-provider.h"
#include "videosources/video-source-status.h"

namespace {

constexpr const char* kLogger = "VideoSources";

// The mean of each pixel's channels; a frame of one channel is its own mean.
int ReduceToGrey(DizImg* grey, const DizImg* frame) {
  return frame->channels == 1 ? CopyDizImage(grey, frame) : ruvo::RGB2GreyImage(grey, frame);
}

}  // namespace

using namespace videosources;

int OfflineVideoSourceProvider::OfflineVideoSource::run() { return provider->run(); }

int OfflineVideoSourceProvider::OfflineVideoSource::stop() { return provider->stop(); }

void OfflineVideoSourceProvider::OfflineVideoSource::streamStarted() {
  for (VideoConsumer* consumer : consumers) consumer->streamStarted();
}

void OfflineVideoSourceProvider::OfflineVideoSource::streamStopped() {
  for (VideoConsumer* consumer : consumers) consumer->streamStopped();
}

int OfflineVideoSourceProvider::OfflineVideoSource::pushFrame(const DizImg* frame, int frameNo) {
  if (const int status = AssureDizImageIsValid(frame); status < 0) return status;
  provider->writeTimingLine(frameNo);
  // The grey frame is made in a pool buffer that the frame part takes over: no second copy, and
  // no fresh memory while consumers let go of earlier frames.
  DizImg grey = *frame;
  grey.channels = 1;
  if (!pool || !pool->fits(grey)) pool = FramePixelPool::create(grey);
  grey = DizImg{};
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, pool->acquire(&grey));
  const PoolBufferGuard unused(*pool, grey);
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, ReduceToGrey(&grey, frame));
  const tbf::PFramePart part = createPooledFramePart(*pool, grey, frameNo);
  if (!part) {
    MXLOG(mxlog::CRITICAL, kLogger, "Frame %d cannot be copied into a frame part", frameNo);
    return kInternalError;
  }
  for (VideoConsumer* consumer : consumers)
    if (const int rc = consumer->pushFrame(this, part); rc < 0) return rc;
  return kOk;
}

void OfflineVideoSourceProvider::writeTimingLine(int frameNo) {
  // A write error leaves the stream failed, which silences it for the rest of the run.
  if (!frameTimingFile.is_open() || !frameTimingFile.good()) return;
  frameTimingFile << frameNo << ' ' << boost::posix_time::to_iso_string(boost::posix_time::microsec_clock::local_time())
                  << '\n';
  frameTimingFile.flush();
}
