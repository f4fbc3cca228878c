// The output director when things go wrong: a saver killed at random moments, a full disk, the
// period directory removed under the program.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "mxprops_xmlio/xmlio.h"
#include "rerazud-output/test/output-director-test-support.h"
#include "test-support/log-capture.h"
#include "test-support/opencv.h"
#include "test-support/private-mount.h"
#include "test-support/process.h"
#include "test-support/run-program.h"

namespace {

using output_director_test::DirectorRun;
namespace fs = std::filesystem;

// Binary mode keeps the bytes unchanged, so two results can be compared exactly. A file that
// cannot be opened gives an empty string, the same as an empty file.
std::string wholeContent(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The kind of a saved file by its name ("grey", "deep", "object", "settings"), or "" for others.
std::string savedKind(const std::string& name) {
  // The underscores keep a kind from matching inside a longer word, and substr takes them off
  // again: "_grey_" has 6 characters, so substr(1, 4) gives "grey".
  for (const char* kind : {"_grey_", "_deep_", "_object_"})
    if (name.find(kind) != std::string::npos) return std::string(kind).substr(1, std::string(kind).size() - 2);
  if (name.find("_settings") != std::string::npos) return "settings";
  return "";
}

// Every file under a final name is whole: all saves of one kind are byte for byte the same, and
// one of each reads back with its own reader.
void checkKilledSaver(const std::string& dir, int run) {
  std::map<std::string, std::string> contentOfKind;
  std::map<std::string, std::string> sampleOfKind;
  for (const auto& entry : fs::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    // A kill in the middle of a save may leave such a file, and it is allowed to be torn. The size
    // is tested first because size() - 5 would wrap round for a shorter name.
    if (name.size() > 5 && name.substr(name.size() - 5) == ".part") continue;
    if (name == "kill_log.log") continue;
    const std::string kind = savedKind(name);
    ASSERT_FALSE(kind.empty()) << "run " << run << ": unexpected " << name;
    const std::string content = wholeContent(entry.path());
    // emplace keeps an entry that is already there, so the first file met of a kind becomes the
    // reference for the others. Directory order decides which one that is, and it does not matter.
    const auto [known, inserted] = contentOfKind.emplace(kind, content);
    if (inserted) sampleOfKind[kind] = entry.path().string();
    EXPECT_EQ(content.size(), known->second.size()) << "run " << run << ": " << name;
    EXPECT_TRUE(content == known->second) << "run " << run << ": " << name;
  }
  // A kill may come before a kind has its first whole file, so each kind is read back only when
  // one was found.
  if (sampleOfKind.count("grey")) {
    const cv::Mat grey = cv::imread(sampleOfKind["grey"], cv::IMREAD_UNCHANGED);
    EXPECT_EQ(grey.cols, 64);
    EXPECT_EQ(grey.rows, 48);
    // Row 10, column 20 holds 60 + 20 = 80, below the 256 where the child's cast to eight bits
    // wraps. A difference of up to 2 is accepted.
    EXPECT_LE(std::abs(grey.at<uchar>(10, 20) - (3 * 20 + 2 * 10)), 2);
  }
  if (sampleOfKind.count("deep")) {
    const cv::Mat deep = cv::imread(sampleOfKind["deep"], cv::IMREAD_UNCHANGED);
    ASSERT_EQ(deep.type(), CV_16UC1);
    // The last pixel of the image is (189 + 94) * 211 = 59713, which fits sixteen bits and must
    // come back exactly.
    EXPECT_EQ(deep.at<ushort>(47, 63), (3 * 63 + 2 * 47) * 211);
  }
  if (sampleOfKind.count("object")) {
    EXPECT_EQ(contentOfKind["object"], "{\"n\":1,\"what\":\"kill-test\"}\n");
  }
  if (sampleOfKind.count("settings")) {
    mxprops::PTree tree;
    EXPECT_EQ(mxprops::loadFromXml(tree.root(""), sampleOfKind["settings"]), 0);
    EXPECT_EQ(tree.root("").get<std::string>("core.output.filename-prefix-override", ""), "kill");
  }
}

TEST(OutputDirectorKill, KilledSaverLeavesWholeFilesAndPartFilesOnly) {
  std::mt19937 random(91);
  for (int run = 0; run < 20; ++run) {
    tro_test::TempDir dir;
    tro_test::ChildProcess child({OUTPUT_DIRECTOR_KILL_CHILD, dir.file("")});
    // The child prints this after init and the first round of saves, so the output directory
    // exists before the kill. Without the wait, directory_iterator could throw on a missing
    // directory.
    ASSERT_EQ(child.readLine(), "ready");
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 80000)(random)));
    child.kill();
    checkKilledSaver(dir.file("output_dir/kill"), run);
  }
}

TEST(OutputDirectorSnapshot, NoActivatedStopwatchGivesAnEmptyArray) {
  // A process of its own: in this one the other tests have timed their saves already.
  tro_test::TempDir dir;
  tro_test::ChildProcess child({OUTPUT_DIRECTOR_KILL_CHILD, dir.file(""), "snapshot"});
  const std::string path = child.readLine();
  // rfind with position 0 tries only the start of the string, which makes this a prefix test. The
  // file name begins with the core id although its directory is named by the override.
  ASSERT_EQ(path.rfind(dir.file("output_dir//kill/l_07_pre_left_"), 0), 0U) << path;
  const std::string script =
      "import json,sys\n"
      "print(json.dumps(json.loads(open(sys.argv[1]).read()),sort_keys=True))\n";
  EXPECT_EQ(tro_test::runProgram({"/usr/bin/python3", "-c", script, path}).out,
            "{\"stopwatches\": [], \"what\": \"nyrstopwatch-snapshot\"}\n");
}

