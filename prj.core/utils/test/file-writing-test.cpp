// The file-writing rules against real files: taken names, syncs, a writer killed at random moments,
// a full and a read-only disk.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "test-support/log-capture.h"
#include "test-support/private-mount.h"
#include "test-support/process.h"
#include "test-support/temp-dir.h"
#include "utils/file-writing.h"

namespace {

namespace fs = std::filesystem;
using tro::utils::appendRecord;
using tro::utils::writeWholeFile;

// Reads in binary so that the bytes compare unchanged. A file that does not open yields an empty
// string, just as an empty file does.
std::string readFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// directory_iterator gives no fixed order, so the names are sorted before they are compared with a
// literal list. The order is by byte: "image-2.jpg" comes before "image.jpg" because '-' is less
// than '.'.
std::vector<std::string> directoryNames(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(FileWritingNames, NumberedNameTable) {
  struct Case {
    const char* path;
    int n;
    const char* expected;
  };
  // The number goes before the last dot of the final path component, so "name.tar.gz" with 3
  // becomes "name.tar-3.gz". A dot in a directory ("dir.d/noext") or at the start of the name
  // (".hidden") does not begin an extension, and the number is then appended at the end.
  const Case cases[] = {
      {"a/name.ext", 2, "a/name-2.ext"},   {"name.tar.gz", 3, "name.tar-3.gz"}, {"noext", 2, "noext-2"},
      {"dir.d/noext", 2, "dir.d/noext-2"}, {".hidden", 2, ".hidden-2"},         {"/x/_settings.cfg", 10, "/x/_settings-10.cfg"},
  };
  for (const Case& c : cases) EXPECT_EQ(tro::utils::numberedName(c.path, c.n), c.expected) << c.path;
}

TEST(FileWritingNames, TakenNameGivesMinusTwoThenMinusThreeAndKeepsTheEarlierFile) {
  tro_test::TempDir dir;
  tro_test::ScopedLogCapture log("file-writing");
  const std::string name = dir.file("image.jpg");
  const char* contents[] = {"first", "second", "third"};
  const char* expectedNames[] = {"image.jpg", "image-2.jpg", "image-3.jpg"};
  for (int i = 0; i < 3; ++i) {
    // The same name is requested three times; result.path tells the caller which name was really
    // used, so code that goes on with the file must take the path from there.
    const auto result = writeWholeFile(name, contents[i]);
    ASSERT_TRUE(result.ok) << result.error;
    EXPECT_EQ(result.path, dir.file(expectedNames[i]));
  }
  for (int i = 0; i < 3; ++i) EXPECT_EQ(dir.read(expectedNames[i]), contents[i]);
  // Three writes give two warnings, since the first one gets the name it asked for.
  const auto warnings = log.messages(mxlog::WARNING);
  ASSERT_EQ(warnings.size(), 2u);
  EXPECT_EQ(warnings[0], name + " exists; written as " + dir.file("image-2.jpg"));
  // The complete listing is compared, so a leftover ".part" file would fail the test too.
  EXPECT_EQ(directoryNames(dir.file("")), (std::vector<std::string>{"image-2.jpg", "image-3.jpg", "image.jpg"}));
}

// The observer is a plain function without a context argument, so its counts live at namespace
// scope. Two tests share them, and each sets them to zero before the writes it measures.
std::atomic<int> g_fileSyncs{0};
std::atomic<int> g_directorySyncs{0};
void countSync(tro::utils::SyncKind kind, const std::string&) {
  (kind == tro::utils::SyncKind::File ? g_fileSyncs : g_directorySyncs)++;
}

TEST(FileWritingSyncs, OnlyDurableWritesSyncFileAndDirectory) {
  tro_test::TempDir dir;
  tro::utils::setSyncObserver(countSync);
  struct Case {
    bool whole;
    bool durable;
    int fileSyncs;
    int directorySyncs;
  };
  // A durable whole write syncs the file and its directory once each, while a durable append syncs
  // the file alone, even here where the append creates it. Without the durable flag neither kind
  // syncs.
  const Case cases[] = {{true, false, 0, 0}, {true, true, 1, 1}, {false, false, 0, 0}, {false, true, 1, 0}};
  int i = 0;
  for (const Case& c : cases) {
    g_fileSyncs = 0;
    g_directorySyncs = 0;
    // Each case gets a fresh name (f0 to f3), so no whole write meets a taken name and no append
    // meets earlier content.
    const std::string name = dir.file("f" + std::to_string(i++));
    const auto result = c.whole ? writeWholeFile(name, "x\n", c.durable) : appendRecord(name, "x\n", c.durable);
    EXPECT_TRUE(result.ok) << result.error;
    EXPECT_EQ(g_fileSyncs.load(), c.fileSyncs) << i;
    EXPECT_EQ(g_directorySyncs.load(), c.directorySyncs) << i;
  }
  // The observer belongs to no object that would remove it at the end of the scope, so the test
  // takes it off itself; otherwise later tests would go on counting.
  tro::utils::setSyncObserver(nullptr);
}

// A writer that rewrites its own file whole: the name is taken over (no "-2"), nothing else stays
// in the directory, a durable one syncs the file and the directory, and a failed rewrite leaves
// the earlier content.
TEST(FileWritingNames, ReplacingWriteTakesItsOwnNameOver) {
  tro_test::TempDir dir;
  const std::string name = dir.file("a_vehicles.xml");
  ASSERT_TRUE(writeWholeFile(name, "first").ok);
  // Installed only after the first write, so the counts below belong to the replacing write alone.
  tro::utils::setSyncObserver(countSync);
  g_fileSyncs = 0;
  g_directorySyncs = 0;
  const auto second = tro::utils::replaceWholeFile(name, "second", true);
  // Removed before the next assertion, because a failing ASSERT returns from the test at once and
  // would leave the observer in place.
  tro::utils::setSyncObserver(nullptr);
  ASSERT_TRUE(second.ok) << second.error;
  EXPECT_EQ(second.path, name);
  EXPECT_EQ(g_fileSyncs.load(), 1);
  EXPECT_EQ(g_directorySyncs.load(), 1);
  EXPECT_EQ(dir.read("a_vehicles.xml"), "second");
  EXPECT_EQ(directoryNames(dir.file("")), std::vector<std::string>{"a_vehicles.xml"});
  // The parent directory "none" does not exist and is not created for the caller; the error
  // carries the system's text.
  const auto missing = tro::utils::replaceWholeFile(dir.file("none/a_vehicles.xml"), "x", true);
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error.find("No such file or directory"), std::string::npos) << missing.error;
  // A directory in the file's place refuses the rename: the ".part" goes, the directory stays.
  fs::create_directory(dir.file("taken"));
  const auto refused = tro::utils::replaceWholeFile(dir.file("taken"), "x");
  EXPECT_FALSE(refused.ok);
  EXPECT_NE(refused.error.find("cannot rename"), std::string::npos) << refused.error;
  EXPECT_EQ(directoryNames(dir.file("")), (std::vector<std::string>{"a_vehicles.xml", "taken"}));
}

TEST(FileWritingFailures, MissingDirectoryAndKeptPartFiles) {
  tro_test::TempDir dir;
  const auto missing = writeWholeFile(dir.file("none/x.txt"), "x");
  EXPECT_FALSE(missing.ok);
  EXPECT_NE(missing.error.find("No such file or directory"), std::string::npos) << missing.error;
  EXPECT_FALSE(appendRecord(dir.file("none/x.log"), "x\n").ok);
  {
    // The second argument makes the PartFile leave its partial file behind when it is destroyed
    // without being completed.
    tro::utils::PartFile video(dir.file("movie.avi"), true);
    ASSERT_TRUE(video.write("frames"));
  }  // abandoned: a video keeps what it has
  {
    // Without that argument the destructor at the end of this scope removes the partial file, so
    // the listing must be taken after the scope has closed.
    tro::utils::PartFile image(dir.file("image.jpg"));
    ASSERT_TRUE(image.write("pixels"));
  }
  // The partial name is the target name, the process id and ".part", so the expected text is built
  // with the id of this process.
  EXPECT_EQ(directoryNames(dir.file("")), (std::vector<std::string>{"movie.avi." + std::to_string(::getpid()) + ".part"}));
}

// Checks what a killed writer left: complete whole files, whole record lines but possibly a last
// unterminated one, nothing else but ".part" files.
void checkLeftovers(const std::string& dir, int run) {
  for (const std::string& name : directoryNames(dir)) {
    const std::string path = dir + "/" + name;
    // The size test comes first because size() - 5 is unsigned and would wrap around for a shorter
    // name.
    if (name.size() > 5 && name.compare(name.size() - 5, 5, ".part") == 0) continue;
    const std::string text = readFileText(path);
    if (name == "records.log") {
      std::size_t start = 0;
      while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) break;  // the last line, torn by the kill
        const std::string line = text.substr(start, end - start);
        const std::size_t colon = line.find(':');
        ASSERT_NE(colon, std::string::npos) << "run " << run;
        // For the line "3:rrr" the colon is at 1 and the size is 5, so the payload is 5 - 1 - 1 =
        // 3 characters, equal to the number in front.
        EXPECT_EQ(std::stoul(line.substr(0, colon)), line.size() - colon - 1) << "run " << run;
        start = end + 1;
      }
      continue;
    }
    // rfind with position 0 can match only at the start, so this is a prefix test. It admits
    // numbered names as well, which arise because the child reuses its seven names.
    ASSERT_EQ(name.rfind("whole-", 0), 0u) << name;
    const std::size_t newline = text.find('\n');
    ASSERT_NE(newline, std::string::npos) << name << " run " << run;
    // The first line feed ends the length, as the body holds letters only. For "3\nabc" it is at 1
    // and 5 - 1 - 1 = 3 characters follow.
    EXPECT_EQ(std::stoul(text.substr(0, newline)), text.size() - newline - 1) << name << " run " << run;
  }
}

