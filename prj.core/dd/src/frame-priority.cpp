/*
 * Raises the scheduling priority of the calling thread and puts it back, using the nice value that
 * liftFrameThread returned. Both act on the caller, so they belong on the same thread.
 */
#include "dd/frame-priority.h"

#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "mxlog/mxlog.h"

namespace dd {

namespace {

id_t thisThread() { return static_cast<id_t>(gettid()); }

// -1 is a valid nice value: errno tells a failed read apart.
int niceOfThisThread() {
  errno = 0;
  const int nice = getpriority(PRIO_PROCESS, thisThread());
  return errno == 0 ? nice : 0;
}

}  // namespace

int liftFrameThread() {
  const int had = niceOfThisThread();
  // Lower nice means higher priority: a thread already there is left alone.
  if (had <= kFrameThreadNice) return had;
  if (setpriority(PRIO_PROCESS, thisThread(), kFrameThreadNice) != 0) {
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
      MXLOG(mxlog::INFO, "dd", "Camera frames run at the program's priority (nice %d): lifting them to %d was refused: %s",
            had, kFrameThreadNice, std::strerror(errno));
  }
  return had;
}

void restoreThreadNice(int nice) { (void)setpriority(PRIO_PROCESS, thisThread(), nice); }

}  // namespace dd
