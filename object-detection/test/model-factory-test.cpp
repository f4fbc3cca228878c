// The model factories: kind names, path joining, string roots and members, empty files, the
// FilePath forms, destroy, the flat functions, nesting and cycle limits, and the score rule.
#include <gtest/gtest.h>

#include <unistd.h>

#include <climits>
#include <cmath>
#include <filesystem>
#include <limits>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "json-utils/file-path.h"
#include "json-utils/yajl-parser.h"
#include "object-detection/classifier.h"
#include "object-detection/detector.h"
#include "object-detection/model-nesting.h"
#include "object-detection/object-detection-flat.h"
#include "object-detection/test/classifier-test-support.h"
#include "test-support/temp-dir.h"

namespace {

using od_test::ClassifierPtr;
using od_test::StumpModel;

// Runs a test inside a scratch directory, back to the old working directory at the end.
class InScratchDir {
 public:
  // The scratch directory is declared before old_, so it exists by the time the old path is
  // stored, and the body changes directory only after both are ready. Relative names in a test
  // then mean files in the scratch directory.
  InScratchDir() : old_(std::filesystem::current_path()) { std::filesystem::current_path(dir.path()); }
  // The destructor body runs before the members are destroyed, so the process has already left the
  // scratch directory when dir is cleaned up.
  ~InScratchDir() { std::filesystem::current_path(old_); }
  // A copy would switch the working directory back a second time, so there is one guard per test.
  InScratchDir(const InScratchDir&) = delete;
  InScratchDir& operator=(const InScratchDir&) = delete;
  // Public so that tests can write their model files through it.
  tro_test::TempDir dir;

 private:
  std::filesystem::path old_;
};

// The width serves as a marker: a test gives each file its own width and reads back width() to see
// which one was loaded. The rectangle follows the width by integer division, so 13 gives {-6, -3,
// 6, 6}.
std::string StumpOfWidth(int width) {
  StumpModel model;
  model.width = width;
  model.rects = {{-(width / 2), -3, width / 2, 6}};
  return model.Json();
}

// A classifier kind the factory does not build: destroy must leave it alone.
class ForeignClassifier : public vesko::Classifier {
 public:
  // The type name is free to choose, because destroy decides by what type() returns and not by the
  // C++ class.
  explicit ForeignClassifier(std::string type) : type_(std::move(type)) {}
  int width() const override { return 1; }
  int height() const override { return 1; }
  bool prepare(vesko::ImagePool*) override { return true; }
  bool evaluate(float* score, int, int) const override {
    *score = 0.0f;
    return true;
  }
  std::set<std::string> preprocs() const override { return {}; }
  int serialize(std::ostream&) const override { return 0; }
  int serialize(qx::yajl::Emitter&) const override { return 0; }
  std::string type() const override { return type_; }
  // The copy carries the same type name, and the caller owns it.
  vesko::Classifier* clone() const override { return new ForeignClassifier(type_); }