TEST(FileWritingKill, KilledWriterLeavesOnlyCompleteFilesAndWholeLines) {
  // A fixed seed repeats the same series of delays in each execution, while the run number seeds
  // the child's sizes. The exact point of the kill still depends on scheduling.
  std::mt19937 random(90);
  for (int run = 0; run < 20; ++run) {
    // A new directory for each run keeps the leftovers of one kill out of the next check. It is
    // declared before the child and therefore destroyed after it.
    tro_test::TempDir dir;
    tro_test::ChildProcess child({FILE_WRITING_KILL_CHILD, dir.file(""), std::to_string(run)});
    // The child prints "ready" just before its write loop, so the delay of 0 to 60 ms is spent in
    // writing and not in starting the process.
    ASSERT_EQ(child.readLine(), "ready");
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 60000)(random)));
    child.kill();
    checkLeftovers(dir.file(""), run);
  }
}

TEST(FileWritingDisk, FullDiskKeepsEarlierFilesAndCutsAppendsBackThenResumes) {
  const auto refused = tro_test::withPrivateTmpfs(256 * 1024, [](const tro_test::PrivateTmpfs& disk) {
    ASSERT_TRUE(writeWholeFile(disk.file("kept.txt"), "earlier").ok);
    ASSERT_TRUE(appendRecord(disk.file("log.txt"), "line one\n").ok);
    // Fill the disk to the last byte.
    std::string filler(4096, 'f');
    {
      std::ofstream out(disk.file("filler"), std::ios::binary);
      // Flushing after every block brings the device error into the loop condition; otherwise the
      // stream could hold a block in its buffer and report success.
      while (out.write(filler.data(), static_cast<std::streamsize>(filler.size())) && out.flush()) {
      }
    }
    // 16 KiB free: the large writes below fail part-way, not at their first byte.
    fs::resize_file(disk.file("filler"), fs::file_size(disk.file("filler")) - 16384);
    // 64 KiB cannot fit into the 16 KiB just freed. The name is also taken, so the write has to
    // fail without harming the earlier file.
    const auto whole = writeWholeFile(disk.file("kept.txt"), std::string(64 * 1024, 'n'));
    EXPECT_FALSE(whole.ok);
    EXPECT_NE(whole.error.find("No space left on device"), std::string::npos) << whole.error;
    const auto appended = appendRecord(disk.file("log.txt"), std::string(64 * 1024, 'l') + "\n");
    EXPECT_FALSE(appended.ok);
    EXPECT_EQ(readFileText(disk.file("kept.txt")), "earlier");
    // Part of the long record may have reached the file before the disk was full; the append must
    // cut the file back to the length it had before.
    EXPECT_EQ(readFileText(disk.file("log.txt")), "line one\n");
    // Neither a ".part" file nor a "kept-2.txt" may remain from the failed write.
    EXPECT_EQ(directoryNames(disk.path()), (std::vector<std::string>{"filler", "kept.txt", "log.txt"}));
    fs::remove(disk.file("filler"));
    EXPECT_TRUE(appendRecord(disk.file("log.txt"), "line two\n").ok);
    const auto again = writeWholeFile(disk.file("kept.txt"), "later");
    EXPECT_TRUE(again.ok) << again.error;
    // "kept.txt" still holds the earlier content, so the new file gets "-2"; the failed attempt
    // has not used up that number.
    EXPECT_EQ(again.path, disk.file("kept-2.txt"));
    EXPECT_EQ(readFileText(disk.file("log.txt")), "line one\nline two\n");
  });
  // A set value means that the private mount could not be had, and it holds the reason; the test
  // is then skipped instead of failed.
  if (refused) GTEST_SKIP() << *refused;
}