// Waits until the capture holds `count` records at `priority` (the save-task thread logs them).
bool waitForRecords(const tro_test::ScopedLogCapture& log, mxlog::Priority priority, std::size_t count) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (log.messages(priority).size() < count) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Noise does not pack, so a saved image takes its full size on the disk.
cv::Mat noiseMat(int width, int height, int cvType) {
  cv::Mat m(height, width, cvType);
  cv::randu(m, cv::Scalar::all(0), cv::Scalar::all(65535));
  return m;
}

tbf::PImage faultImage(const cv::Mat& m) {
  const DizImg header = tro_test::WrapMat(m);
  return tbf::Image::createByCopy(&header);
}

TEST(OutputDirectorFullDisk, SavesFailWholeThenTheCheckerRefusesAndSavingResumes) {
  const auto refused = tro_test::withPrivateTmpfs(1 << 20, [](const tro_test::PrivateTmpfs& disk) {
    DirectorRun run;
    run.own().set("prefix", disk.path() + "/output_dir/");
    run.own().set("filename-prefix-override", std::string("full"));
    ASSERT_EQ(run.init(), 0);
    tro::OutputDirector& d = run.director();
    ASSERT_TRUE(d.isImageRecordingEnabled());
    const std::string dir = d.getCurrentOutputDir();
    // The period log would take the disk's last bytes at its own pace.
    mxlog::setLogFile("");
    fs::remove(dir + "/full_log.log");
    const tro_test::ScopedLogCapture log("OutputDirector");
    // Each image takes about 0.7 MiB, so the second one cannot fit.
    const cv::Mat noise = noiseMat(752, 480, CV_16UC1);
    const tbf::PImage image = faultImage(noise);
    std::vector<std::string> saved;
    for (int i = 0; i < 3; ++i) saved.push_back(d.saveImage(image, "deep", ""));
    Json::Value large(Json::objectValue);
    large["text"] = std::string(400000, 'j');
    saved.push_back(d.saveObject(large, "large", ""));
    // The save calls give back names even for saves that fail later, so the failures show only in
    // the log. Two images give warnings and the object gives the error; the directory is listed
    // after all three.
    ASSERT_TRUE(waitForRecords(log, mxlog::WARNING, 2));
    ASSERT_TRUE(waitForRecords(log, mxlog::ERROR, 1));
    for (const std::string& warning : log.messages(mxlog::WARNING))
      EXPECT_EQ(warning.rfind("QEL_LOGGED_WARNED_CALL(SaveDizImageEx(filename.c_str(), toSave, &eip)) => ", 0), 0U)
          << warning;
    EXPECT_EQ(log.messages(mxlog::ERROR)[0].rfind("Exception in SaveObjectTask: Unable to write file: " + saved[3], 0), 0U);
    // Only whole files are left: the first image, nothing torn, no ".part".
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().string());
    EXPECT_EQ(names, std::vector<std::string>{saved[0]});
    const cv::Mat first = cv::imread(saved[0], cv::IMREAD_UNCHANGED);
    EXPECT_EQ(cv::norm(first, noise, cv::NORM_INF), 0.0);

    d.checkFreeSpace(true);
    EXPECT_EQ(d.outputChecker().getState(), tro::OutputChecker::kInsufficientSpace);
    EXPECT_EQ(d.saveImage(image, "deep", ""), "");
    fs::remove(saved[0]);
    // This check takes the freed space into account, and the 64 by 48 image needs only 3072 bytes
    // of pixels.
    d.checkFreeSpace(true);
    const std::string again = d.saveImage(faultImage(noiseMat(64, 48, CV_8UC1)), "small", "");
    EXPECT_FALSE(again.empty());
    run.destroy();
    EXPECT_TRUE(fs::is_regular_file(again));
  });
  // The skip stands outside the lambda because GTEST_SKIP returns only from the function it is
  // written in.
  if (refused) GTEST_SKIP() << *refused;
}

TEST(OutputDirectorRemovedDirectory, NextPeriodMakesItsDirectoryAgain) {
  for (const bool dated : {true, false}) {
    DirectorRun run;
    if (!dated) run.own().set("filename-prefix-override", std::string("again"));
    ASSERT_EQ(run.init(), 0);
    tro::OutputDirector& d = run.director();
    const std::string first = d.getCurrentOutputDir();
    // The dated layout has the date above the period directory, so removing the parent takes two
    // levels away; an override has one. Either way the process loses its working directory.
    fs::remove_all(dated ? fs::path(first).parent_path() : fs::path(first));
    const tro_test::ScopedLogCapture log("OutputDirector");
    run.clock().advanceSeconds(1);
    EXPECT_NO_THROW(d.newFile());
    // The loss is reported as one error record and not as an exception. The capture starts after
    // init, so lines from init are not counted.
    EXPECT_EQ(log.messages(mxlog::ERROR).size(), 1U);
    EXPECT_TRUE(fs::is_directory(d.getCurrentOutputDir())) << dated;
    EXPECT_TRUE(output_director_test::samePlace(fs::current_path().string(), d.getCurrentOutputDir()));
    const std::string path = d.saveObject(Json::Value(1), "after", "");
    run.destroy();
    EXPECT_TRUE(fs::is_regular_file(path)) << path;
  }
}

}  // namespace
