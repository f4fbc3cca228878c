// What the movie tests share (the reader's, the offline provider's and the movie device's): small
// lane movies made once per test process by the lane scene (every codec and container the readers
// must serve) and the bad or unusual movies derived from them, FFmpeg's own answers about them
// (framemd5 lines of the RGB frames, ffprobe's packet flags), the MD5 of our frames in the same
// form, and a listener that collects the reader's ERROR records.
#pragma once

#include <algorithm>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <sstream>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include <gtest/gtest.h>

#include "lane-scene/lane-world.h"
#include "lane-scene/movie-writer.h"
#include "lane-scene/renderer.h"
#include "lane-scene/scenario.h"
#include "mxlog/mxlog.h"
#include "nyrimgapi/dizimg.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "test-support/run-program.h"
#include "test-support/temp-dir.h"

namespace movie_test {

constexpr int kFrames = 60;
constexpr int kGop = 20;

// A van forward and a motorbike backward, light rising, noise: every frame differs from the last.
inline lane_scene::Scenario standardScenario() {
  lane_scene::Scenario s;
  s.frames = kFrames;
  s.seed = 5;
  s.noiseSigma = 2;
  s.light.kind = lane_scene::LightLaw::Kind::Ramp;
  s.light.from = 0.9;
  s.light.to = 1.1;
  lane_scene::VehicleDescription van;
  van.shape = lane_scene::vehicleShape("van");
  van.law.speedMps = 30 / 3.6;
  lane_scene::VehicleDescription bike;
  bike.shape = lane_scene::vehicleShape("motorbike");
  bike.direction = lane_scene::Direction::Backward;
  bike.law.speedMps = 25 / 3.6;
  bike.enterS = 0.3;
  bike.colour = {40, 80, 190};
  s.vehicles = {van, bike};
  return s;
}

struct MovieSpec {
  std::string name;
  lane_scene::MovieOptions options;
};

// Renders the scenario once into every movie of the list.
inline void writeMovies(const lane_scene::Scenario& scenario, const std::string& directory,
                        const std::vector<MovieSpec>& specs) {
  const lane_scene::LaneWorld world(scenario);
  lane_scene::Renderer renderer(world);
  std::vector<std::unique_ptr<lane_scene::MovieWriter>> writers;
  for (const MovieSpec& spec : specs)
    writers.push_back(std::make_unique<lane_scene::MovieWriter>(directory + "/" + spec.name, scenario.width,
                                                                scenario.height, scenario.fps, spec.options));
  Scoped_DizImg frame;
  NewDizImagePrototype(frame.get(), scenario.width, scenario.height, 3, TYP_UINT8);
  for (int k = 0; k < scenario.frames; ++k) {
    if (renderer.render(k, frame.get()) != 0) throw std::runtime_error("cannot render a test frame");
    for (auto& w : writers) w->write(frame.get());
  }
  for (auto& w : writers) w->finish();
}

inline lane_scene::MovieOptions options(lane_scene::MovieCodec codec, int firstPacket = 0) {
  lane_scene::MovieOptions o;
  o.codec = codec;
  o.gop = kGop;
  o.firstPacket = firstPacket;
  return o;
}

// ffmpeg's framemd5 of the first video stream of `path` as RGB (bicubic), the lines' last fields.
inline std::vector<std::string> ffmpegRgbFrameMd5s(const std::string& path) {
  const tro_test::ProgramRun run = tro_test::runProgram({"ffmpeg", "-v", "error", "-i", path, "-map", "0:v:0", "-pix_fmt",
                                                         "rgb24", "-sws_flags", "bicubic", "-f", "framemd5", "-"});
  std::vector<std::string> lines;
  std::istringstream in(run.out);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    const std::size_t comma = line.rfind(',');
    std::string md5 = line.substr(comma + 1);
    md5.erase(0, md5.find_first_not_of(' '));
    lines.push_back(md5);
  }
  return lines;
}

// The process's scratch directory, with the standard movies made on first use.
class Movies {
 public:
  static Movies& get() {
    static Movies movies;
    return movies;
  }

  const tro_test::TempDir& dir() const { return dir_; }
  std::string path(const std::string& name) const { return dir_.file(name); }

  // A movie made once by the ffmpeg program from the arguments (the output path last).
  std::string derived(const std::string& name, std::vector<std::string> ffmpegArguments) {
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string out = path(name);
    if (!made_.count(name)) {
      ffmpegArguments.insert(ffmpegArguments.begin(), {"ffmpeg", "-v", "error", "-y"});
      ffmpegArguments.push_back(out);
      if (tro_test::runProgram(ffmpegArguments).exitStatus != 0) throw std::runtime_error("ffmpeg could not make " + name);
      made_.insert(name);
    }
    return out;
  }

  // ffmpeg's framemd5 of the first video stream as RGB (the lines' last fields), cached.
  const std::vector<std::string>& frameMd5s(const std::string& path);