 private:
  std::string type_;
};

// Comparing whole vectors fixes the order as well as the names, so adding, removing or moving a
// kind has to be matched here.
TEST(ModelFactory, KindNamesInComparisonOrder) {
  EXPECT_EQ(vesko::ClassifierKindNames(),
            (std::vector<std::string>{"maxClassifier", "linearClassifier", "additiveClassifier",
                                      "cascadeClassifier", "softCascadeClassifier", "parallelClassifier",
                                      "treeClassifier", "meanClassifier", "roiClassifier", "haar1PwClassifier",
                                      "haar2PwClassifier", "haar3PwClassifier", "haar1StumpClassifier",
                                      "haar2StumpClassifier", "haar3StumpClassifier"}));
  EXPECT_EQ(vesko::DetectorKindNames(),
            (std::vector<std::string>{"simpleDetector", "yScaleDetector", "lazyDetector", "multiDetector"}));
}

// A near miss in case, a trailing space, an unknown number or an empty name gives null, not an
// exception. The empty name is still a JSON string, which sets it apart from a missing type.
TEST(ModelFactory, TypesAreComparedExactly) {
  StumpModel model;
  const std::string json = model.Json();
  EXPECT_EQ(od_test::FromJson(json)->type(), "haar1StumpClassifier");
  for (const char* other : {"Haar1StumpClassifier", "haar1stumpclassifier", "haar1StumpClassifier ", "haar4StumpClassifier",
                            "MaxClassifier", ""}) {
    std::string changed = json;
    // 20 is the length of haar1StumpClassifier, so just the name between the quotes is swapped,
    // whatever the length of its replacement.
    changed.replace(changed.find("haar1StumpClassifier"), 20, other);
    EXPECT_EQ(od_test::FromJson(changed), nullptr) << other;
  }
}

// An array is not unwrapped, even when its one element is a usable model. String roots are left
// out of this list because they are followed as file names.
TEST(ModelFactory, RootsThatAreNotObjectsGiveNull) {
  for (const char* text : {"null", "3", "true", "false", "[]", "[{\"type\": \"haar1StumpClassifier\"}]"}) {
    EXPECT_EQ(od_test::FromJson(text), nullptr) << text;
  }
}

// Once the root is an object, its type has to be present and a string. Otherwise the exception
// reaches the caller, whereas a string that names no known kind gives null.
TEST(ModelFactory, TypeMissingOrNotAStringIsTheAccessorError) {
  for (const char* text : {"{}", R"({"type": 5})", R"({"type": null})", R"({"type": ["maxClassifier"]})"}) {
    EXPECT_THROW(od_test::FromJson(text), std::invalid_argument) << text;
  }
}

// The file field is used twice: as the expected result of the join, and as the place where the
// model is written.
struct JoinCase {
  const char* path;
  const char* directory;
  const char* file;
};

class PathJoin : public testing::TestWithParam<JoinCase> {};

TEST_P(PathJoin, ReadsTheJoinedFile) {
  const JoinCase& c = GetParam();
  EXPECT_EQ(vesko::JoinModelPath(c.path, c.directory), c.file);
  InScratchDir scratch;
  // The model lies only at the expected joined path, while create gets the two halves. Reading
  // width 13 back therefore shows that create opens the same path that JoinModelPath returns.
  scratch.dir.write(c.file, StumpOfWidth(13));
  ClassifierPtr made(vesko::Classifier::create(std::string(c.path), std::string(c.directory)));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->width(), 13);
}

// A directory that already ends in a slash gets no second one, and backslashes in it become
// slashes. A path that starts with a slash is still placed below the directory, and the doubled
// slash stays. An empty directory adds nothing, not even a slash.
INSTANTIATE_TEST_SUITE_P(Cases, PathJoin,
                         testing::Values(JoinCase{"m.json", "models", "models/m.json"},
                                         JoinCase{"m.json", "models/", "models/m.json"},
                                         JoinCase{"m.json", "a\\b", "a/b/m.json"},
                                         JoinCase{"/abs/m.json", "models", "models//abs/m.json"},
                                         JoinCase{"m.json", "", "m.json"}));

// The result is what stands before the last slash, after backslashes have been turned into
// slashes. A bare name and a name directly below the root both give the empty string.
TEST(ModelFactory, ModelDirectoryOfJoinedNames) {
  EXPECT_EQ(vesko::ModelDirectory("models/m.json"), "models");
  EXPECT_EQ(vesko::ModelDirectory("a\\b\\m.json"), "a/b");
  EXPECT_EQ(vesko::ModelDirectory("m.json"), "");
  EXPECT_EQ(vesko::ModelDirectory("/m.json"), "");
}

TEST(ModelFactory, StringRootIsFollowedAgainstItsFilesDirectory) {
  InScratchDir scratch;
  // The root of this file is a JSON string and not an object, so it names another model file. Two
  // files called other.json exist, and width 15 shows that the one beside first.json was chosen
  // over the one in the working directory.
  scratch.dir.write("models/first.json", "\"other.json\"");
  scratch.dir.write("models/other.json", StumpOfWidth(15));
  scratch.dir.write("other.json", StumpOfWidth(17));
  ClassifierPtr made(vesko::Classifier::create(std::string("models/first.json"), std::string()));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->width(), 15);
}

