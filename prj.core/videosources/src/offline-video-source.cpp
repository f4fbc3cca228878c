#include <boost/date_time/posix_time/posix_time.hpp>

#include "mxlog/mxlog.h"
#include "ruvoimgprc/scoped-dizimg.h"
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
  // The grey frame is made in fresh pixels that the frame part takes over: no second copy.
  Scoped_DizImg grey;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneDimensionedDizImagePrototype(grey.get(), frame, 1, AO_ALLOCATE));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, ruvo::RGB2GreyImage(grey.get(), frame));
  const tbf::PFramePart part = createFramePartTakingOver(*grey.get(), frameNo);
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
