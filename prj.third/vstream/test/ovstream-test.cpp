/*
 * Exercises OVStream's contract from the caller's side: which calls throw which code and message,
 * what state the stream is in afterwards, and which files the directory then holds. A table of
 * cases runs against a new stream and directory each time, and separate tests cover a read-only
 * file system, the stream properties that ffprobe reports, and several streams on several threads.
 * playable() and namesIn() are the shared probes for the files' content and names.
 */
#include "vstream/ovstream.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ovstream-frames.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "test-support/private-mount.h"
#include "test-support/temp-dir.h"
#include "test-support/video-files.h"

namespace {

using ovstream_test::CodedFrames;
namespace fs = std::filesystem;

constexpr int kW = 160;
constexpr int kH = 96;
const OVSettings kSettings{1000000, 25};

// Compares the number of frames ffprobe counts by reading the stream, not the number the header
// claims. A file without such a stream gives false, as the key is looked up before at() is called.
bool playable(const std::string& file, int frames) {
  const auto p = tro_test::probe(file, "stream=nb_read_frames", true);
  return p.count("nb_read_frames") && p.at("nb_read_frames") == std::to_string(frames);
}

// Sorted because directory_iterator gives no particular order. Leftover part files are listed too,
// so an empty result means that nothing was left behind.
std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// One row of the table: run acts on the stream, the loop compares the exception and the open state
// with the row, then after, where present, inspects or goes on using the same stream.
struct EdgeCase {
  std::string name;
  // Runs the case; the exception it throws, if any, is compared with the expectation.
  std::function<void(OVStream&, CodedFrames&, const std::string& dir)> run;
  // No value means that run must return normally; the message is then not compared.
  std::optional<VStreamResult> code;
  std::string message;
  bool openAfter;
  // Checks after the throw (or return), with the stream as the case left it.
  std::function<void(OVStream&, CodedFrames&, const std::string& dir)> after;
};

// The loop at the end runs each row with its own stream and directory, while the rendered frames
// are shared.
TEST(OVStream, EdgeCases) {
  Scoped_DizImg wide, grey, deep;
  // Each of these breaks a single template rule: an odd width, one channel instead of three,
  // 16-bit elements.
  NewDizImagePrototype(wide.get(), 641, kH, 3, TYP_UINT8, 0, AO_EMPTY);
  NewDizImagePrototype(grey.get(), kW, kH, 1, TYP_UINT8, 0, AO_EMPTY);
  NewDizImagePrototype(deep.get(), kW, kH, 3, TYP_UINT16, 0, AO_EMPTY);
  Scoped_DizImg other;
  // 162x96 would be a valid template by itself; it is wrong only for a stream opened at 160x96.
  NewDizImagePrototype(other.get(), kW + 2, kH, 3, TYP_UINT8);

  // The returned function keeps just the pointer, so the images above must outlive the table.
  auto badTemplate = [](const DizImg* t) {
    return [t](OVStream& s, CodedFrames&, const std::string& dir) { s.open((dir + "/t.avi").c_str(), t, kSettings); };
  };
  // Follows a refused open: no file may remain, and the same object must then write a normal
  // one-frame video.
  auto reopenable = [](OVStream& s, CodedFrames& f, const std::string& dir) {
    EXPECT_TRUE(namesIn(dir).empty());
    // frame() returns the same buffer each time, so the pointer is good only until the next call.
    // open() takes its fields from it at once and keeps no pointer.
    s.open((dir + "/ok.avi").c_str(), f.frame(0), kSettings);
    s.pushFrame(f.frame(0));
    s.close();
    EXPECT_TRUE(playable(dir + "/ok.avi", 1));
  };

  const std::vector<EdgeCase> cases = {
      {"mp4 name still AVI",
       [](OVStream& s, CodedFrames& f, const std::string& dir) {
         s.open((dir + "/v.mp4").c_str(), f.frame(0), kSettings);
         for (int k = 0; k < 3; ++k) s.pushFrame(f.frame(k));
         s.close();
       },
       std::nullopt, "", false,
       [](OVStream&, CodedFrames&, const std::string& dir) {
         EXPECT_EQ(tro_test::probe(dir + "/v.mp4", "format=format_name")["format_name"], "avi");
       }},
      {"width 641", badTemplate(wide.get()), VSR_BAD_TEMPLATE, "", false, reopenable},
      {"one channel", badTemplate(grey.get()), VSR_BAD_TEMPLATE, "", false, reopenable},
      {"16-bit elements", badTemplate(deep.get()), VSR_BAD_TEMPLATE, "", false, reopenable},
      {"no template", badTemplate(nullptr), VSR_BAD_CALL, "bad frame template", false, reopenable},
      {"open on open",
       [](OVStream& s, CodedFrames& f, const std::string& dir) {
         s.open((dir + "/a.avi").c_str(), f.frame(0), kSettings);
         s.pushFrame(f.frame(0));
         // Refused before open() touches any member, so the first video goes on: one more push
         // below gives two frames in a.avi, and b.avi is never created.
         s.open((dir + "/b.avi").c_str(), f.frame(0), kSettings);
       },
       VSR_BAD_CALL, "stream is already opened", true,
       [](OVStream& s, CodedFrames& f, const std::string& dir) {
         s.pushFrame(f.frame(1));
         EXPECT_EQ(s.frameCount(), 2);
         s.close();
         EXPECT_TRUE(playable(dir + "/a.avi", 2));
         EXPECT_FALSE(fs::exists(dir + "/b.avi"));
       }},
      {"push on closed", [](OVStream& s, CodedFrames& f, const std::string&) { s.pushFrame(f.frame(0)); },
       VSR_BAD_CALL, "stream is not open", false, nullptr},
      {"another size",
       [&other](OVStream& s, CodedFrames& f, const std::string& dir) {
         s.open((dir + "/a.avi").c_str(), f.frame(0), kSettings);
         s.pushFrame(f.frame(0));
         // The refused image uses up neither a count nor a timestamp: the count stays 1, and the
         // next good frame becomes the second picture.
         s.pushFrame(other.get());
       },
       VSR_BAD_FRAME, "", true,
       [](OVStream& s, CodedFrames& f, const std::string& dir) {
         EXPECT_EQ(s.frameCount(), 1);
         s.pushFrame(f.frame(1));
         s.close();
         EXPECT_TRUE(playable(dir + "/a.avi", 2));
       }},
      {"invalid header",
       [](OVStream& s, CodedFrames& f, const std::string& dir) {
         s.open((dir + "/a.avi").c_str(), f.frame(0), kSettings);
         // Only the copied header loses its data pointer; the shared frame that later rows use
         // keeps its pixels.
         DizImg broken = *f.frame(0);
         broken.data = nullptr;
         s.pushFrame(&broken);
       },
       VSR_BAD_FRAME, "", true, nullptr},
      {"close never opened", [](OVStream& s, CodedFrames&, const std::string&) { s.close(); }, std::nullopt, "",
       false, [](OVStream&, CodedFrames&, const std::string& dir) { EXPECT_TRUE(namesIn(dir).empty()); }},
      {"open stream destroyed",
       [](OVStream&, CodedFrames& f, const std::string& dir) {
         // A separate stream, not the one passed in, so that it is destroyed while still open when
         // this function returns. Its destructor must end the file and give it the final name.
         OVStream s((dir + "/d.avi").c_str(), f.frame(0), kSettings);
         for (int k = 0; k < 4; ++k) s.pushFrame(f.frame(k));
       },
       std::nullopt, "", false,
       [](OVStream&, CodedFrames&, const std::string& dir) {
         EXPECT_EQ(namesIn(dir), std::vector<std::string>{"d.avi"});
         EXPECT_TRUE(playable(dir + "/d.avi", 4));
       }},
      {"missing directory",
       [](OVStream& s, CodedFrames& f, const std::string& dir) {
         s.open((dir + "/missing/a.avi").c_str(), f.frame(0), kSettings);
       },
       VSR_FILE_ERROR, "cannot open file", false,
       [](OVStream& s, CodedFrames& f, const std::string& dir) {
         EXPECT_TRUE(namesIn(dir).empty());
         EXPECT_EQ(s.frameCount(), 0);
         // Left open without a frame on purpose: the failed open must not block a new one, and the
         // loop's stream is closed by its destructor.
         s.open((dir + "/a.avi").c_str(), f.frame(0), kSettings);
       }},
      {"frame count after n pushes",
       [](OVStream& s, CodedFrames& f, const std::string& dir) {
         s.open((dir + "/n.avi").c_str(), f.frame(0), kSettings);
         for (int k = 0; k < 7; ++k) s.pushFrame(f.frame(k));
       },
       std::nullopt, "", true,
       [](OVStream& s, CodedFrames&, const std::string& dir) {
         EXPECT_EQ(s.frameCount(), 7);
         // The part name carries the writer's pid, here this test's own. Until close() the final
         // name must not exist.
         EXPECT_TRUE(fs::exists(dir + "/n.avi." + std::to_string(::getpid()) + ".part"));
         EXPECT_FALSE(fs::exists(dir + "/n.avi"));
         s.close();
         // Closing resets the count, so a caller who needs the total has to read it first.
         EXPECT_EQ(s.frameCount(), 0);
         EXPECT_TRUE(playable(dir + "/n.avi", 7));
       }},
  };

  CodedFrames frames(kW, kH, 10);
  for (const EdgeCase& c : cases) {
    SCOPED_TRACE(c.name);
    tro_test::TempDir dir;
    // Declared after the directory and therefore destroyed before it, so a stream that a case left
    // open can still finish and rename its file.
    OVStream stream;
    std::optional<VStreamException> thrown;
    try {
      c.run(stream, frames, dir.file(""));
    } catch (const VStreamException& e) {
      thrown = e;
    }
    // An ASSERT, because the lines below dereference both optionals; a mismatch ends the whole
    // test, not just this row.
    ASSERT_EQ(thrown.has_value(), c.code.has_value());
    if (thrown) {
      EXPECT_EQ(thrown->code, *c.code);
      EXPECT_EQ(thrown->message, c.message);
      // The position must be that of the throwing statement inside an OVStream method, which is
      // what VSTREAM_THROW records.
      EXPECT_NE(thrown->file.find("ovstream.cpp"), std::string::npos);
      EXPECT_GT(thrown->line, 0);
      EXPECT_NE(thrown->function.find("OVStream::"), std::string::npos);
    }
    EXPECT_EQ(stream.isOpen(), c.openAfter);
    if (c.after) c.after(stream, frames, dir.file(""));
  }
}

// A directory that refuses writing even to root (the tests' user passes over permission bits): a
// tmpfs of its own remounted read-only.
TEST(OVStream, ReadOnlyDirectoryRefusesTheFile) {
  CodedFrames frames(kW, kH, 1);
  // The result carries a reason when the private mount could not be used; the test is then skipped
  // with that text at the end.
  const auto refused = tro_test::withPrivateTmpfs(1 << 20, [&frames](const tro_test::PrivateTmpfs& disk) {
    ASSERT_TRUE(disk.setReadOnly(true));
    OVStream stream;
    std::optional<VStreamException> thrown;
    try {
      stream.open(disk.file("a.avi").c_str(), frames.frame(0), kSettings);
    } catch (const VStreamException& e) {
      thrown = e;
    }
    ASSERT_TRUE(thrown.has_value());
    EXPECT_EQ(thrown->code, VSR_FILE_ERROR);
    EXPECT_EQ(thrown->message, "cannot open file");
    EXPECT_FALSE(stream.isOpen());
    EXPECT_EQ(stream.frameCount(), 0);
    ASSERT_TRUE(disk.setReadOnly(false));
    // Looked at once the disk is writable again, just before the same stream object writes a
    // normal video there.
    EXPECT_TRUE(namesIn(disk.path()).empty());
    stream.open(disk.file("a.avi").c_str(), frames.frame(0), kSettings);
    stream.pushFrame(frames.frame(0));
    stream.close();
    EXPECT_TRUE(playable(disk.file("a.avi"), 1));
  });
  if (refused) GTEST_SKIP() << *refused;
}

// The stream's facts as ffprobe reads them, at a decimated rate of 40 / 3 and across two GOPs.
TEST(OVStream, FileFactsPerFfprobe) {
  tro_test::TempDir dir;
  const std::string file = dir.file("f.avi");
  constexpr int kPushes = 450;
  CodedFrames frames(kW, kH, kPushes);
  {
    // Integer division makes this 13, which is why r_frame_rate is expected to be 13/1 and not
    // 40/3.
    OVStream stream(file.c_str(), frames.frame(0), OVSettings{400000, 40 / 3});
    for (int k = 0; k < kPushes; ++k) stream.pushFrame(frames.frame(k));
    stream.close();
  }
  auto p = tro_test::probe(
      file, "stream=codec_name,codec_tag_string,pix_fmt,width,height,r_frame_rate,has_b_frames,nb_frames,nb_read_frames",
      true);
  EXPECT_EQ(p["codec_name"], "mpeg4");
  EXPECT_EQ(p["codec_tag_string"], "FMP4");
  EXPECT_EQ(p["pix_fmt"], "yuv420p");
  EXPECT_EQ(p["width"], std::to_string(kW));
  EXPECT_EQ(p["height"], std::to_string(kH));
  EXPECT_EQ(p["r_frame_rate"], "13/1");
  EXPECT_EQ(p["has_b_frames"], "0");
  // nb_frames comes from the file's header and nb_read_frames from reading the packets' pictures,
  // so together they show that header and content agree after close().
  EXPECT_EQ(p["nb_frames"], std::to_string(kPushes));
  EXPECT_EQ(p["nb_read_frames"], std::to_string(kPushes));
  EXPECT_EQ(tro_test::probe(file, "format=format_name")["format_name"], "avi");
  const std::vector<bool> keys = tro_test::keyFrames(file);
  ASSERT_EQ(keys.size(), static_cast<std::size_t>(kPushes));
  // With 450 pictures this checks 0, 220 and 440. Further key frames in between are not an error,
  // since the encoder may insert its own.
  for (int k = 0; k < kPushes; ++k)
    if (k % OVStream::kGopSize == 0) {
      EXPECT_TRUE(keys[k]) << k;
    }
}

// Four streams encode side by side while a fifth thread opens and closes streams of its own.
TEST(OVStream, StreamsOnSeveralThreads) {
  tro_test::TempDir dir;
  constexpr int kEncoders = 4;
  constexpr int kPushes = 30;
  std::vector<std::thread> threads;
  for (int t = 0; t < kEncoders; ++t)
    threads.emplace_back([&dir, t] {
      // Each thread renders with its own CodedFrames, because frame() rewrites the object's
      // buffers on each call.
      CodedFrames frames(kW, kH, kPushes, 10 + t);
      OVStream stream((dir.file("e") + std::to_string(t) + ".avi").c_str(), frames.frame(0), kSettings);
      for (int k = 0; k < kPushes; ++k) stream.pushFrame(frames.frame(k));
      stream.close();
    });
  // Opens and closes take the lock shared by all streams, while pushes do not, so these eight
  // short videos overlap with the encoding of the other four.
  threads.emplace_back([&dir] {
    CodedFrames frames(kW, kH, 4, 20);
    for (int r = 0; r < 8; ++r) {
      OVStream stream((dir.file("o") + std::to_string(r) + ".avi").c_str(), frames.frame(0), kSettings);
      // Only four frames were set up for eight rounds, so the index wraps: round 5 pushes frame 1.
      stream.pushFrame(frames.frame(r % 4));
      stream.close();
    }
  });
  // All threads must have ended before the files are probed, as each stream gets its final name
  // only when it closes.
  for (auto& t : threads) t.join();
  for (int t = 0; t < kEncoders; ++t) EXPECT_TRUE(playable(dir.file("e") + std::to_string(t) + ".avi", kPushes)) << t;
  for (int r = 0; r < 8; ++r) EXPECT_TRUE(playable(dir.file("o") + std::to_string(r) + ".avi", 1)) << r;
}

}  // namespace