 private:
  Movies() {
    // The reader's error records are checked through a listener; on the console they are noise.
    mxlog::setConsoleLogEnabled(false);
    using lane_scene::MovieCodec;
    writeMovies(standardScenario(), dir_.file(""),
                {{"mpeg4.avi", options(MovieCodec::Mpeg4)},
                 {"mpeg4.m4v", options(MovieCodec::Mpeg4)},
                 {"mpeg4.mkv", options(MovieCodec::Mpeg4)},
                 {"ffv1.mkv", options(MovieCodec::Ffv1Gray)},
                 {"ffv1.avi", options(MovieCodec::Ffv1Gray)},
                 {"mjpeg.avi", options(MovieCodec::Mjpeg)}});
  }

  tro_test::TempDir dir_;
  std::mutex mutex_;
  std::map<std::string, std::vector<std::string>> md5s_;
  std::set<std::string> made_;
};

inline const std::vector<std::string>& Movies::frameMd5s(const std::string& path) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = md5s_.find(path);
  if (it != md5s_.end()) return it->second;
  return md5s_.emplace(path, ffmpegRgbFrameMd5s(path)).first->second;
}

inline std::string moviePath(const std::string& name) { return Movies::get().path(name); }

// The standard movies, each of kFrames RGB frames.
inline const char* const kStandardMovies[] = {"mpeg4.avi", "mpeg4.m4v", "mpeg4.mkv", "ffv1.mkv", "ffv1.avi", "mjpeg.avi"};

// A test name for a movie parameter: its file name with '_' for '.'.
inline std::string movieTestName(const testing::TestParamInfo<const char*>& p) {
  std::string name = p.param;
  std::replace(name.begin(), name.end(), '.', '_');
  return name;
}

// The MD5 of an RGB frame's rows side by side, as framemd5 hashes a picture.
inline std::string md5Of(const DizImg* image) {
  AVMD5* md5 = av_md5_alloc();
  av_md5_init(md5);
  const int rowBytes = image->width * image->channels;
  for (int y = 0; y < image->height; ++y)
    av_md5_update(md5, image->data + static_cast<std::ptrdiff_t>(y) * image->stride, static_cast<std::size_t>(rowBytes));
  unsigned char digest[16];
  av_md5_final(md5, digest);
  av_free(md5);
  char hex[33];
  for (int i = 0; i < 16; ++i) std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
  return hex;
}

// Reads the reader to its end, each frame against FFmpeg's line of the same number; answers the
// number of frames read.
template <class Reader>
int readComparing(Reader& reader, const std::vector<std::string>& md5s) {
  int frames = 0;
  while (const DizImg* frame = reader.readNextFrame()) {
    const std::size_t k = static_cast<std::size_t>(frames++);
    EXPECT_LT(k, md5s.size());
    if (k < md5s.size()) {
      EXPECT_EQ(md5Of(frame), md5s[k]) << "frame " << k;
    }
  }
  return frames;
}

// Bytes into and out of the scratch directory.
inline std::string writeBytes(const std::string& name, const std::string& bytes) {
  return Movies::get().dir().write(name, bytes);
}

inline std::string movieBytes(const char* name) { return Movies::get().dir().read(name); }

// A copy of a standard movie with 40 seeded stretches of 64 garbage bytes past its first 2 KiB.
inline std::string corruptedCopy(const char* name, unsigned seed, const std::string& copyName) {
  std::string bytes = movieBytes(name);
  std::mt19937 random(seed);
  for (int i = 0; i < 40; ++i) {
    const std::size_t at = 2048 + random() % (bytes.size() - 4096);
    for (std::size_t j = 0; j < 64; ++j) bytes[at + j] = static_cast<char>(random());
  }
  return writeBytes(copyName, bytes);
}

// Files that no movie reader opens, each made on first use.
inline std::string emptyFile() { return writeBytes("empty.avi", ""); }
inline std::string missingFile() { return Movies::get().dir().file("missing.avi"); }
inline std::string textFile() { return writeBytes("notes.avi", "plain text, not a movie\n"); }
inline std::string unknownCodec() {
  std::string bytes = movieBytes("mpeg4.avi");
  // The stream header's and the format's codec tags.
  for (std::size_t at = bytes.find("FMP4"); at != std::string::npos && at < 4096; at = bytes.find("FMP4", at))
    bytes.replace(at, 4, "ZZZZ");
  return writeBytes("unknown-codec.avi", bytes);
}
inline std::string audioOnly() {
  return Movies::get().derived("tone.wav", {"-f", "lavfi", "-i", "sine=duration=0.3"});
}
// The file protocol only: addresses and other protocols are refused before anything is reached.
inline std::string networkAddress() { return "http://127.0.0.1:9/lane.avi"; }
inline std::string otherProtocol() { return "concat:" + moviePath("mpeg4.avi") + "|" + moviePath("mpeg4.avi"); }

// The standard MPEG-4 movie with an audio stream in front of its video stream.
inline std::string audioFirstMovie() {
  return Movies::get().derived("audio-first.avi", {"-f", "lavfi", "-i", "sine=duration=2", "-i", moviePath("mpeg4.avi"),
                                                   "-map", "0:a", "-map", "1:v", "-c:v", "copy", "-c:a", "pcm_s16le"});
}

