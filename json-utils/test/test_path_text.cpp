// Path texts: splitting, joining, directory names, extensions and separated masks.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "json-utils/file-path.h"
#include "json-utils/path-text.h"

namespace {

using namespace qx::utils;

// Tables of paths and expected parts pin down how the path helpers cut a text at its separators.
// Each SplitCase row runs once through Parts, which checks the free functions, qx::pathname and
// FileLoader against the same row. The separate tests cover a null path, the argument order of
// MergePath() and lookups in separated masks. The fields follow the column heading above the
// table.
struct SplitCase {
  std::string path, dirPath, fileName, dirName, fileExt, pathnameDir;
};

class PathText : public testing::TestWithParam<SplitCase> {};

TEST_P(PathText, Parts) {
  const SplitCase& c = GetParam();
  EXPECT_EQ(GetDirPath(c.path), c.dirPath);
  EXPECT_EQ(GetFileName(c.path), c.fileName);
  EXPECT_EQ(GetDirName(c.path), c.dirName);
  // The extension is whatever follows the last dot of the whole path, not of the file name:
  // "x.d/f" gives "d/f".
  EXPECT_EQ(GetFileExt(c.path), c.fileExt);
  const qx::pathname parts(c.path);
  EXPECT_EQ(parts.path(), c.path);
  // This form drops the separator that GetDirPath() keeps, and it is empty where GetDirPath()
  // gives ".": "c.txt" and "/c.txt" both yield "".
  EXPECT_EQ(parts.dir(), c.pathnameDir);
  EXPECT_EQ(parts.name(), c.fileName);
  EXPECT_EQ(FileLoader::getDirectory(c.path), c.pathnameDir);
  EXPECT_EQ(FileLoader::getFilename(c.path), c.fileName);
  EXPECT_EQ(FileLoader::split(c.path), std::make_pair(c.pathnameDir, c.fileName));
}

//  path               GetDirPath   GetFileName  GetDirName  GetFileExt   pathname dir
INSTANTIATE_TEST_SUITE_P(Table, PathText,
                         testing::Values(SplitCase{"a/b/c.txt", "a/b/", "c.txt", "b", "txt", "a/b"},
                                         SplitCase{"c.txt", ".", "c.txt", ".", "txt", ""},
                                         SplitCase{"/c.txt", "/", "c.txt", "", "txt", ""},
                                         SplitCase{"a\\b\\c", "a\\b\\", "c", "b", "", "a\\b"},
                                         SplitCase{"a/b\\c", "a/b\\", "c", "b", "", "a/b"},
                                         SplitCase{"x.d/f", "x.d/", "f", "x.d", "d/f", "x.d"},
                                         SplitCase{"dir/", "dir/", "", "dir", "", "dir"},
                                         SplitCase{"", ".", "", ".", "", ""},
                                         SplitCase{"a//b", "a//", "b", "", "", "a/"},
                                         SplitCase{"archive.tar.gz", ".", "archive.tar.gz", ".", "gz", ""}));

TEST(PathText, NullPathnameIsEmpty) {
  // The cast gives the null pointer the type const char*, so this covers construction from a null
  // C string.
  const qx::pathname parts(static_cast<const char*>(nullptr));
  EXPECT_EQ(parts.path(), "");
  EXPECT_EQ(parts.dir(), "");
  EXPECT_EQ(parts.name(), "");
}

TEST(PathText, MergePathArgumentOrder) {
  EXPECT_EQ(MergePath("f", "d"), "d/f");
  // An empty directory adds no separator, so the result stays relative instead of becoming "/f".
  EXPECT_EQ(MergePath("f", ""), "f");
  EXPECT_EQ(MergePath("", "d"), "d/");
  // A separator already at the end of the directory is not noticed, so it is doubled.
  EXPECT_EQ(MergePath("f", "d/"), "d//f");
}

struct MaskCase {
  std::string mask, element;
  char separator;
  bool has;
};

class MaskHasElement : public testing::TestWithParam<MaskCase> {};

// Only the first place where the element's text occurs is judged: in "ab,b" the first "b" lies
// inside "ab", so the answer is false although the second element matches.
TEST_P(MaskHasElement, FirstOccurrenceOnly) {
  const MaskCase& c = GetParam();
  EXPECT_EQ(StringMaskHasElement(c.mask, c.element, c.separator), c.has) << c.mask << " / " << c.element;
}

// The element may itself hold separators ("a,b" is found in "a,b,c"). An empty element is found in
// ",x", where a separator stands at once, but not in "a,,c", whose first character is a letter.
INSTANTIATE_TEST_SUITE_P(Table, MaskHasElement,
                         testing::Values(MaskCase{"a,b,c", "b", ',', true}, MaskCase{"a,b,c", "a,b", ',', true},
                                         MaskCase{"ab,b", "b", ',', false}, MaskCase{"a,b,c", "a", ',', true},
                                         MaskCase{"a,b,c", "c", ',', true}, MaskCase{"a,b,c", "d", ',', false},
                                         MaskCase{"a,bc", "b", ',', false}, MaskCase{"b", "b", ',', true},
                                         MaskCase{"a;b", "b", ';', true}, MaskCase{"a;b", "b", ',', false},
                                         MaskCase{"", "b", ',', false}, MaskCase{"a,,c", "", ',', false},
                                         MaskCase{",x", "", ',', true}));

}  // namespace