// The counterpart of the previous test: the same two files, but no directory handed over, so width
// 17 from the working directory is expected.
TEST(ModelFactory, StringMemberWithEmptyDirectoryIsOpenedAsWritten) {
  InScratchDir scratch;
  scratch.dir.write("models/other.json", StumpOfWidth(15));
  scratch.dir.write("other.json", StumpOfWidth(17));
  // A member node, as the classifier kinds hand it on: the empty directory leaves the path as
  // written, relative to the working directory.
  qx::yajl::Parser parser(R"({"clList": ["other.json"]})", "");
  ClassifierPtr made(vesko::Classifier::create(parser.GetRoot()["clList"][0], ""));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->width(), 17);
  // Model text has no file of its own, so its string root is also taken relative to the working
  // directory.
  ClassifierPtr flat(CreateClassifierFromJson("\"models/other.json\""));
  ASSERT_NE(flat, nullptr);
  EXPECT_EQ(flat->width(), 15);
}

// The two factories differ here: an empty file is no classifier (null) but an error for a
// detector. Callers that treat both alike have to handle both outcomes.
TEST(ModelFactory, EmptyFiles) {
  InScratchDir scratch;
  scratch.dir.write("empty.json", "");
  EXPECT_EQ(vesko::Classifier::create(std::string("empty.json"), std::string()), nullptr);
  EXPECT_THROW(vesko::Detector::create(std::string("empty.json"), std::string()), std::invalid_argument);
}

TEST(ModelFactory, UnreadableFileIsTheLoadersError) {
  InScratchDir scratch;
  try {
    // The message has to carry the joined path, so the directory is given apart from the name.
    vesko::Classifier::create(std::string("missing.json"), std::string("models"));
    // Reached only if create returns. An exception of an unrelated type is not caught below and
    // fails the test as well.
    FAIL() << "created";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "Failed to load models/missing.json");
  }
  EXPECT_THROW(vesko::Detector::create(std::string("missing.json"), std::string()), std::runtime_error);
}

// Broken text throws the same exception type whether it comes from a file or straight from a
// string, for classifiers and detectors alike.
TEST(ModelFactory, SyntaxErrorsReachTheCaller) {
  InScratchDir scratch;
  scratch.dir.write("bad.json", "{\"type\": ");
  EXPECT_THROW(vesko::Classifier::create(std::string("bad.json"), std::string()), std::invalid_argument);
  EXPECT_THROW(vesko::Detector::create(std::string("bad.json"), std::string()), std::invalid_argument);
  EXPECT_THROW(CreateClassifierFromJson("{\"type\": "), std::invalid_argument);
  EXPECT_THROW(CreateDetectorFromJson("[1, 2"), std::invalid_argument);
}

// Builds a path that reads through a plain file loader. The weak pointer is empty, so locking it
// gives null and no component storage stands behind the path.
qx::utils::FilePath PathOf(const std::string& name) {
  return qx::utils::FilePath(std::make_shared<const qx::utils::FileLoader>(), name,
                             std::weak_ptr<qx::utils::ComponentStorage>(), false);
}

// The same missing and broken files make the string forms throw, but here both factories answer
// null. That includes the empty file, for which the string form of the detector throws.
TEST(ModelFactory, FilePathFormsGiveNullOnLoaderAndParserErrors) {
  InScratchDir scratch;
  scratch.dir.write("bad.json", "{");
  scratch.dir.write("empty.json", "");
  scratch.dir.write("good.json", StumpOfWidth(11));
  scratch.dir.write("string.json", "\"good.json\"");
  for (const char* name : {"missing.json", "bad.json", "empty.json"}) {
    EXPECT_EQ(vesko::Classifier::create(PathOf(name)), nullptr) << name;
    EXPECT_EQ(vesko::Detector::create(PathOf(name)), nullptr) << name;
  }
  // good.json exists at this point, so the null result comes from the absent loader and not from
  // an absent file.
  const qx::utils::FilePath noLoader(std::shared_ptr<const qx::utils::AbstractFileLoader>(), "good.json",
                                     std::weak_ptr<qx::utils::ComponentStorage>(), false);
  EXPECT_EQ(vesko::Classifier::create(noLoader), nullptr);
  EXPECT_EQ(vesko::Detector::create(noLoader), nullptr);

  ClassifierPtr good(vesko::Classifier::create(PathOf("good.json")));
  ASSERT_NE(good, nullptr);
  EXPECT_EQ(good->width(), 11);
  // The classifier form does not follow a string root.
  EXPECT_EQ(vesko::Classifier::create(PathOf("string.json")), nullptr);
}