// The standard movie as H.264 with B-frames: the decoder holds pictures back.
inline std::string bFramesMovie() {
  return Movies::get().derived("bframes.mkv",
                               {"-i", moviePath("mpeg4.avi"), "-c:v", "libx264", "-bf", "2", "-g", "20", "-threads", "1"});
}

// Two raw streams of different sizes joined into one Matroska stream: the container describes
// the first (6 frames of 96x64), the second's pictures (160x96) are larger than its RGB buffer.
inline std::string sizeChangingMovie() {
  lane_scene::Scenario small = standardScenario();
  small.width = 96;
  small.height = 64;
  small.frames = 6;
  lane_scene::Scenario large = small;
  large.width = 160;
  large.height = 96;
  Movies& movies = Movies::get();
  const std::string dir = movies.dir().file("");
  writeMovies(small, dir, {{"small.m4v", options(lane_scene::MovieCodec::Mpeg4)}});
  writeMovies(large, dir, {{"large.m4v", options(lane_scene::MovieCodec::Mpeg4)}});
  const std::string list = movies.dir().write("joined.txt", "file '" + dir + "/small.m4v'\nfile '" + dir + "/large.m4v'\n");
  return movies.derived("joined.mkv", {"-f", "concat", "-safe", "0", "-i", list, "-c", "copy"});
}

// A packet without bytes in the middle of the stream (NUT keeps them; FFmpeg would read one sent
// to the decoder as the end of the stream).
inline std::string withEmptyPacket(const std::string& source, const std::string& name, int emptyIndex) {
  const std::string out = Movies::get().dir().file(name);
  AVFormatContext* in = nullptr;
  AVFormatContext* mux = nullptr;
  AVPacket* packet = av_packet_alloc();
  bool ok = avformat_open_input(&in, source.c_str(), nullptr, nullptr) == 0 &&
            avformat_find_stream_info(in, nullptr) >= 0 &&
            avformat_alloc_output_context2(&mux, nullptr, "nut", out.c_str()) >= 0;
  AVStream* stream = ok ? avformat_new_stream(mux, nullptr) : nullptr;
  ok = ok && stream && avcodec_parameters_copy(stream->codecpar, in->streams[0]->codecpar) >= 0;
  if (ok) {
    stream->codecpar->codec_tag = 0;
    stream->time_base = in->streams[0]->time_base;
    ok = avio_open(&mux->pb, out.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(mux, nullptr) >= 0;
  }
  for (int n = 0; ok && av_read_frame(in, packet) >= 0; ++n) {
    if (n == emptyIndex) {
      av_buffer_unref(&packet->buf);
      packet->data = nullptr;
      packet->size = 0;
      packet->flags = 0;
    }
    av_packet_rescale_ts(packet, in->streams[0]->time_base, stream->time_base);
    packet->stream_index = 0;
    ok = av_write_frame(mux, packet) >= 0;
    av_packet_unref(packet);
  }
  if (ok) ok = av_write_trailer(mux) >= 0;
  if (mux) avio_closep(&mux->pb);
  avformat_free_context(mux);
  avformat_close_input(&in);
  av_packet_free(&packet);
  if (!ok) throw std::runtime_error("cannot write " + out);
  return out;
}

// ffprobe's key flags of the first video stream's packets: the numbers of the flagged packets.
inline std::vector<int> ffprobeKeyFrames(const std::string& path) {
  const tro_test::ProgramRun run = tro_test::runProgram(
      {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=flags", "-of", "csv=p=0", path});
  std::vector<int> keys;
  std::istringstream in(run.out);
  std::string flags;
  for (int n = 0; std::getline(in, flags); ++n)
    if (flags.find('K') != std::string::npos) keys.push_back(n);
  return keys;
}

// The ERROR records of the reader's logger while it lives.
class ErrorRecords : public mxlog::ILogListener {
 public:
  static std::shared_ptr<ErrorRecords> listen() {
    auto records = std::make_shared<ErrorRecords>();
    mxlog::registerListener(records);
    return records;
  }
  ~ErrorRecords() override = default;

  void processLogRecord(const mxlog::LogRecord& record) override {
    if (record.priority != mxlog::ERROR || record.logger != "VideoSources") return;
    std::lock_guard<std::mutex> lock(mutex_);
    messages_.push_back(record.message);
  }
  std::vector<std::string> messages() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
  }
  // Whether a message holds both texts.
  bool logged(const std::string& text, const std::string& movie) const {
    const auto all = messages();
    return std::any_of(all.begin(), all.end(), [&](const std::string& m) {
      return m.find(text) != std::string::npos && m.find(movie) != std::string::npos;
    });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> messages_;
};

// Unregisters the listener when the test ends.
class ListenErrors {
 public:
  ListenErrors() : records_(ErrorRecords::listen()) {}
  ~ListenErrors() { mxlog::unregisterListener(records_); }
  ListenErrors(const ListenErrors&) = delete;
  ListenErrors& operator=(const ListenErrors&) = delete;
  const ErrorRecords& operator*() const { return *records_; }
  const ErrorRecords* operator->() const { return records_.get(); }

 private:
  std::shared_ptr<ErrorRecords> records_;
};

}  // namespace movie_test
