// The tree and its handles: keys, record creation on read, listing, typed access, errors, locking.
#include <atomic>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/optional/optional_io.hpp>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "property-tree/mxprops.h"

namespace {

using mxprops::PTree;
using mxprops::PropsError;
using testing::ElementsAre;
using testing::IsEmpty;

std::vector<std::string> keys(const PTree::ConstRef& handle, bool includeUnset) {
  std::vector<std::string> list;
  handle.listKeysRecursive(list, includeUnset);
  return list;
}

// getRecord runs under the handle's lock. The return value is built before the guard is destroyed,
// so the caller gets a copy it can examine without holding the lock.
PTree::Record record(const PTree::ConstRef& handle, std::string_view path) {
  auto guard = handle.lock();
  return handle.getRecord(path);
}

// Runs `read` and returns the error it throws; fails the test when it throws none.
template <class Read>
PropsError errorOf(Read read) {
  try {
    read();
  } catch (const PropsError& error) {
    return error;
  }
  // ADD_FAILURE marks the test as failed but does not leave the function, so an empty error is
  // still returned and the caller's comparisons go on.
  ADD_FAILURE() << "no PropsError";
  return PropsError("", "");
}

// An empty side adds no dot, so a path joined to the empty root prefix stays as it is. Dots
// already present are neither merged nor trimmed: "." and "." give "...", one from each side and
// one between them.
TEST(PTreeJoinPaths, JoinsWithOneDotAndNothingElse) {
  const struct {
    const char* a;
    const char* b;
    const char* joined;
  } cases[] = {
      {"", "", ""}, {"a", "", "a"}, {"", "b", "b"}, {"a", "b", "a.b"}, {"a.", "b", "a..b"}, {".", ".", "..."},
  };
  for (const auto& c : cases) EXPECT_EQ(PTree::joinPaths(c.a, c.b), c.joined) << c.a << " + " << c.b;
}

TEST(PTreeHandles, SubtreesCarryPrefixAndOrigin) {
  PTree tree;
  const PTree::Ref root = tree.root("config-loader");
  EXPECT_EQ(root.getPrefix(), "");
  EXPECT_EQ(root.getOrigin(), "config-loader");
  EXPECT_EQ(&root.getTree(), &tree);

  const PTree::Ref config = root.getSubtree("config");
  EXPECT_EQ(config.getPrefix(), "config");
  EXPECT_EQ(config.getOrigin(), "config-loader");
  EXPECT_EQ(config.getSubtree("").getPrefix(), "config");
  EXPECT_EQ(config.getSubtree("core").getSubtree(".").getPrefix(), "config.core..");
  EXPECT_EQ(config.getSubtree("core.logger").getOrigin(), "config-loader");

  const PTree::ConstRef readOnly = config;
  EXPECT_EQ(readOnly.getSubtree("core").getPrefix(), "config.core");
  // config is a const object, yet its subtree is a writable Ref: write access goes by the handle's
  // type. A ConstRef yields a ConstRef, so going down the tree does not win write access back.
  static_assert(std::is_same_v<decltype(config.getSubtree("x")), PTree::Ref>);
  static_assert(std::is_same_v<decltype(readOnly.getSubtree("x")), PTree::ConstRef>);

  // Handles never touch the tree.
  EXPECT_THAT(keys(root, true), IsEmpty());
}

TEST(PTreeRecords, ReadingAMissingPathLeavesOneUnsetRecord) {
  PTree tree;
  const PTree::Ref root = tree.root("");
  EXPECT_EQ(root.get("core.x", 5), 5);
  EXPECT_THAT(keys(root, true), ElementsAre("core.x"));
  EXPECT_THAT(keys(root, false), IsEmpty());
  const PTree::Record created = record(root, "core.x");
  EXPECT_FALSE(created.isSet);
  EXPECT_EQ(created.value, "");
  EXPECT_FALSE(created.pathData.isPath);
  EXPECT_FALSE(created.pathData.isRelative);
  EXPECT_EQ(created.pathData.rawValue, "");
  EXPECT_EQ(created.pathData.baseDir, "");
}

TEST(PTreeRecords, AnyByteStringIsAKey) {
  PTree tree;
  const PTree::Ref root = tree.root("");
  root.setValue(std::string("at the root"));
  root.set("..", 2);
  // The length is given because construction from a plain literal would stop at the zero byte. All
  // nine bytes, 4 + 1 + 4, form the key, so the lookup of "with" further down finds nothing set
  // and returns its default.
  root.set(std::string("with\0zero", 9), 3);
  EXPECT_EQ(root.get<std::string>(""), "at the root");
  EXPECT_EQ(root.get<int>(".."), 2);
  EXPECT_EQ(root.get<int>(std::string("with\0zero", 9)), 3);
  EXPECT_EQ(root.get("with", 0), 0);
}

TEST(PTreeListing, WalksTheNodeAndSkipsSiblingsWithTheSamePrefix) {
  PTree tree;
  const PTree::Ref root = tree.root("");
  for (const char* key : {"corea", "core.a.b", "core-x.a", "core"}) root.set(key, 1);
  const PTree::ConstRef core = root.getSubtree("core");

  EXPECT_THAT(keys(core, false), ElementsAre("", "a.b"));
  // Keys come in byte order, and '-' sorts before '.', so "core-x.a" stands between "core" and
  // "core.a.b". Listing the node "core" must step over such a sibling; stopping at the first key
  // that does not fit would lose "a.b".
  EXPECT_THAT(keys(root, false), ElementsAre("core", "core-x.a", "core.a.b", "corea"));

  // A node that only exists because it was read is listed only with the unset records.
  PTree other;
  const PTree::Ref otherRoot = other.root("");
  otherRoot.set("core.a.b", 1);
  (void)otherRoot.get("core", 0);
  const PTree::ConstRef otherCore = otherRoot.getSubtree("core");
  EXPECT_THAT(keys(otherCore, false), ElementsAre("a.b"));
  EXPECT_THAT(keys(otherCore, true), ElementsAre("", "a.b"));

  // Listings append; several handles may fill one list.
  std::vector<std::string> list = {"kept"};
  core.listKeysRecursive(list, false);
  root.getSubtree("core-x").listKeysRecursive(list, false);
  EXPECT_THAT(list, ElementsAre("kept", "", "a.b", "a"));

  EXPECT_THAT(keys(root.getSubtree("nothing"), true), IsEmpty());
}

TEST(PTreeReads, MissingAndMalformedValues) {
  PTree tree;
  const PTree::Ref root = tree.root("");
  const PTree::Ref core = root.getSubtree("core");
  core.set("empty", "");
  core.set("word", "abc");

  // A set empty text is a value for text, and a malformed one for everything else.
  EXPECT_EQ(core.get<std::string>("empty"), "");
  EXPECT_EQ(core.get("empty", "default"), "");
  EXPECT_EQ(core.get("empty", 7), 7);
  EXPECT_EQ(core.get("missing", std::string("default")), "default");

  bool isSet = true;
  EXPECT_FALSE(core.getOptional<int>("missing", &isSet));
  EXPECT_FALSE(isSet);
  EXPECT_THAT(keys(core, true), ElementsAre("empty", "missing", "word"));
  // The result is empty for a malformed text just as for a missing one; isSet is what tells the
  // two apart.
  EXPECT_FALSE(core.getOptional<int>("word", &isSet));
  EXPECT_TRUE(isSet);
  EXPECT_EQ(core.getOptional<std::string>("word", &isSet), std::string("abc"));
  EXPECT_FALSE(core.getOptional<int>("word"));
}

TEST(PTreeReads, ErrorsNameThePathAsTheCallerGaveIt) {
  PTree tree;
  const PTree::Ref root = tree.root("");
  const PTree::Ref core = root.getSubtree("core");
  core.set("bad", "12x");
  // Stored as "nan", which the strict reader refuses because a real needs at least one digit. The
  // write succeeds, and reading it back as a double is a format error.
  core.set("nan", std::numeric_limits<double>::quiet_NaN());

  // The reads run while this table is being filled, so the errors all exist before the first
  // comparison. The message puts a dot between prefix and path even when one of them is empty,
  // unlike joinPaths: the root gives ".x", and the empty path on "core.bad" gives "core.bad.".
  const struct {
    PropsError error;
    const char* what;
    const char* path;
  } cases[] = {
      {errorOf([&] { root.get<int>("x"); }), "Undefined property: .x", ".x"},
      {errorOf([&] { core.get<int>("x"); }), "Undefined property: core.x", "core.x"},
      {errorOf([&] { core.get<std::string>("y"); }), "Undefined property: core.y", "core.y"},
      {errorOf([&] { core.get<int>("bad"); }), "Bad format core.bad", "core.bad"},
      {errorOf([&] { core.get<double>("nan"); }), "Bad format core.nan", "core.nan"},
      {errorOf([&] { core.getSubtree("bad").get<int>(""); }), "Bad format core.bad.", "core.bad."},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(c.error.what(), c.what);
    EXPECT_EQ(c.error.path(), c.path);
  }
  // The lock was released before each throw and the records the reads created are still there.
  EXPECT_THAT(keys(root, true), ElementsAre("core.bad", "core.nan", "core.x", "core.y", "x"));
}

TEST(PTreeWrites, StoreTextFormsThatReadBack) {
  PTree tree;
  const PTree::Ref data = tree.root("").getSubtree("data");
  data.set("int", -12);
  data.set("real", 0.1);
  data.set("flag", true);
  data.set("tri", boost::logic::tribool(boost::logic::indeterminate));
  data.set("point", ruvo::TPoint<int>{3, -4});
  data.set("rect", ruvo::TRect<int>{0, 0, 640, 480});
  data.set("literal", "  padded  ");
  data.set("inf", -std::numeric_limits<double>::infinity());

  const struct {
    const char* key;
    const char* text;
  } stored[] = {
      {"int", "-12"},     {"real", "0.10000000000000001"}, {"flag", "true"},           {"tri", "2"},
      {"point", "3 -4"},  {"rect", "0 0 640 480"},         {"literal", "  padded  "}, {"inf", "-inf"},
  };
  for (const auto& s : stored) {
    const PTree::Record r = record(data, s.key);
    EXPECT_TRUE(r.isSet) << s.key;
    EXPECT_EQ(r.value, s.text) << s.key;
  }
  EXPECT_EQ(data.get<int>("int"), -12);
  EXPECT_EQ(data.get<double>("real"), 0.1);
  EXPECT_TRUE(data.get<bool>("flag"));
  EXPECT_TRUE(boost::logic::indeterminate(data.get<boost::logic::tribool>("tri")));
  EXPECT_EQ(data.get<ruvo::TPoint<int>>("point"), (ruvo::TPoint<int>{3, -4}));
  EXPECT_EQ(data.get<ruvo::TRect<int>>("rect"), (ruvo::TRect<int>{0, 0, 640, 480}));
  EXPECT_EQ(data.get<std::string>("literal"), "  padded  ");
  // Writing accepts an infinity, but the strict reader takes decimal numbers alone, so "-inf"
  // counts as malformed and the default is returned.
  EXPECT_EQ(data.get("inf", 1.5), 1.5);

  // Three-state settings take numbers only.
  data.set("tri", "true");
  // readTribool wants an integer from 0 to 2, so the word fails and the default false comes back.
  // Comparing tribools gives a tribool, and an indeterminate one would fail this check too.
  EXPECT_TRUE(data.get("tri", boost::logic::tribool(false)) == false);

  // A handle on one value writes and reads its own node.
  const PTree::Ref value = data.getSubtree("counter");
  value.setValue(41);
  value.setValue(42);
  EXPECT_EQ(value.get<int>(""), 42);
  EXPECT_EQ(data.get<int>("counter"), 42);
}

TEST(PTreeWrites, TypedWritesKeepPathDataAndSetRecordReplacesIt) {
  PTree tree;
  const PTree::Ref config = tree.root("config-loader").getSubtree("config");
  PTree::Record fromFile;
  fromFile.value = "/etc/tro/classes.xml";
  fromFile.isSet = true;
  fromFile.pathData = {true, true, "classes.xml", "/etc/tro"};
  config.setRecord("core.classifier.path", fromFile);

  config.set("core.classifier.path", "/tmp/other.xml");
  // A typed write changes the value text and leaves pathData alone, even when the type goes from
  // text to integer. The value is now "5" while the raw value still says "classes.xml".
  config.set("core.classifier.path", 5);
  PTree::Record now = record(config, "core.classifier.path");
  EXPECT_EQ(now.value, "5");
  EXPECT_TRUE(now.isSet);
  EXPECT_TRUE(now.pathData.isPath);
  EXPECT_TRUE(now.pathData.isRelative);
  EXPECT_EQ(now.pathData.rawValue, "classes.xml");
  EXPECT_EQ(now.pathData.baseDir, "/etc/tro");

  PTree::Record plain;
  plain.value = "x";
  plain.isSet = true;
  config.setRecord("core.classifier.path", plain);
  now = record(config, "core.classifier.path");
  EXPECT_EQ(now.value, "x");
  EXPECT_FALSE(now.pathData.isPath);
  EXPECT_EQ(now.pathData.rawValue, "");
}

// Threads write and read their own keys, one shared rectangle and brand-new keys while another lists
// the tree. A rectangle whose four numbers are written alike must never be read mixed.
TEST(PTreeConcurrency, ParallelReadsWritesAndListings) {
  PTree tree;
  const PTree::Ref data = tree.root("").getSubtree("data");
  // Set before any thread starts: the reads of "shared" pass no default and would throw on an
  // unset record, and the lister expects this key from its first pass.
  data.set("shared", ruvo::TRect<int>{0, 0, 0, 0});
  constexpr int kThreads = 6;
  constexpr int kRounds = 2000;
  std::atomic<int> failures{0};
  std::atomic<bool> writersDone{false};

  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const PTree::Ref own = data.getSubtree("thread" + std::to_string(t));
      for (int i = 0; i < kRounds; ++i) {
        own.set("count", i);
        own.set("real", i * 0.5);
        // No other thread writes below this prefix, so each read must return what was just
        // written. Halves are exact in binary, so the real can be compared with !=.
        if (own.get<int>("count") != i || own.get<double>("real") != i * 0.5) ++failures;
        data.set("shared", ruvo::TRect<int>{i, i, i, i});
        const auto r = data.get<ruvo::TRect<int>>("shared");
        if (r.x != r.y || r.x != r.width || r.x != r.height) ++failures;
        // i % 100 gives 100 new keys per thread. The first hundred rounds create their unset
        // records and later rounds find them again; the default comes back either way because
        // nothing sets them.
        if (own.get("new" + std::to_string(i % 100), -1) != -1) ++failures;
      }
    });
  }
  std::thread lister([&] {
    while (!writersDone) {
      std::vector<std::string> list;
      data.listKeysRecursive(list, true);
      // "shared" sorts before "thread0" and so must come first in each listing, however many
      // records the writers have added by then.
      if (list.empty() || list.front() != "shared") ++failures;
    }
  });
  for (std::thread& thread : threads) thread.join();
  // Raised once the writers are joined, so the lister runs against them to the end. Without it the
  // lister's loop would not finish and its join would hang.
  writersDone = true;
  lister.join();

  EXPECT_EQ(failures.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(data.get<int>("thread" + std::to_string(t) + ".count"), kRounds - 1);
  }
  // The shared rectangle, then for each of the 6 threads "count", "real" and 100 unset keys: 1 + 6
  // * 102 = 613. A lost or doubled record would change the sum.
  EXPECT_EQ(keys(data, true).size(), 1u + kThreads * (2 + 100));
}

}  // namespace
