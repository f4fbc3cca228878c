// Whole files between disk and strings, and the line reader: status codes, unchanged data on
// failure, lost writes reported.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "json-utils/file-contents.h"
#include "test-support/temp-dir.h"

namespace {

using namespace qx::utils;

// Exercises the functions that move whole files between disk and strings, and the reader that
// splits a file into lines. Calls return 0 on success, -1 for a null path and -5 when the file
// cannot be opened, read or written. Successful reads replace the caller's data and failed ones
// leave it as it was, so the tests fill it with a marker first. The length 11 is given here
// because the leading NUL would otherwise end the string at once.
const std::string kBytes("\x00\x01\r\n\xff text\n", 11);

TEST(FileContents, ReadsAndWritesBytesExactly) {
  tro_test::TempDir dir;
  const std::string binary = dir.file("b.bin");
  const std::string text = dir.file("t.txt");
  EXPECT_EQ(WriteBinaryFileToMemory(binary.c_str(), kBytes), 0);
  EXPECT_EQ(WriteTextFileToMemory(text.c_str(), kBytes), 0);
  // The temp directory's own read checks the write by itself, so an error made alike in writing
  // and reading could not cancel out.
  EXPECT_EQ(dir.read("b.bin"), kBytes);
  EXPECT_EQ(dir.read("t.txt"), kBytes);
  std::string data = "old";
  EXPECT_EQ(ReadBinaryFileToMemory(binary.c_str(), data), 0);
  EXPECT_EQ(data, kBytes);
  data = "old";
  EXPECT_EQ(ReadTextFileToMemory(text.c_str(), data), 0);
  EXPECT_EQ(data, kBytes);
  // Writing truncates.
  EXPECT_EQ(WriteBinaryFileToMemory(binary.c_str(), "x"), 0);
  EXPECT_EQ(dir.read("b.bin"), "x");
  EXPECT_EQ(WriteTextFileToMemory(text.c_str(), ""), 0);
  EXPECT_EQ(ReadTextFileToMemory(text.c_str(), data), 0);
  EXPECT_EQ(data, "");
}

TEST(FileContents, LargeFile) {
  tro_test::TempDir dir;
  std::string big(3 * 1024 * 1024 + 17, '\0');
  // The shift adds one every 512 bytes, so neighbouring blocks differ: byte 0 is 0 and byte 512 is
  // 1. A block written twice or out of step would show.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 + (i >> 9));
  const std::string file = dir.file("big");
  ASSERT_EQ(WriteBinaryFileToMemory(file.c_str(), big), 0);
  std::string back;
  ASSERT_EQ(ReadBinaryFileToMemory(file.c_str(), back), 0);
  EXPECT_EQ(back, big);
}

TEST(FileContents, FailuresLeaveDataUnchanged) {
  tro_test::TempDir dir;
  const std::string missing = dir.file("missing.txt");
  std::string data = "kept";
  std::vector<std::string> lines = {"kept"};
  EXPECT_EQ(ReadBinaryFileToMemory(nullptr, data), -1);
  EXPECT_EQ(ReadTextFileToMemory(nullptr, data), -1);
  EXPECT_EQ(ReadTextFileToStringVector(nullptr, lines), -1);
  EXPECT_EQ(WriteBinaryFileToMemory(nullptr, data), -1);
  EXPECT_EQ(WriteTextFileToMemory(nullptr, data), -1);
  EXPECT_EQ(ReadBinaryFileToMemory(missing.c_str(), data), -5);
  EXPECT_EQ(ReadTextFileToMemory(missing.c_str(), data), -5);
  EXPECT_EQ(ReadTextFileToStringVector(missing.c_str(), lines), -5);
  // A directory opens but cannot be read.
  EXPECT_EQ(ReadBinaryFileToMemory(dir.file("").c_str(), data), -5);
  EXPECT_EQ(ReadTextFileToStringVector(dir.file("").c_str(), lines), -5);
  // Looked at once after all the failing reads, so a change made by any of them is caught.
  EXPECT_EQ(data, "kept");
  EXPECT_EQ(lines, std::vector<std::string>{"kept"});
  EXPECT_EQ(WriteBinaryFileToMemory(dir.file("no/such/dir/f").c_str(), data), -5);
  EXPECT_EQ(WriteTextFileToMemory(dir.file("").c_str(), data), -5);
}

// Opening /dev/full works, but writing to it fails for lack of space. With so few bytes a buffered
// writer may meet the error only when it flushes or closes, and the status has to cover that too.
TEST(FileContents, LostWriteIsReported) {
  if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(WriteBinaryFileToMemory("/dev/full", std::string(100, 'x')), -5);
  EXPECT_EQ(WriteTextFileToMemory("/dev/full", "x"), -5);
}

// The name becomes part of the test's name, so it may hold only letters, digits and underscores
// and must be unique in the table.
struct LinesCase {
  std::string name;
  std::string content;
  std::vector<std::string> lines;
};

std::string PrintLinesName(const testing::TestParamInfo<LinesCase>& info) { return info.param.name; }

class ReadLines : public testing::TestWithParam<LinesCase> {};

TEST_P(ReadLines, SplitsAtLineFeeds) {
  tro_test::TempDir dir;
  const std::string file = dir.write("lines.txt", GetParam().content);
  // The old entry must be gone afterwards, as lines are not appended to what the vector held.
  std::vector<std::string> lines = {"previous"};
  EXPECT_EQ(ReadTextFileToStringVector(file.c_str(), lines), 0);
  EXPECT_EQ(lines, GetParam().lines);
}

// A line ends at a line feed and is cut at its first carriage return, so "a\rb\n" gives just "a".
// A final line feed adds no empty line: "\n\na\n\n" has four line feeds and gives four lines.
// Strings holding a NUL need their length spelled out.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadLines,
    testing::Values(LinesCase{"CrLfNoFinalLf", "x\r\ny", {"x", "y"}},
                    LinesCase{"CutAtCr", "a\rb\n", {"a"}},
                    LinesCase{"FinalLfAddsNothing", "a\nb\n", {"a", "b"}},
                    LinesCase{"EmptyLinesKept", "\n\na\n\n", {"", "", "a", ""}},
                    LinesCase{"Empty", "", {}},
                    LinesCase{"OnlyLf", "\n", {""}},
                    LinesCase{"OnlyCr", "\r", {""}},
                    LinesCase{"CrLfLines", "one\r\ntwo\r\n\r\nfour", {"one", "two", "", "four"}},
                    LinesCase{"NulInLine", std::string("a\0b\nc", 5), {std::string("a\0b", 3), "c"}}),
    PrintLinesName);

}  // namespace