TEST(ModelFactory, DetectorFilePathFollowsAStringRootWithAnEmptyDirectory) {
  InScratchDir scratch;
  // next.json is written nowhere, so the load fails wherever it is looked for. The path in the
  // message is what tells which place was tried.
  scratch.dir.write("models/root.json", "\"next.json\"");
  // Followed as written (not as models/next.json), and the second load is not caught.
  try {
    vesko::Detector::create(PathOf("models/root.json"));
    FAIL() << "created";
  } catch (const std::runtime_error& error) {
    EXPECT_EQ(std::string(error.what()), "Failed to load next.json");
  }
}

// A classifier kind is as unknown to the detector factory as a misspelt detector kind, and both
// give null.
TEST(ModelFactory, DetectorNodesThatBuildNothing) {
  for (const char* text : {"null", "1", "[]", R"({"type": "SimpleDetector"})", R"({"type": "maxClassifier"})"}) {
    qx::yajl::Parser parser(text, "");
    EXPECT_EQ(vesko::Detector::create(parser.GetRoot(), ""), nullptr) << text;
  }
  // An object without a type throws, as it does for classifiers.
  qx::yajl::Parser parser(R"({"kind": "simpleDetector"})", "");
  EXPECT_THROW(vesko::Detector::create(parser.GetRoot(), ""), std::invalid_argument);
}

TEST(ModelFactory, DestroyClearsThePointerOfKnownKinds) {
  // release() gives up the smart pointer's ownership first, so that it does not delete the object
  // again after destroy.
  vesko::Classifier* stump = od_test::FromJson(StumpModel().Json()).release();
  vesko::Classifier::destroy(stump);
  EXPECT_EQ(stump, nullptr);
  // The pointer is null by now, so this call covers destroy on null: it returns and leaves the
  // pointer null.
  vesko::Classifier::destroy(stump);
  EXPECT_EQ(stump, nullptr);
  // Every name of the table counts, built in this library or not.
  vesko::Classifier* named = new ForeignClassifier("maxClassifier");
  vesko::Classifier::destroy(named);
  EXPECT_EQ(named, nullptr);
}

TEST(ModelFactory, DestroyLeavesUnknownTypesAlone) {
  for (const char* type : {"scriptedLeaf", "MaxClassifier", ""}) {
    // The unique_ptr keeps ownership because destroy is expected not to touch the object. If
    // destroy deleted it after all, it would be freed twice.
    auto owned = std::make_unique<ForeignClassifier>(type);
    vesko::Classifier* pointer = owned.get();
    vesko::Classifier::destroy(pointer);
    EXPECT_EQ(pointer, owned.get()) << type;
  }
  vesko::Detector* none = nullptr;
  vesko::Detector::destroy(none);
  EXPECT_EQ(none, nullptr);
}

// Null pointers and empty strings are answered with null before anything can throw. For the
// detector this differs from an empty file opened by name, which throws.
TEST(FlatInterface, NullEmptyAndNullTextGiveNull) {
  EXPECT_EQ(CreateClassifierFromJson(nullptr), nullptr);
  EXPECT_EQ(CreateClassifierFromJson(""), nullptr);
  EXPECT_EQ(CreateClassifierFromJson("null"), nullptr);
  EXPECT_EQ(CreateClassifierFromJson(" null "), nullptr);
  EXPECT_EQ(CreateClassifierFromFile(nullptr), nullptr);
  EXPECT_EQ(CreateClassifierFromFile(""), nullptr);
  EXPECT_EQ(CreateDetectorFromJson(nullptr), nullptr);
  EXPECT_EQ(CreateDetectorFromJson(""), nullptr);
  EXPECT_EQ(CreateDetectorFromJson("null"), nullptr);
  EXPECT_EQ(CreateDetectorFromFile(nullptr), nullptr);
  EXPECT_EQ(CreateDetectorFromFile(""), nullptr);
}

