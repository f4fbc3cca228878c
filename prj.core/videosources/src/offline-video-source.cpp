#include <boost/date_time/posix_time/posix_time.hpp>

#include "mxlog/mxlog.h"
#include "videosources/offline-video-source-provider.h"
#include "videosources/video-source-status.h"

namespace {

constexpr const char* kLogger = "VideoSources";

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
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, rgb2grey.pushFrame(frame));
  const tbf::PFramePart part = createFramePart(rgb2grey.getValue(), frameNo);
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
