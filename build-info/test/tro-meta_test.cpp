/*
 * Pins the build's values as literals, then checks the properties that hold for any build:
 * timestamp format, stable references, a root directory that exists on disk. A release that
 * changes a value has to change the literals in ReleaseValues too.
 */
#include "build-info/tro-meta.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace tro::meta {
namespace {

// Read during static initialisation of this translation unit, before main: the values must
// already be there whatever the order in which translation units are initialised.
const std::string kVersionBeforeMain = version_string();

TEST(BuildInfo, ReleaseValues) {
  EXPECT_EQ(version_string(), "2.3.1-rc.2");
  EXPECT_EQ(version_string().size(), 10u);
  EXPECT_EQ(version_major(), 2);
  EXPECT_EQ(version_minor(), 3);
  EXPECT_EQ(version_patch(), 1);
  EXPECT_EQ(revision(), 0);
  EXPECT_EQ(revision_timestamp_str(), "20000101000000");
  EXPECT_EQ(branch(), "?");
  EXPECT_FALSE(working_copy_modified());
  EXPECT_EQ(architecture_id(), "linux64");
  // Compares the copy taken before main, so an accessor that ran too early would show here.
  EXPECT_EQ(kVersionBeforeMain, "2.3.1-rc.2");
}

TEST(BuildInfo, RevisionTimestampIsFourteenDigits) {
  const std::string& stamp = revision_timestamp_str();
  ASSERT_EQ(stamp.size(), 14u);
  for (const char c : stamp) {
    // The cast matters because isdigit is undefined for a negative char.
    EXPECT_TRUE(std::isdigit(static_cast<unsigned char>(c))) << stamp;
  }
}

// Compares addresses, not text: repeated calls must return the same string object.
TEST(BuildInfo, ReferencesDesignateOneRecord) {
  EXPECT_EQ(&version_string(), &version_string());
  EXPECT_EQ(&revision_timestamp_str(), &revision_timestamp_str());
  EXPECT_EQ(&branch(), &branch());
  EXPECT_EQ(&root_dir(), &root_dir());
  EXPECT_EQ(&architecture_id(), &architecture_id());
}

TEST(BuildInfo, RootDirIsTheSourceTree) {
  const std::filesystem::path root(root_dir());
  EXPECT_TRUE(root.is_absolute()) << root;
  EXPECT_TRUE(std::filesystem::exists(root / "build-info" / "tro-meta.h")) << root;
  // Optional: without the variable this check is skipped. It names a directory directly under the
  // root, so /src/build-info gives /src; a trailing slash would make parent_path return
  // /src/build-info instead.
  if (const char* moduleDir = std::getenv("TRO_TEST_SOURCE_DIR")) {
    EXPECT_TRUE(std::filesystem::equivalent(root, std::filesystem::path(moduleDir).parent_path()));
  }
}

TEST(BuildInfo, FreshRecordHoldsTheSameValues) {
  const MetaInfo fresh;
  EXPECT_EQ(fresh.versionString, version_string());
  EXPECT_EQ(fresh.versionMajor, version_major());
  EXPECT_EQ(fresh.rootDir, root_dir());
  EXPECT_EQ(fresh.workingCopyModified, working_copy_modified());
}

}  // namespace
}  // namespace tro::meta
