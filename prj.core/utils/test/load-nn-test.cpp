// load_nn_from_pb on generated model files: the engine for a good file, and for every failure
// false with one ERROR record under "utils_nn" and the output untouched.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "mxlog/mxlog.h"
#include "nyrrectxt/dizcharrecog.h"
#include "nyrrectxt/test/model_builder.h"
#include "test-support/temp-dir.h"
#include "utils/load-nn.h"

namespace {

struct Record {
  mxlog::Priority priority;
  std::string message;
};

// Keeps the records of the "utils_nn" logger and drops those of others, so the counts below are
// not disturbed by other logging. The mutex covers both adding and reading.
class Capture : public mxlog::ILogListener {
 public:
  void processLogRecord(const mxlog::LogRecord& record) override {
    if (record.logger != "utils_nn") return;
    const std::lock_guard<std::mutex> lock(mutex_);
    records_.push_back({record.priority, record.message});
  }
  // Returns a copy made under the lock, so the caller can examine it while further records arrive.
  std::vector<Record> records() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }

 private:
  std::mutex mutex_;
  std::vector<Record> records_;
};

class LoadNn : public testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so the capture starts empty; TearDown
  // unregisters it so that it gets no records from later tests.
  void SetUp() override { mxlog::registerListener(capture_); }
  void TearDown() override { mxlog::unregisterListener(capture_); }

  std::shared_ptr<Capture> capture_ = std::make_shared<Capture>();
  tro_test::TempDir dir_;
};

TEST_F(LoadNn, AGeneratedModelFileGivesAnEngine) {
  const std::string path = dir_.write("shield.pb", nn_test::ShieldLikeModel().Bytes());
  CharacterRecognitionEngine* engine = nullptr;
  ASSERT_TRUE(load_nn_from_pb(&engine, path));
  ASSERT_NE(engine, nullptr);
  DizCharRecogSessionHandle session = nullptr;
  ASSERT_EQ(DizCharRecogCreateSession(engine, &session), 0);
  EXPECT_EQ(DizCharRecogSessionGetVariantCount(session), 2);
  // The session was created from the engine, so it is destroyed first.
  EXPECT_EQ(DizCharRecogSessionDestroy(&session), 0);
  EXPECT_EQ(DizCharRecogDestroy(&engine), 0);
  // A successful load leaves no record of any priority under this logger.
  EXPECT_TRUE(capture_->records().empty());
}

TEST_F(LoadNn, FailuresLogOneErrorAndLeaveTheOutput) {
  const nn_test::ModelMessage no_layers(pb::Recognizer_FeatureExtractor::GreyValue, 4, 2, "ab");
  // The copy differs from the first message only by the Presmoothing call and still has no layers.
  // Its bytes can be read as a model, but building the recognizer fails with a code of its own.
  nn_test::ModelMessage grey = no_layers;
  grey.Presmoothing(0.0f, 0.0f);
  struct Case {
    const char* name;
    std::string path;
    std::string message;
  };
  const std::string missing = dir_.file("missing.pb");
  const std::string directory = dir_.file("");
  const std::string bad = dir_.write("bad.pb", "\x0a\xff\xff");
  const std::string empty = dir_.write("empty.pb", "");
  const std::string network = dir_.write("no-layers.pb", grey.Bytes());
  // The message tells the stages apart: a path that cannot be read gives "Can't open", while
  // unusable content gives the code of the failed creation, -1 for bad or empty bytes and -4 for
  // the network without layers.
  const Case cases[] = {
      {"missing file", missing, "Can't open for reading: " + missing},
      {"directory: opens, cannot be read", directory, "Can't open for reading: " + directory},
      {"bad bytes", bad, "Can't create recognizer from " + bad + " (ret -1)"},
      {"empty file", empty, "Can't create recognizer from " + empty + " (ret -1)"},
      {"network's own code", network, "Can't create recognizer from " + network + " (ret -4)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The capture collects over all cases, so each one is measured against the count before its
    // call.
    const auto before = capture_->records().size();
    // An address that is no engine and is never dereferenced. Being non-null, it reveals a loader
    // that resets the output to null on failure.
    auto* const sentinel = reinterpret_cast<CharacterRecognitionEngine*>(&capture_);
    CharacterRecognitionEngine* engine = sentinel;
    EXPECT_FALSE(load_nn_from_pb(&engine, c.path));
    EXPECT_EQ(engine, sentinel);
    const std::vector<Record> records = capture_->records();
    // Fatal on a mismatch, so back() below is not called on an empty vector.
    ASSERT_EQ(records.size(), before + 1);
    EXPECT_EQ(records.back().priority, mxlog::ERROR);
    EXPECT_EQ(records.back().message, c.message);
  }
}

}  // namespace
