// Loaders and FilePath: rooted reading, normalisation, parents, joining, extensions and the
// values carried along.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "json-utils/file-path.h"
#include "json_test_support.h"
#include "test-support/temp-dir.h"

namespace qx::utils {
// Only carried by paths; a test stand-in to see it travel.
class ComponentStorage {};
}  // namespace qx::utils

namespace {

using jsontest::ThrownText;
using namespace qx::utils;

// Gives the message of the std::runtime_error thrown by f, so a test can compare the whole text.
std::string RuntimeError(const std::function<void()>& f) { return ThrownText<std::runtime_error>(f); }

// Builds a path with no loader, no storage and the lazy flag off, enough for tests that look only
// at the text. Reading a file's content through it throws.
FilePath Plain(const std::string& path) { return FilePath(std::shared_ptr<const AbstractFileLoader>(), path, {}, false); }

// Two files share the name wheel.json but differ in content, so the text read tells whether the
// root was applied.
TEST(RootedFileLoader, JoinsRootAndPath) {
  tro_test::TempDir dir;
  dir.write("models/wheel.json", "rooted");
  dir.write("wheel.json", "plain");
  const std::string root = dir.file("models");
  EXPECT_EQ(RootedFileLoader(root).getTextFileContents("wheel.json"), "rooted");
  EXPECT_EQ(RootedFileLoader(root + "/").getBinaryFileContents("wheel.json"), "rooted");
  EXPECT_EQ(RootedFileLoader("").getTextFileContents(dir.file("wheel.json")), "plain");
  // The root's own trailing slash stays: root "models/" reads "models//wheel.json".
  EXPECT_EQ(RuntimeError([&] { RootedFileLoader(root + "/").getTextFileContents("none.json"); }),
            "Failed to load " + root + "//none.json");
  EXPECT_EQ(RuntimeError([&] { RootedFileLoader(root).getBinaryFileContents("none.json"); }),
            "Failed to load " + root + "/none.json");
  // An empty root adds no slash, so the path is used as given, here relative to the working
  // directory.
  EXPECT_EQ(RuntimeError([&] { RootedFileLoader("").getTextFileContents("none.json"); }), "Failed to load none.json");
}

TEST(FileLoader, ReadsWholeFilesOrThrows) {
  tro_test::TempDir dir;
  // The NUL, the carriage return and the 0xff byte would show any cut or conversion, and the text
  // call must return them just like the binary one.
  const std::string bytes("a\0b\r\n\xff", 6);
  const std::string file = dir.write("f.bin", bytes);
  const FileLoader loader;
  EXPECT_EQ(loader.getBinaryFileContents(file), bytes);
  EXPECT_EQ(loader.getTextFileContents(file), bytes);
  EXPECT_EQ(RuntimeError([&] { loader.getTextFileContents(dir.file("missing")); }),
            "Failed to load " + dir.file("missing"));
  EXPECT_EQ(RuntimeError([&] { loader.getBinaryFileContents(dir.file("")); }), "Failed to load " + dir.file(""));
}

// One path as given, then what it must turn into. Trailing slashes and backslashes are dropped,
// but nothing inside is resolved: "a//b/../c.json" stays as it is. The parent ends before the last
// slash and is empty if there is none. The extension is whatever follows the last dot of the whole
// stored path, so "a.d/f" yields "d/f".
struct NormaliseCase {
  std::string given, stored, parent, fileName, extension;
};

class FilePathText : public testing::TestWithParam<NormaliseCase> {};

TEST_P(FilePathText, NormalisedParentNameExtension) {
  const NormaliseCase& c = GetParam();
  const FilePath path = Plain(c.given);
  EXPECT_EQ(path.String(), c.stored);
  EXPECT_EQ(path.ParentPath().String(), c.parent);
  EXPECT_EQ(path.FileName(), c.fileName);
  EXPECT_EQ(path.Extension(), c.extension);
}

//                                   given      stored    parent   name     extension
INSTANTIATE_TEST_SUITE_P(Table, FilePathText,
                         testing::Values(NormaliseCase{"a/b/", "a/b", "a", "b", ""},
                                         NormaliseCase{"a/b\\/", "a/b", "a", "b", ""},
                                         NormaliseCase{"a", "a", "", "a", ""},
                                         NormaliseCase{"/x", "/x", "", "x", ""},
                                         NormaliseCase{"///", "", "", "", ""},
                                         NormaliseCase{"a//b/../c.json", "a//b/../c.json", "a//b/..", "c.json", "json"},
                                         NormaliseCase{"a.d/f", "a.d/f", "a.d", "f", "d/f"},
                                         NormaliseCase{"f", "f", "", "f", ""},
                                         NormaliseCase{"..", "..", "", "..", ""},
                                         NormaliseCase{".", ".", "", ".", ""},
                                         NormaliseCase{"../", "..", "", "..", ""},
                                         NormaliseCase{"./m.json", "./m.json", ".", "m.json", "json"}));

struct JoinCase {
  std::string path, component, joined;
};

class FilePathJoin : public testing::TestWithParam<JoinCase> {};

// Checks the text after joining, and also that the operator returns the path itself, so calls can
// be chained.
TEST_P(FilePathJoin, Appends) {
  const JoinCase& c = GetParam();
  FilePath path = Plain(c.path);
  EXPECT_EQ(&(path /= c.component), &path);
  EXPECT_EQ(path.String(), c.joined);
}

// Leading separators of the component are dropped and one slash is put between, so "a" with "/c"
// gives "a/c". A component made only of separators is kept, which turns "a" and "/" into "a//". A
// leading ":/" discards the old path, and what remains loses its trailing slash: ":/r/s/" gives
// "r/s". An empty path takes the component unchanged, and a trailing slash survives ordinary
// joining.
INSTANTIATE_TEST_SUITE_P(Table, FilePathJoin,
                         testing::Values(JoinCase{"a", "/c", "a/c"}, JoinCase{"a", ":/r/s", "r/s"},
                                         JoinCase{"a", "/", "a//"}, JoinCase{"", "/c", "/c"},
                                         JoinCase{"a", "", "a"}, JoinCase{"a", "b", "a/b"},
                                         JoinCase{"a", "\\\\/b/", "a/b/"}, JoinCase{"a", "b/../c", "a/b/../c"},
                                         JoinCase{"a", ":/r/s/", "r/s"}, JoinCase{"a", ":/", ""},
                                         JoinCase{"a", "://x", "/x"}, JoinCase{"", "c/", "c/"},
                                         JoinCase{"a", "\\", "a/\\"}));

TEST(FilePath, CarriesLoaderStorageAndFlag) {
  tro_test::TempDir dir;
  dir.write("models/sub/part.json", "part");
  dir.write("models/top.json", "top");
  dir.write("elsewhere/x.json", "x");
  // Paths give the storage back through lock(), as a weak reference, so this pointer has to keep
  // it alive for the comparisons below.
  auto storage = std::make_shared<ComponentStorage>();
  const FilePath top(new RootedFileLoader(dir.file("")), "models/top.json", storage, true);
  EXPECT_EQ(top.GetTextFileContent(), "top");

  // The parent of "models/top.json" is "models", and the two joins lead to a sibling folder.
  // Reading the part shows that the loader came along, since its root is needed to find the file.
  FilePath part = top.ParentPath();
  part /= "sub";
  part /= "part.json";
  EXPECT_EQ(part.String(), "models/sub/part.json");
  EXPECT_EQ(part.GetBinaryFileContent(), "part");
  EXPECT_TRUE(part.PrefersLazyComponentLoading());
  EXPECT_EQ(part.Storage().lock(), storage);

  // Only the text is exchanged, and it is normalised like a new path, so the trailing slash goes.
  // Loader and storage are those of top.
  const FilePath replaced = top.ReplacedPath("elsewhere/x.json/");
  EXPECT_EQ(replaced.String(), "elsewhere/x.json");
  EXPECT_EQ(replaced.GetTextFileContent(), "x");
  EXPECT_EQ(replaced.Storage().lock(), storage);

  FilePath absolute = top;
  // The prefix makes the path start again at the loader's root, not at the root of the file
  // system: the file is still found inside the temp directory.
  absolute /= ":/elsewhere/x.json";
  EXPECT_EQ(absolute.GetTextFileContent(), "x");
  EXPECT_TRUE(absolute.PrefersLazyComponentLoading());
  // The flag belongs to each path object, so clearing it in the copy must leave top as it was.
  absolute.SetPrefersLazyComponentLoading(false);
  EXPECT_FALSE(absolute.PrefersLazyComponentLoading());
  EXPECT_TRUE(top.PrefersLazyComponentLoading());
}

// The loader lives as long as the last path that refers to it.
class CountedLoader : public FileLoader {
 public:
  // Counts living loaders in the caller's variable, which is held by reference and therefore has
  // to outlive the loader.
  explicit CountedLoader(int& alive) : alive_(alive) { ++alive_; }
  ~CountedLoader() override { --alive_; }

