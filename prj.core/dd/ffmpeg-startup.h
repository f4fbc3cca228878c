// FFmpegStartup: what a module that uses FFmpeg does once per process before main runs. Each such
// module holds one static instance in the file that uses FFmpeg, so the start-up comes with the
// code that needs it. FFmpeg 5 registers its formats and codecs by itself; the start-up sets
// FFmpeg's own log to quiet (AV_LOG_QUIET), since the modules report failures themselves.
// Destruction at exit does nothing.
#pragma once

class FFmpegStartup {
 public:
  FFmpegStartup() noexcept;
};