TEST(FileWritingDisk, FullDiskRewriteKeepsTheEarlierContent) {
  const auto refused = tro_test::withPrivateTmpfs(64 * 1024, [](const tro_test::PrivateTmpfs& disk) {
    ASSERT_TRUE(writeWholeFile(disk.file("kept.xml"), "earlier").ok);
    // 128 KiB can never fit on a 64 KiB disk, so no filler is needed. The old content survives
    // because the new content is not written over it in place.
    const auto rewrite = tro::utils::replaceWholeFile(disk.file("kept.xml"), std::string(128 * 1024, 'n'), true);
    EXPECT_FALSE(rewrite.ok);
    EXPECT_NE(rewrite.error.find("No space left on device"), std::string::npos) << rewrite.error;
    EXPECT_EQ(readFileText(disk.file("kept.xml")), "earlier");
    EXPECT_EQ(directoryNames(disk.path()), std::vector<std::string>{"kept.xml"});
  });
  if (refused) GTEST_SKIP() << *refused;
}

TEST(FileWritingDisk, ReadOnlyMountFailsWithoutTouchingFilesThenResumes) {
  const auto refused = tro_test::withPrivateTmpfs(256 * 1024, [](const tro_test::PrivateTmpfs& disk) {
    ASSERT_TRUE(writeWholeFile(disk.file("kept.txt"), "earlier").ok);
    ASSERT_TRUE(appendRecord(disk.file("log.txt"), "line one\n").ok);
    // The files are written first, since the mount has to be writable to set up what the failures
    // must leave alone.
    ASSERT_TRUE(disk.setReadOnly(true));
    const auto whole = writeWholeFile(disk.file("new.txt"), "x");
    EXPECT_FALSE(whole.ok);
    EXPECT_NE(whole.error.find("Read-only file system"), std::string::npos) << whole.error;
    EXPECT_FALSE(appendRecord(disk.file("log.txt"), "line two\n").ok);
    EXPECT_EQ(readFileText(disk.file("kept.txt")), "earlier");
    EXPECT_EQ(readFileText(disk.file("log.txt")), "line one\n");
    ASSERT_TRUE(disk.setReadOnly(false));
    EXPECT_TRUE(appendRecord(disk.file("log.txt"), "line two\n").ok);
    EXPECT_TRUE(writeWholeFile(disk.file("new.txt"), "x").ok);
    // "new.txt" appears without a number, so the attempt on the read-only mount did not leave the
    // name taken.
    EXPECT_EQ(directoryNames(disk.path()), (std::vector<std::string>{"kept.txt", "log.txt", "new.txt"}));
  });
  if (refused) GTEST_SKIP() << *refused;
}

}  // namespace