 private:
  int& alive_;
};

TEST(FilePath, SharedLoaderLifetime) {
  // Declared outside the block because the loader's destructor still writes to it when the last
  // path goes.
  int alive = 0;
  {
    std::unique_ptr<FilePath> first = std::make_unique<FilePath>(new CountedLoader(alive), "a/b", std::weak_ptr<ComponentStorage>(), false);
    const FilePath second = first->ParentPath();
    EXPECT_EQ(alive, 1);
    // The path that was given the loader goes first. The count must stay at 1, because second,
    // derived from it, shares the ownership; it drops to 0 only when the block ends.
    first.reset();
    EXPECT_EQ(alive, 1);
  }
  EXPECT_EQ(alive, 0);
}

TEST(FilePath, WithoutLoaderThrows) {
  const FilePath path = Plain("a.json");
  // The message names the method that was called, so the two calls are checked with separate
  // texts.
  EXPECT_EQ(RuntimeError([&] { path.GetTextFileContent(); }),
            "Calling GetTextFileContent in FilePath without file loader");
  EXPECT_EQ(RuntimeError([&] { path.GetBinaryFileContent(); }),
            "Calling GetBinaryFileContent in FilePath without file loader");
  EXPECT_EQ(FilePath::ABSOLUTE_PATH_REPLACER, ":/");
}

}  // namespace
