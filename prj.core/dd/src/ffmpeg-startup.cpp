/*
 * Constructing an FFmpegStartup silences FFmpeg's log for the whole process.
 */
#include "dd/ffmpeg-startup.h"

extern "C" {
#include <libavutil/log.h>
}

FFmpegStartup::FFmpegStartup() noexcept { av_log_set_level(AV_LOG_QUIET); }