TEST(FlatInterface, CreatesAndDestroysByHandle) {
  InScratchDir scratch;
  scratch.dir.write("m.json", StumpOfWidth(21));
  // The temporary string lives until the end of the full expression, so the pointer from c_str()
  // is valid for the whole call.
  vesko::Classifier* fromJson = CreateClassifierFromJson(StumpOfWidth(19).c_str());
  ASSERT_NE(fromJson, nullptr);
  EXPECT_EQ(fromJson->width(), 19);
  vesko::Classifier* fromFile = CreateClassifierFromFile("m.json");
  ASSERT_NE(fromFile, nullptr);
  EXPECT_EQ(fromFile->width(), 21);
  DestroyClassifier(fromJson);
  DestroyClassifier(fromFile);
  // Only the pointer's value is compared. The object behind it is gone, so it must not be
  // dereferenced from here on.
  EXPECT_NE(fromJson, nullptr);  // taken by value: the caller's variable keeps its value

  vesko::ImagePool* pool = CreateImagePool();
  ASSERT_NE(pool, nullptr);
  DestroyImagePool(pool);
  EXPECT_NE(pool, nullptr);
  // The destroy functions accept null, so callers need no check of their own.
  DestroyImagePool(nullptr);
  DestroyClassifier(nullptr);
  DestroyDetector(nullptr);
}

TEST(ModelChecks, IntegersOutsideInt32AreRefused) {
  StumpModel model;
  std::string json = model.Json();
  // 2^32 + 9 would read as 9 if the low 32 bits were kept.
  json.replace(json.find("\"width\": 9"), 10, "\"width\": 4294967305");
  EXPECT_THROW(od_test::FromJson(json), std::invalid_argument);
  // Setting the threshold gives the search below a known text of 14 characters. 2147483648 is one
  // more than the largest 32-bit signed integer.
  model.threshold = 0;
  json = model.Json();
  json.replace(json.find("\"threshold\": 0"), 14, "\"threshold\": 2147483648");
  EXPECT_THROW(od_test::FromJson(json), std::invalid_argument);
}

// Files f0 .. f{count-1}: each but the last is a string naming the next; the last is a stump.
void WriteChain(const tro_test::TempDir& dir, int count) {
  // With count 3, f0 names f1, f1 names f2, and f2 is the stump written after the loop. With count
  // 1 the loop does not run and f0 itself is the stump.
  for (int i = 0; i + 1 < count; ++i) dir.write("f" + std::to_string(i) + ".json", "\"f" + std::to_string(i + 1) + ".json\"");
  dir.write("f" + std::to_string(count - 1) + ".json", StumpOfWidth(5));
}

TEST(ModelChecks, NestingStopsAtItsLimit) {
  InScratchDir scratch;
  // The chain has exactly as many files as levels allowed, the stump included, so this is the
  // longest one that still loads.
  WriteChain(scratch.dir, vesko::kMaxModelNesting);
  ClassifierPtr deepest(vesko::Classifier::create(std::string("f0.json"), std::string()));
  ASSERT_NE(deepest, nullptr);
  EXPECT_EQ(deepest->width(), 5);
  // The depth has to be back at zero after a load, or the next one would start with part of the
  // limit already used up.
  EXPECT_EQ(vesko::ModelNesting::depth(), 0);
}

TEST(ModelChecks, OneLevelBeyondTheLimitIsRefused) {
  InScratchDir scratch;
  WriteChain(scratch.dir, vesko::kMaxModelNesting + 1);
  try {
    vesko::Classifier::create(std::string("f0.json"), std::string());
    FAIL() << "created";
  } catch (const std::invalid_argument& error) {
    // The chain length follows the constant but the expected text holds the number 64, so a new
    // limit has to be entered here too.
    EXPECT_NE(std::string(error.what()).find("deeper than 64"), std::string::npos) << error.what();
  }
  // The levels entered before the exception have to be left again as it passes through them.
  EXPECT_EQ(vesko::ModelNesting::depth(), 0);
}

// The name becomes the suffix of the test name, so it may hold only letters, digits and
// underscores. The chain is the text to look for in the error message.
struct CycleCase {
  const char* name;
  std::vector<std::pair<std::string, std::string>> files;
  const char* chain;
};

class ModelCycles : public testing::TestWithParam<CycleCase> {};

// Loading starts at a.json in both halves, so each case has to supply that file. String roots are
// followed before a kind is known, which is why the same files serve for classifiers and
// detectors.
TEST_P(ModelCycles, AreRefusedNamingTheChain) {
  InScratchDir scratch;
  for (const auto& [name, text] : GetParam().files) scratch.dir.write(name, text);
  try {
    vesko::Classifier::create(std::string("a.json"), std::string());
    FAIL() << "created";
  } catch (const std::invalid_argument& error) {
    // A substring is enough, so the message may say more around the chain.
    EXPECT_NE(std::string(error.what()).find(GetParam().chain), std::string::npos) << error.what();
  }
  try {
    vesko::Detector::create(std::string("a.json"), std::string());
    FAIL() << "created";
  } catch (const std::invalid_argument& error) {
    EXPECT_NE(std::string(error.what()).find(GetParam().chain), std::string::npos) << error.what();
  }
}

