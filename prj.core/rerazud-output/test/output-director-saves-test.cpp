// The output director's saved images and objects, snapshots and settings dumps read back with
// independent tools (OpenCV, tiffinfo, Python's json, the settings loader), its teardown, its
// sending service and its free-space thread.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "mxprops_xmlio/xmlio.h"
#include "rerazud-output/test/output-director-test-support.h"
#include "rerazud-services/sendobject.h"
#include "stopwatch/dizstopwatch.h"
#include "test-support/log-capture.h"
#include "test-support/opencv.h"
#include "test-support/run-program.h"

namespace {

using output_director_test::DirectorRun;
using output_director_test::kCoreId;
namespace fs = std::filesystem;

// The prefix of saves made 7 s after the start, as every case below makes them.
const std::string kSavePrefix = kCoreId + "_20260329020005";

// Callers pass temporaries such as gradientImage(12, 20, CV_8UC1), which die at the end of the
// statement while the director may still be writing the image, so the result must own its pixels
// instead of pointing into m.
tbf::PImage imageOf(const cv::Mat& m) {
  const DizImg header = tro_test::WrapMat(m);
  return tbf::Image::createByCopy(&header);
}

// Smooth gradients with a little noise: JPEG at quality 100 keeps them within a level or two.
cv::Mat gradientImage(int rows, int cols, int cvType) {
  cv::Mat m(rows, cols, cvType);
  // The seed depends on the size alone, so a 48 by 64 image gets the same noise on every run and a
  // failed comparison can be repeated.
  cv::RNG rng(static_cast<std::uint64_t>(rows * 31 + cols));
  const int channels = m.channels();
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      for (int c = 0; c < channels; ++c) {
        // For one 8-bit channel at 48 by 64 the largest value stays below 40 + 126 + 70.5 + 3 =
        // 239.5. A third channel adds 40 more, so its brightest corner saturates at 255.
        const double v = 40.0 + 2.0 * x + 1.5 * y + 20.0 * c + rng.uniform(0.0, 3.0);
        const int at = x * channels + c;
        if (m.depth() == CV_8U) m.ptr<uchar>(y)[at] = cv::saturate_cast<uchar>(v);
        else if (m.depth() == CV_16U) m.ptr<ushort>(y)[at] = cv::saturate_cast<ushort>(v * 97.0);
        else m.ptr<float>(y)[at] = static_cast<float>(v / 7.0);
      }
  return m;
}

// Largest absolute difference over the pixels and channels. A failed imread gives an empty Mat,
// which the size test turns into a mismatch.
double maxDifference(const cv::Mat& a, const cv::Mat& b) {
  // cv::norm throws when sizes or types differ; 1e9 is above every tolerance used here, so the
  // expectation fails with a readable number instead.
  if (a.size() != b.size() || a.type() != b.type()) return 1e9;
  return cv::norm(a, b, cv::NORM_INF);
}

std::string tiffCompression(const std::string& path) {
  const std::string out = tro_test::runProgram({"tiffinfo", path}).out;
  const auto at = out.find("Compression Scheme: ");
  return at == std::string::npos ? "<none>" : out.substr(at + 20, out.find('\n', at) - at - 20);
}

// The decoded strip bytes that `tiffinfo -d` prints in hex.
std::vector<unsigned char> tiffStripBytes(const std::string& path) {
  std::istringstream out(tro_test::runProgram({"tiffinfo", "-d", path}).out);
  std::vector<unsigned char> bytes;
  bool inStrips = false;
  for (std::string line; std::getline(out, line);) {
    // rfind with position 0 matches only at the start of the line, which makes it a prefix test.
    if (line.rfind("Strip ", 0) == 0) {
      inStrips = true;
      continue;
    }
    // Before the first strip heading come the tags, some of them indented as well, so indentation
    // alone does not mark a line of data. After a heading, only indented lines hold bytes.
    if (!inStrips || line.empty() || line[0] != ' ') continue;
    std::istringstream tokens(line);
    // Each token is one byte in hex, so "ff" becomes 255. std::stoul throws on a token that is no
    // number, so an unexpected output format fails the case instead of yielding wrong bytes.
    for (std::string token; tokens >> token;) bytes.push_back(static_cast<unsigned char>(std::stoul(token, nullptr, 16)));
  }
  return bytes;
}

// The clone is continuous, with no padding between rows, so datastart to dataend covers exactly
// the samples, row by row with channels interleaved: 48 * 64 * 2 = 6144 bytes for a two-channel
// 8-bit image.
std::vector<unsigned char> bytesOf(const cv::Mat& m) {
  const cv::Mat continuous = m.clone();
  return std::vector<unsigned char>(continuous.datastart, continuous.dataend);
}

// Each line of the file as Python's json reads it, written back with sorted keys.
std::string pythonJsonLines(const std::string& path) {
  // The assert demands a final newline, so a half-written last line is caught; split then leaves
  // one empty piece after it, which [:-1] drops. Sorted keys and fixed separators make the text
  // independent of how the writer ordered and spaced the object.
  const std::string script =
      "import json,sys\n"
      "data=open(sys.argv[1],'rb').read()\n"
      "assert data.endswith(b'\\n')\n"
      "for l in data.split(b'\\n')[:-1]: print(json.dumps(json.loads(l),sort_keys=True,separators=(',',':')))\n";
  const tro_test::ProgramRun result = tro_test::runProgram({"/usr/bin/python3", "-c", script, path});
  // A failed assert or a line that is not JSON gives a non-zero exit status, and the marker then
  // differs from every expected text.
  return result.exitStatus == 0 ? result.out : "<python failed>";
}

// One row of the table below. A check may call run.destroy() itself, and most do so before they
// read files back; after that the director reference must not be used, while `dir` is a string of
// the test body and stays valid.
struct SaveCase {
  const char* name;
  std::function<void(DirectorRun&, tro::OutputDirector&, const std::string& dir)> check;
};

class OutputDirectorSaveTest : public testing::TestWithParam<SaveCase> {};

// Common setup of the cases: settings go in before init, and every case gets its own director in
// its own scratch tree, so the save counter starts at 0 in each.
TEST_P(OutputDirectorSaveTest, Case) {
  DirectorRun run;
  run.own().set("filename-prefix-override", std::string("saves"));
  run.own().set("record-nyrstopwatch-snapshots", true);
  // The secret that the settings dump case expects to find masked.
  run.config().set("core.db.password", std::string("s3cret"));
  ASSERT_EQ(run.init(), 0);
  tro::OutputDirector& d = run.director();
  const std::string dir = d.getCurrentOutputDir();
  // The start is 01:59:58, so seven seconds later it is 02:00:05, the time in kSavePrefix. `dir`
  // was read before the step, and the cases expect their files in it nonetheless.
  run.clock().advanceSeconds(7);
  GetParam().check(run, d, dir);
}

// gtest accepts only letters, digits and underscores in these names and requires them to be
// unique, which binds the names in the table.
std::string saveCaseName(const testing::TestParamInfo<SaveCase>& info) { return info.param.name; }

const SaveCase kSaveCases[] = {
    {"NamesShareOneCounter",
     [](DirectorRun& run, tro::OutputDirector& d, const std::string& dir) {
       const tbf::PImage grey = imageOf(gradientImage(12, 20, CV_8UC1));
       // A braced list is evaluated from left to right, so the six saves take the numbers 0 to 5
       // in the order written.
       const std::vector<std::string> names = {
           d.saveImage(grey, "vp-slit", ""),         d.saveImage(grey, "vp-slit", ""),
           d.saveObject(Json::Value(5), "answer", "between"), d.saveImage(grey, "vp-slit", ""),
           d.saveObject(Json::Value("x"), "answer", ""), d.saveImage(grey, "raw-slit", "sixth")};
       const std::string p = dir + "/" + kSavePrefix;
       // Images and objects of different keys draw on the same counter: "answer" gets 2 between
       // two "vp-slit" images. The third argument, "between" or "sixth", does not show in the
       // name.
       EXPECT_EQ(names, (std::vector<std::string>{p + "_vp-slit_0.jpg", p + "_vp-slit_1.jpg", p + "_answer_2.json",
                                                  p + "_vp-slit_3.jpg", p + "_answer_4.json", p + "_raw-slit_5.jpg"}));
       // A path is returned before its file need exist, because another thread writes it.
       // Destroying the director waits for the queued saves, so the files can be checked only
       // after this.
       run.destroy();
       for (const auto& name : names) EXPECT_TRUE(fs::is_regular_file(name)) << name;
     }},
    {"ExtensionsAndFormatsReadBack",
     [](DirectorRun& run, tro::OutputDirector& d, const std::string&) {
       struct Kind {
         int cvType;
         const char* extension;
       };
       // 8-bit images with one or three channels become JPEG, the rest TIFF. The indices into
       // `saved` further down rely on this order: 0 and 1 are JPEG, 2 and 3 have extra samples, 4
       // and 5 are 16-bit and float.
       const std::vector<Kind> kinds = {{CV_8UC1, ".jpg"}, {CV_8UC3, ".jpg"},  {CV_8UC2, ".tif"},
                                        {CV_8UC4, ".tif"}, {CV_16UC1, ".tif"}, {CV_32FC1, ".tif"}};
       std::vector<std::pair<cv::Mat, std::string>> saved;
       for (const Kind& kind : kinds) {
         const cv::Mat m = gradientImage(48, 64, kind.cvType);
         saved.emplace_back(m, d.saveImage(imageOf(m), "kind", ""));
         EXPECT_EQ(fs::path(saved.back().second).extension().string(), kind.extension) << kind.cvType;
       }
       const tro_test::ScopedLogCapture log("OutputDirector");
       // A null image still gets a path and uses up number 6, after the six images above, but the
       // name has no extension and no file follows, only a warning.
       const std::string nullPath = d.saveImage(nullptr, "none", "");
       EXPECT_EQ(fs::path(nullPath).filename().string(), kSavePrefix + "_none_6");
       run.destroy();
       EXPECT_EQ(log.messages(mxlog::WARNING), std::vector<std::string>{"Unable to save null image to " + nullPath});
       EXPECT_FALSE(fs::exists(nullPath));

       const cv::Mat grey = cv::imread(saved[0].second, cv::IMREAD_UNCHANGED);
       EXPECT_LE(maxDifference(grey, saved[0].first), 2.0);
       cv::Mat colourAsRead;  // the file holds RGB; OpenCV hands it back as BGR
       cv::cvtColor(saved[1].first, colourAsRead, cv::COLOR_RGB2BGR);
       // JPEG loses more on colour, so the mean error is bounded instead of the worst pixel: 40 dB
       // is a root mean square error of 255 / 100 = 2.55 levels.
       EXPECT_GE(cv::PSNR(cv::imread(saved[1].second, cv::IMREAD_UNCHANGED), colourAsRead), 40.0);
       // Two and four samples are written as grey with extra samples, which OpenCV reads as grey
       // alone: libtiff's own decoding of the strips is the reference for them.
       for (const std::size_t i : {2U, 3U}) EXPECT_EQ(tiffStripBytes(saved[i].second), bytesOf(saved[i].first)) << i;
       // The TIFF path is lossless, so 16-bit and float samples must come back exactly, with no
       // tolerance.
       for (const std::size_t i : {4U, 5U})
         EXPECT_EQ(maxDifference(cv::imread(saved[i].second, cv::IMREAD_UNCHANGED), saved[i].first), 0.0) << i;
       for (const std::size_t i : {2U, 3U, 4U, 5U}) EXPECT_EQ(tiffCompression(saved[i].second), "PackBits") << i;
     }},
    {"RawSlitIsWrittenTransposed",
     [](DirectorRun& run, tro::OutputDirector& d, const std::string&) {
       const cv::Mat slit = gradientImage(12, 50, CV_8UC1);  // W 50, H 12
       const std::string path = d.saveImage(imageOf(slit), "raw-slit", "");
       run.destroy();
       const cv::Mat read = cv::imread(path, cv::IMREAD_UNCHANGED);
       EXPECT_EQ(read.cols, 12);
       EXPECT_EQ(read.rows, 50);
       // Checking the size alone would miss a rotation or a mirrored transpose; comparing with
       // slit.t() fixes where each pixel goes.
       EXPECT_LE(maxDifference(read, cv::Mat(slit.t())), 2.0);
     }},
    {"InsufficientSpaceRefusesWithoutCounting",
     [](DirectorRun&, tro::OutputDirector& d, const std::string& dir) {
       EXPECT_EQ(d.saveObject(Json::Value(1), "n", ""), dir + "/" + kSavePrefix + "_n_0.json");
       // The replacement query reports 0 bytes free, below the 1 MB minimum that DirectorRun sets.
       d.outputChecker().setSpaceQuery(&output_director_test::noSpace);
       // The forced check makes the director take note of the new answer now instead of at its
       // next regular check.
       d.checkFreeSpace(true);
       EXPECT_EQ(d.saveImage(imageOf(gradientImage(4, 4, CV_8UC1)), "n", ""), "");
       EXPECT_EQ(d.saveObject(Json::Value(2), "n", ""), "");
       EXPECT_EQ(d.takeNyrstopwatchSnapshot(), "");
       d.outputChecker().setSpaceQuery(nullptr);
       d.checkFreeSpace(true);
       // The object gets number 1, directly after the 0 of the first save, so the three refusals
       // in between used up none.
       EXPECT_EQ(d.saveObject(Json::Value(3), "n", ""), dir + "/" + kSavePrefix + "_n_1.json");
     }},
    {"ObjectsOfEveryFormAreOneLineEach",
     [](DirectorRun& run, tro::OutputDirector& d, const std::string& dir) {
       // The next name is known: an existing file of that name gets the object as one more line.
       const std::string existing = dir + "/" + kSavePrefix + "_o_1.json";
       std::ofstream(existing) << "{\"earlier\":true}\n";
       Json::Value nested(Json::objectValue);
       nested["b"]["list"].append(1.5);
       nested["b"]["list"].append(Json::Value());
       nested["a"] = "tab\there \xC3\xA9";
       const std::vector<Json::Value> objects = {nested, Json::Value(), Json::Value("only text"),
                                                 Json::Value(Json::arrayValue)};
       std::vector<std::string> paths;
       for (const Json::Value& object : objects) paths.push_back(d.saveObject(object, "o", ""));
       // The null object is the second save and so takes number 1, the name of the file prepared
       // above. The later read expects the earlier line to be still there, with "null" after it.
       EXPECT_EQ(paths[1], existing);
       run.destroy();
       EXPECT_EQ(pythonJsonLines(paths[0]), "{\"a\":\"tab\\there \\u00e9\",\"b\":{\"list\":[1.5,null]}}\n");
       EXPECT_EQ(pythonJsonLines(existing), "{\"earlier\":true}\nnull\n");
       EXPECT_EQ(pythonJsonLines(paths[2]), "\"only text\"\n");
       EXPECT_EQ(pythonJsonLines(paths[3]), "[]\n");
     }},
    {"StopwatchSnapshotEqualsTheRegistry",
     [](DirectorRun& run, tro::OutputDirector& d, const std::string& dir) {
       // Gives the registry at least one stopwatch that has run, and takes number 0, which is why
       // the snapshot below is number 1.
       d.saveObject(Json::Value(1), "warm", "");
       std::string expected;
       // The callback is a plain function pointer, so the lambda captures nothing and gets the
       // string through the void pointer. Stopwatches without activations are left out, as the
       // snapshot is expected to do.
       _enumerateDizStopwatchStats(
           [](const char* name, const char*, int, const char*, std::int64_t activations, std::int64_t ticks,
              double, void* out) {
             if (activations > 0)
               *static_cast<std::string*>(out) +=
                   std::string(name) + " " + std::to_string(activations) + " " + std::to_string(ticks) + "\n";
           },
           &expected);
       // Must directly follow the enumeration: work timed in between would raise counts or ticks,
       // and the two lists would differ.
       const std::string path = d.takeNyrstopwatchSnapshot();
       EXPECT_EQ(path, dir + "/" + kSavePrefix + "_nsw_1.json");
       run.destroy();
       // `spa` has to be seconds per activation with ticks in nanoseconds: 3000000 ticks over 2
       // activations give 0.0015. The printed lines have the form the callback built, so the two
       // texts can be compared whole, order included.
       const std::string script =
           "import json,sys\n"
           "o=json.loads(open(sys.argv[1]).read())\n"
           "assert o['what']=='nyrstopwatch-snapshot'\n"
           "for s in o['stopwatches']:\n"
           "  assert abs(s['spa']-s['ticks']/1e9/s['activations'])<=1e-12*max(1.0,s['spa'])\n"
           "  print(s['name'],s['activations'],int(s['ticks']))\n";
       const tro_test::ProgramRun read = tro_test::runProgram({"/usr/bin/python3", "-c", script, path});
       EXPECT_EQ(read.exitStatus, 0);
       EXPECT_EQ(read.out, expected);
       // Two empty lists would be equal too; this shows that the comparison covered a real
       // stopwatch.
       EXPECT_NE(expected.find("gsw_saveObject "), std::string::npos);
     }},
    {"SettingsDumpReadsBackWithSecretsMasked",
     [](DirectorRun& run, tro::OutputDirector& d, const std::string& dir) {
       const std::string path = d.takeSettingsSnapshot();
       EXPECT_EQ(path, dir + "/" + kSavePrefix + "_settings.cfg");
       mxprops::PTree fresh;
       // Read back with the director still alive, so the dump must be complete on disk when
       // takeSettingsSnapshot returns. Its name carries no number either.
       ASSERT_EQ(mxprops::loadFromXml(fresh.root(""), path), 0);
       std::vector<std::string> keys;
       run.config().listKeysRecursive(keys, false);
       std::vector<std::string> readKeys;
       fresh.root("").listKeysRecursive(readKeys, false);
       EXPECT_EQ(readKeys, keys);
       for (const std::string& key : keys) {
         const std::string value = run.config().get<std::string>(key);
         // Exactly one key may differ from the live settings. Masking any other value, or leaving
         // the password readable, fails here with the key's name.
         EXPECT_EQ(fresh.root("").get<std::string>(key), key == "core.db.password" ? "********" : value) << key;
       }
       // Without the password among the keys, the loop above would pass and prove nothing about
       // masking.
       EXPECT_NE(std::find(keys.begin(), keys.end(), "core.db.password"), keys.end());
     }},
    {"SettingsDumpSwitchedOff",
     [](DirectorRun& run, tro::OutputDirector& d, const std::string& dir) {
       // Changed after init, so the switch has to be read when the snapshot is asked for.
       run.own().set("save-settings-dump", false);
       EXPECT_EQ(d.takeSettingsSnapshot(), "");
       EXPECT_FALSE(fs::exists(dir + "/" + kSavePrefix + "_settings.cfg"));
     }},
    {"DestructionWritesEveryQueuedSave",
     [](DirectorRun& run, tro::OutputDirector& d, const std::string&) {
       const tbf::PImage image = imageOf(gradientImage(120, 160, CV_8UC3));
       std::vector<std::string> paths;
       // Queues saves without pausing, so that many are likely to be waiting when the director is
       // destroyed. A refused save would return an empty path and fail the file check as well.
       for (int i = 0; i < 150; ++i) paths.push_back(d.saveImage(image, "many", ""));
       run.destroy();
       for (const auto& path : paths) EXPECT_TRUE(fs::is_regular_file(path)) << path;
     }},
    {"AThousandWaitingSavesRefuseTheNextWithOneWarning",
     [](DirectorRun& run, tro::OutputDirector& d, const std::string& dir) {
       // The first save appends to a pipe that nobody reads yet: the save-task thread waits in its
       // open, as it would on a stalled disk, and the queue fills however fast the disk is.
       const std::string stalled = dir + "/" + kSavePrefix + "_q_0.json";
       // Opening a pipe for writing blocks until someone opens it for reading. Named after save
       // number 0, it holds up the writing thread from the first task on.
       ASSERT_EQ(::mkfifo(stalled.c_str(), 0644), 0);
       const tro_test::ScopedLogCapture log("OutputDirector");
       std::vector<std::string> named;
       int refusals = 0;
       for (int i = 0; i < 20000; ++i) {
         const std::string path = d.saveObject(Json::Value(i), "q", "");
         if (path.empty()) ++refusals;
         else named.push_back(path);
       }
       std::string firstLine;
       {
         // Opening the reading end releases the blocked writer, and reading a line shows that the
         // first save really went through the pipe: object 0 prints as "0".
         std::ifstream reader(stalled);  // lets the save-task thread go on
         std::getline(reader, firstLine);
       }
       EXPECT_EQ(firstLine, "0");
       // The waiting saves and, at most, the one held at the pipe.
       EXPECT_GE(named.size(), tro::OutputDirector::kMaxWaitingSaveTasks);
       EXPECT_LE(named.size(), tro::OutputDirector::kMaxWaitingSaveTasks + 1);
       EXPECT_EQ(static_cast<std::size_t>(refusals) + named.size(), 20000U);
       // Refused saves take no number, so the accepted names run from 0 upwards without a gap.
       for (std::size_t n = 0; n < named.size(); ++n)
         EXPECT_EQ(named[n], dir + "/" + kSavePrefix + "_q_" + std::to_string(n) + ".json");
       const std::vector<std::string> warnings = log.messages(mxlog::WARNING);
       // Thousands of refusals in a row must leave a single warning, or a stalled disk would flood
       // the log.
       ASSERT_EQ(warnings.size(), 1U);
       EXPECT_EQ(warnings[0], std::to_string(tro::OutputDirector::kMaxWaitingSaveTasks) + " saves wait for the disk, refusing q");
       run.destroy();
       // The last accepted save is the one most likely to be lost in a teardown that does not
       // empty the queue.
       EXPECT_TRUE(fs::is_regular_file(named.back()));
     }},
    {"KeysStayInsideThePeriodDirectory",
     [](DirectorRun& run, tro::OutputDirector& d, const std::string& dir) {
       const tbf::PImage grey = imageOf(gradientImage(8, 8, CV_8UC1));
       // A key is refused for holding a path separator, not for dots or emptiness: between prefix
       // and number, ".." gives "_.._2.jpg" and "" gives "__3.jpg", both plain file names. The key
       // with a zero byte needs its explicit length of 6, since a C string would end at "nul" and
       // lose the slash.
       const struct {
         std::string key;
         bool saved;
       } keys[] = {
           {"pass-frame", true},       {"link-CZ-frame-value.tif", true}, {"..", true}, {"", true},
           {"../../escape", false},     {"/tmp/escape", false},            {"a/b", false},
           {std::string("nul\0/x", 6), false},
       };
       // Every file under the directory above the output folder, before and after.
       const fs::path above = fs::path(dir).parent_path().parent_path();
       // Paths are made canonical because `dir` may contain ".." and "//"; otherwise the same file
       // could appear under two spellings and the set comparison would fail.
       const auto filesAbove = [&above] {
         std::set<std::string> files;
         for (fs::recursive_directory_iterator it(above), end; it != end; ++it)
           if (it->is_regular_file()) files.insert(fs::weakly_canonical(it->path()).string());
         return files;
       };
       const std::set<std::string> before = filesAbove();
       const tro_test::ScopedLogCapture log("OutputDirector");
       std::set<std::string> saved;
       int n = 0;
       for (const auto& k : keys) {
         const std::string path = d.saveImage(grey, k.key, "");
         if (!k.saved) {
           EXPECT_EQ(path, "") << k.key;
           EXPECT_EQ(d.saveObject(Json::Value(1), k.key, ""), "") << k.key;
           continue;
         }
         // A refused key costs no number.
         EXPECT_EQ(path, dir + "/" + kSavePrefix + "_" + k.key + "_" + std::to_string(n++) + ".jpg") << k.key;
         saved.insert(fs::weakly_canonical(path).string());
         EXPECT_EQ(fs::path(path).parent_path(), fs::path(dir)) << path;
       }
       // Four refused keys, each tried once as an image and once as an object, with one error for
       // each try.
       EXPECT_EQ(log.messages(mxlog::ERROR).size(), 8U);
       run.destroy();
       for (const std::string& path : saved) EXPECT_EQ(cv::imread(path, cv::IMREAD_UNCHANGED).size(), cv::Size(8, 8)) << path;
       std::set<std::string> added;
       for (const std::string& file : filesAbove())
         if (before.count(file) == 0) added.insert(file);
       // Equality works both ways: a missing file and a stray one both fail. The absolute key
       // points outside the tree walked here, hence the separate look into /tmp.
       EXPECT_EQ(added, saved);
       EXPECT_FALSE(fs::exists("/tmp/escape_0.jpg"));
     }},
    {"EveryTiffKindBecomesAStretchedPng",
     [](DirectorRun& run, tro::OutputDirector& d, const std::string& dir) {
       // The kinds rerazud saves as TIFF, and values a float image may hold.
       cv::Mat withNonFinite = gradientImage(20, 30, CV_32FC1);
       withNonFinite.at<float>(0, 0) = std::numeric_limits<float>::quiet_NaN();
       withNonFinite.at<float>(0, 1) = std::numeric_limits<float>::infinity();
       withNonFinite.at<float>(0, 2) = -std::numeric_limits<float>::infinity();
       // A single value leaves no range to stretch, the case where a plain division by maximum
       // minus minimum would divide by zero.
       const cv::Mat constant(20, 30, CV_32FC1, cv::Scalar(0.75));
       const std::vector<cv::Mat> images = {withNonFinite, constant, gradientImage(20, 30, CV_16UC1),
                                            gradientImage(20, 30, CV_8UC2), gradientImage(20, 30, CV_8UC4)};
       std::vector<std::string> tiffs;
       for (const cv::Mat& image : images) tiffs.push_back(d.saveImage(imageOf(image), "kind", ""));
       run.destroy();
       // A TIFF that does not read is named and fails the run, and the others are still converted.
       std::ofstream(dir + "/broken.tif") << "not a TIFF";
       // The script is found relative to the source directory, which the test's environment has to
       // provide in TRO_TEST_SOURCE_DIR.
       const std::string script = std::string(std::getenv("TRO_TEST_SOURCE_DIR")) + "/../../scripts/tiff-to-png";
       const tro_test::ProgramRun converted = tro_test::runProgram({script, dir});
       EXPECT_EQ(converted.exitStatus, 1);
       EXPECT_FALSE(fs::exists(dir + "/broken.png"));
       for (std::size_t i = 0; i < tiffs.size(); ++i) {
         const std::string png = fs::path(tiffs[i]).replace_extension(".png").string();
         EXPECT_NE(converted.out.find("/" + fs::path(png).filename().string() + "\n"), std::string::npos) << png;
         const cv::Mat read = cv::imread(png, cv::IMREAD_UNCHANGED);
         ASSERT_EQ(read.type(), CV_8UC1) << png;
         // The type check alone would let a missing PNG through, because an empty Mat also reports
         // CV_8UC1; the size check stops the case before minMaxLoc sees an empty image.
         ASSERT_EQ(read.size(), cv::Size(30, 20)) << png;
         double low = 0, high = 0;
         cv::minMaxLoc(read, &low, &high);
         // Stretching puts the smallest value at 0 and the largest at 255, also for the kinds with
         // two and four samples, which end up as one grey channel.
         EXPECT_EQ(low, 0.0) << png;
         EXPECT_EQ(high, i == 1 ? 0.0 : 255.0) << png;  // one value: black
       }
       // NaN and the infinities black; the finite values keep their order.
       const cv::Mat first = cv::imread(fs::path(tiffs[0]).replace_extension(".png").string(), cv::IMREAD_UNCHANGED);
       for (int x = 0; x < 3; ++x) EXPECT_EQ(first.at<uchar>(0, x), 0) << x;
       // Before the conversion these pixels are about 6 and 18, (40 + 1.5) / 7 and (40 + 58 +
       // 28.5) / 7 without noise, so the order must survive even though infinities lie in the same
       // image.
       EXPECT_LT(first.at<uchar>(1, 0), first.at<uchar>(19, 29));
     }},
};

INSTANTIATE_TEST_SUITE_P(Saves, OutputDirectorSaveTest, testing::ValuesIn(kSaveCases), saveCaseName);

// The prefix is relative to the scratch bin directory, where DirectorRun has moved the process,
// and nothing creates "missing" there. Init then fails with -5, and destroying a director in that
// state must not hang.
TEST(OutputDirectorTeardown, AfterAFailedInitReturnsAtOnce) {
  DirectorRun run;
  run.own().set("prefix", std::string("../missing/output_dir/"));
  EXPECT_EQ(run.init(), -5);
  run.destroy();
}

// A wrong type does not fail init: callers still find a service object, and the monitor's last
// report says that sending does not work. The monitor has to be published before init to receive
// that report.
TEST(OutputDirectorSendingService, UnknownTypePublishesTheNullServiceAndTellsTheMonitor) {
  DirectorRun run;
  const auto monitor = run.publishMonitor();
  run.config().set("sending-service.type", std::string("mongo"));
  ASSERT_EQ(run.init(), 0);
  EXPECT_NE(tro::lookupSendingService(*run.services()), nullptr);
  const std::vector<bool> states = monitor->sendingStates();
  // Stops the test here if nothing was reported, since back() on an empty vector is undefined.
  ASSERT_FALSE(states.empty());
  EXPECT_FALSE(states.back());
}

// Space open to ordinary users in whole megabytes, or -1 on failure. The product is taken in 64
// bits: 262144 blocks of 4096 bytes are 2^30 bytes, and the shift by 20 gives 1024.
int statvfsMegabytes(const std::string& dir) {
  struct statvfs fs {};
  if (::statvfs(dir.c_str(), &fs) != 0) return -1;
  return static_cast<int>((static_cast<std::uint64_t>(fs.f_bavail) * fs.f_frsize) >> 20);
}

TEST(OutputDirectorFreeSpaceThread, ReportsBothLocationsEverySecond) {
  DirectorRun run;
  const auto monitor = run.publishMonitor();
  run.own().set("min-output-check-interval-s", 1);
  ASSERT_EQ(run.init(), 0);
  tro::OutputDirector& d = run.director();
  // The forced check of init, then the thread's at about 0, 1 and 2 s.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Polls for the fourth report instead of sleeping a fixed time; after 20 s it gives up, and the
  // size assertions below report the shortage.
  while (monitor->altStorage().size() < 4 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  d.stopCheckFreeSpaceThread();
  const int megabytes = statvfsMegabytes(d.getCurrentOutputDir());
  for (const auto& reports : {monitor->storage(), monitor->altStorage()}) {
    ASSERT_GE(reports.size(), 4U);
    // Starts at 2 because report 0 comes from init and report 1 from the thread's first check,
    // which may follow at once. From there on the gaps are the set second, with 10 ms allowed for
    // timing.
    for (std::size_t i = 2; i < reports.size(); ++i)
      EXPECT_GE(reports[i].at - reports[i - 1].at, std::chrono::milliseconds(990));
    for (const auto& report : reports) EXPECT_EQ(report.state, tro::OutputChecker::kOk);
    // Other programs write to the same disk meanwhile.
    EXPECT_NEAR(reports.back().freeMb, megabytes, 64);
  }
}

TEST(OutputDirectorFreeSpaceThread, StopWakesTheSleepingThread) {
  DirectorRun run;
  const auto monitor = run.publishMonitor();
  // Two minutes between checks: a stop that waited for the thread's sleep to end would take that
  // long, which no slow run comes near.
  run.own().set("min-output-check-interval-s", 120);
  ASSERT_EQ(run.init(), 0);
  tro::OutputDirector& d = run.director();
  // The forced check of init, then the thread's first; the stop comes while the thread sleeps.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (monitor->altStorage().size() < 2 && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // A third report would mean that the thread did not keep to the two minutes, and the stop below
  // would not be tested against a sleeping thread.
  ASSERT_EQ(monitor->altStorage().size(), 2U);
  const auto begin = std::chrono::steady_clock::now();
  d.stopCheckFreeSpaceThread();
  // Half the interval: far more than a woken thread needs, yet well short of sleeping out the 120
  // s that began only moments ago.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(60));
}

}  // namespace