// OtherSpelling reaches the same file by a different path, so comparing the names as written would
// miss the cycle. The file sub/x is there to make the directory sub exist, without which
// sub/../a.json could not be opened. In Through, a.json leads into the cycle without being part of
// it, and the expected text starts at b.json, the first file met twice.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelCycles,
    testing::Values(CycleCase{"Itself", {{"a.json", "\"a.json\""}}, "a.json -> a.json"},
                    CycleCase{"Pair", {{"a.json", "\"b.json\""}, {"b.json", "\"a.json\""}}, "a.json -> b.json -> a.json"},
                    CycleCase{"OtherSpelling", {{"a.json", "\"sub/../a.json\""}, {"sub/x", ""}}, "a.json -> sub/../a.json"},
                    CycleCase{"Through", {{"a.json", "\"b.json\""}, {"b.json", "\"c.json\""}, {"c.json", "\"b.json\""}},
                              "b.json -> c.json -> b.json"}),
    [](const testing::TestParamInfo<CycleCase>& param) { return param.param.name; });

// Only a file that is still being read counts towards a cycle. The first load has finished when
// the second begins, so the name may be used again.
TEST(ModelChecks, TheSameFileTwiceOutsideACycleReads) {
  InScratchDir scratch;
  scratch.dir.write("leaf.json", StumpOfWidth(7));
  ClassifierPtr first(vesko::Classifier::create(std::string("leaf.json"), std::string()));
  ClassifierPtr second(vesko::Classifier::create(std::string("leaf.json"), std::string()));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
}

// The logic is a plain int so that numbers without a named rule can be tried as well.
struct ScoreCase {
  float score;
  float value;
  int logic;
  float expected;
};

class ScoreUpdate : public testing::TestWithParam<ScoreCase> {};

TEST_P(ScoreUpdate, FollowsTheLogic) {
  const ScoreCase& c = GetParam();
  EXPECT_EQ(vesko::UpdateScore(c.score, c.value, static_cast<vesko::UpdateScoreLogic>(c.logic)), c.expected);
}

// Logic 0 adds (1.5 + 0.25 = 1.75), 1 keeps the larger, and 2 takes the new value. The other
// numbers tried, 3, -1 and 255, behave like 2. The inputs and sums are exact in binary, so
// comparing with == is sound. That comparison cannot tell -0 from +0, which is why the last case
// has a test of its own below.
INSTANTIATE_TEST_SUITE_P(Cases, ScoreUpdate,
                         testing::Values(ScoreCase{1.5f, 0.25f, 0, 1.75f}, ScoreCase{1.5f, 0.25f, 1, 1.5f},
                                         ScoreCase{0.25f, 1.5f, 1, 1.5f}, ScoreCase{1.5f, 1.5f, 1, 1.5f},
                                         ScoreCase{1.5f, 0.25f, 2, 0.25f}, ScoreCase{1.5f, 0.25f, 3, 0.25f},
                                         ScoreCase{1.5f, 0.25f, -1, 0.25f}, ScoreCase{1.5f, 0.25f, 255, 0.25f},
                                         ScoreCase{-0.0f, 0.0f, 1, -0.0f}));

TEST(ScoreUpdate, MaximumKeepsAnEqualScoreBitForBit) {
  // -0 and +0 are equal: the score keeps its own sign.
  const float kept = vesko::UpdateScore(-0.0f, 0.0f, vesko::kMaximumScore);
  // signbit is needed because -0.0f == 0.0f holds.
  EXPECT_TRUE(std::signbit(kept));
  // The new value replaces the score only when it compares greater. Comparisons with NaN are
  // false, so a NaN score stays NaN, and a NaN value leaves a score of 1 as it is.
  EXPECT_TRUE(std::isnan(vesko::UpdateScore(std::numeric_limits<float>::quiet_NaN(), 1.0f, vesko::kMaximumScore)));
  EXPECT_EQ(vesko::UpdateScore(1.0f, std::numeric_limits<float>::quiet_NaN(), vesko::kMaximumScore), 1.0f);
}

}  // namespace
