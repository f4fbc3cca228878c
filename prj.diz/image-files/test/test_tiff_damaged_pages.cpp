// Damaged TIFF pages found by fuzzing, kept in test/data: a directory chain that loops, pages whose
// headers claim huge rows or depths, a SampleFormat without a kind and a strip that decodes short;
// and page replacement through symbolic links. Calls that once hung or allocated gigabytes run in
// a child process, so that a regression fails the test instead of stalling or exhausting the
// machine.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <tiffio.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <functional>

#include "image-files/tiff-files.h"
#include "image_files_test_support.h"

namespace {

using namespace imgtest;

std::string Fixture(const std::string& name) {
  const char* module = std::getenv("TRO_TEST_SOURCE_DIR");
  return std::string(module != nullptr ? module : ".") + "/test/data/" + name;
}

// A copy of a fixture in the scratch directory; its bytes.
std::vector<uint8_t> CopyFixture(const std::string& name, const std::string& path) {
  const std::vector<uint8_t> bytes = ReadBytes(Fixture(name));
  EXPECT_FALSE(bytes.empty()) << name;
  WriteBytes(path, bytes);
  return bytes;
}

size_t EntriesIn(const std::string& directory) {
  return size_t(std::distance(fs::directory_iterator(directory), fs::directory_iterator()));
}

long PeakRssKilobytes(int who) {
  rusage usage{};
  getrusage(who, &usage);
  return usage.ru_maxrss;
}

// What a call did in a child process: whether it ended within the time, its status, and how far
// the child's peak resident memory rose above the parent's.
struct ChildRun {
  bool finished = false;
  int status = 0;
  long extra_kilobytes = 0;
};

ChildRun RunInChild(const std::function<int()>& call, int seconds) {
  ChildRun run;
  const long parent = PeakRssKilobytes(RUSAGE_SELF);
  const pid_t child = fork();
  if (child == 0) _exit(-call() & 0x7F);  // statuses are 0 .. -6
  if (child < 0) return run;
  int wait_status = 0;
  for (int tenth = 0; tenth < seconds * 10; ++tenth) {
    const pid_t done = waitpid(child, &wait_status, WNOHANG);
    if (done == child) {
      run.finished = WIFEXITED(wait_status);
      run.status = -WEXITSTATUS(wait_status);
      run.extra_kilobytes = PeakRssKilobytes(RUSAGE_CHILDREN) - parent;
      return run;
    }
    usleep(100000);
  }
  kill(child, SIGKILL);
  waitpid(child, &wait_status, 0);
  return run;
}

bool SameBytes(const Image& a, const Image& b) { return a.Packed() == b.Packed(); }

// ---- A directory chain that loops -----------------------------------------------------------------

TEST(DamagedTiffPages, AppendingToALoopingChainIsRefusedAndReplacingStillWorks) {
  TempDir dir;
  const std::string path = dir.file("loop.tif");
  const std::vector<uint8_t> before = CopyFixture("looping-directory-chain.tif", path);
  ASSERT_EQ(GetTiffPages(path.c_str()), 1);
  Image image(5, 3, 1, TYP_UINT8);
  image.FillPattern(7);
  // libtiff follows the chain to link a new directory: without the check it never returns.
  const ChildRun append = RunInChild([&] { return SaveTiffEx(path.c_str(), image.get(), nullptr, 1); }, 20);
  ASSERT_TRUE(append.finished) << "appending to a looping chain did not end";
  EXPECT_EQ(append.status, FILE_ERROR);
  EXPECT_EQ(ReadBytes(path), before);

  ASSERT_EQ(SaveTiffEx(path.c_str(), image.get(), nullptr, 0), NO_ERRORS);
  EXPECT_EQ(GetTiffPages(path.c_str()), 1);
  Image loaded;
  ASSERT_EQ(loaded.Load(path), NO_ERRORS);
  EXPECT_TRUE(SameBytes(loaded, image));
  // The rewritten file ends its chain, so it takes appended pages again.
  ASSERT_EQ(SaveTiffEx(path.c_str(), image.get(), nullptr, 1), NO_ERRORS);
  EXPECT_EQ(GetTiffPages(path.c_str()), 2);
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(DamagedTiffPages, PageZeroIsWrittenOnlyWhereNothingIsThere) {
  const std::vector<uint8_t> unreadable = ReadBytes(Fixture("unreadable-first-directory.tif"));
  ASSERT_FALSE(unreadable.empty());
  const struct {
    const char* name;
    std::vector<uint8_t> bytes;
    int status;
  } cases[] = {
      // libtiff opens it for appending and links a page after the directory it cannot read.
      {"a TIFF whose first directory cannot be read", unreadable, FILE_ERROR},
      {"a TIFF header cut short", {'I', 'I', 42}, FILE_ERROR},
      {"text", {'p', 'a', 'g', 'e', '\n'}, FILE_ERROR},
      {"an empty file", {}, NO_ERRORS},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string path = dir.file("page.tif");
    WriteBytes(path, c.bytes);
    ASSERT_EQ(GetTiffPages(path.c_str()), FILE_ERROR);
    Image image(5, 3, 1, TYP_UINT8);
    image.FillPattern(4);
    EXPECT_EQ(SaveTiffEx(path.c_str(), image.get(), nullptr, 0), c.status);
    if (c.status != NO_ERRORS) {
      EXPECT_EQ(ReadBytes(path), c.bytes);
      continue;
    }
    Image loaded;
    ASSERT_EQ(loaded.Load(path), NO_ERRORS);
    EXPECT_TRUE(SameBytes(loaded, image));
  }
}

// ---- Replacement in files whose pages cannot be held -------------------------------------------

TEST(DamagedTiffPages, ReplacementRefusesPagesItCannotHoldBeforeAllocating) {
  const struct {
    const char* fixture;
    int page;     // the page replaced
    int status;   // of the replacement
  } cases[] = {
      // A row of 2^31 + 1 bytes: more than an image can hold.
      {"page-claims-huge-rows.tif", 0, NOT_SUPPORTED},
      // A row of 2^31 - 2^25 bytes fits an image, but the file stores 1 KiB of it.
      {"page-claims-huge-rows-2.tif", 0, FILE_ERROR},
      {"bits-per-sample-12040.tif", 0, NOT_IMPLEMENTED},
      // Page 1's last strip decodes short: replacing either page would rewrite it wrongly.
      {"short-last-strip-on-page-1.tif", 0, FILE_ERROR},
      {"short-last-strip-on-page-1.tif", 1, FILE_ERROR},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + " page " + std::to_string(c.page));
    TempDir dir;
    const std::string path = dir.file("damaged.tif");
    const std::vector<uint8_t> before = CopyFixture(c.fixture, path);
    Image image(4, 3, 1, TYP_UINT8);
    image.FillPattern(3);
    const ChildRun run = RunInChild([&] { return SaveTiffEx(path.c_str(), image.get(), nullptr, c.page); }, 60);
    ASSERT_TRUE(run.finished);
    EXPECT_EQ(run.status, c.status);
    EXPECT_LT(run.extra_kilobytes, 256 * 1024) << "the replacement held memory the file does not have";
    EXPECT_EQ(ReadBytes(path), before);
    EXPECT_EQ(EntriesIn(dir.path()), 1u);  // no temporary left
  }
}

// ---- SampleFormat values without a kind --------------------------------------------------------

// The fixture with its SampleFormat value replaced.
std::vector<uint8_t> WithSampleFormat(std::vector<uint8_t> tiff, uint16_t value) {
  const size_t directory = tiff[4] | size_t{tiff[5]} << 8;
  const size_t entries = tiff[directory] | size_t{tiff[directory + 1]} << 8;
  for (size_t i = 0; i < entries; ++i) {
    const size_t entry = directory + 2 + 12 * i;
    if ((tiff[entry] | tiff[entry + 1] << 8) == TIFFTAG_SAMPLEFORMAT) {
      tiff[entry + 8] = uint8_t(value);
      tiff[entry + 9] = uint8_t(value >> 8);
      return tiff;
    }
  }
  ADD_FAILURE() << "no SampleFormat entry";
  return tiff;
}

TEST(DamagedTiffPages, DescriptionsAnswerTheSameWithAndWithoutAPrototype) {
  const std::vector<uint8_t> fixture = ReadBytes(Fixture("sample-format-void.tif"));
  ASSERT_FALSE(fixture.empty());
  const struct {
    uint16_t sample_format;
    int status;
    int element_type;  // of the prototype on success
  } cases[] = {
      {SAMPLEFORMAT_UINT, NO_ERRORS, TYP_UINT8},      {SAMPLEFORMAT_INT, NO_ERRORS, TYP_INT8},
      {SAMPLEFORMAT_IEEEFP, NO_ERRORS, -1},           {SAMPLEFORMAT_VOID, NOT_IMPLEMENTED, 0},
      {SAMPLEFORMAT_COMPLEXINT, NOT_IMPLEMENTED, 0},
      {0xFFFF, FILE_ERROR, 0},  // libtiff itself refuses the directory
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sample_format);
    const std::vector<uint8_t> bytes = WithSampleFormat(fixture, c.sample_format);
    const std::string path = dir.file("page.tif");
    WriteBytes(path, bytes);
    const MemoryFile block(bytes);
    for (const std::string& where : {path, block.path()}) {
      ExtImgProps props{};
      DizImg prototype{};
      EXPECT_EQ(GetTiffPropsEx(nullptr, &props, where.c_str(), 0), c.status);
      EXPECT_EQ(GetDizImageFilePropsEx(nullptr, &props, where.c_str(), 0), c.status);
      EXPECT_EQ(GetDizImageFilePropsEx(&prototype, nullptr, where.c_str(), 0), c.status);
      EXPECT_EQ(GetDizImageFilePropsEx(&prototype, &props, where.c_str(), 0), c.status);
      if (c.status == NO_ERRORS) {
        EXPECT_EQ(prototype.element_type, c.element_type);
      }
    }
  }
}

// ---- A strip that decodes short ------------------------------------------------------------------

TEST(DamagedTiffPages, AShortStripIsCorruptData) {
  TempDir dir;
  const std::string path = dir.file("short.tif");
  const std::vector<uint8_t> bytes = CopyFixture("short-last-strip-on-page-1.tif", path);
  const MemoryFile block(bytes);
  for (const std::string& where : {path, block.path()}) {
    SCOPED_TRACE(where);
    Image first;
    EXPECT_EQ(first.Load(where, 0), NO_ERRORS);
    // Page 1 describes (its header is sound) but its last row cannot be decoded whole.
    DizImg prototype{};
    ASSERT_EQ(GetDizImageFileProps(&prototype, where.c_str(), 1), NO_ERRORS);
    EXPECT_EQ(prototype.element_type, TYP_INT16);
    Image second;
    EXPECT_EQ(second.Load(where, 1), FILE_ERROR);
  }
}

// ---- Replacement through symbolic links ---------------------------------------------------------

TEST(DamagedTiffPages, ReplacingThroughALinkReplacesItsTargetAndKeepsTheLink) {
  const struct {
    const char* name;
    bool other_directory;  // the link lives in another directory than its target
    bool chained;          // a link to a link to the file
    bool damaged;          // the target cannot be rewritten: the replacement is refused
  } cases[] = {
      {"link beside its target", false, false, false},
      {"link in another directory", true, false, false},
      {"link to a link", true, true, false},
      {"link to a file that refuses", false, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    fs::create_directory(dir.file("data"));
    fs::create_directory(dir.file("links"));
    const std::string target = dir.file("data/pages.tif");
    Image first(6, 4, 1, TYP_UINT8);
    first.FillPattern(1);
    Image second(3, 5, 3, TYP_UINT8);
    second.FillPattern(2);
    if (c.damaged) {
      CopyFixture("short-last-strip-on-page-1.tif", target);
    } else {
      ASSERT_EQ(SaveTiffEx(target.c_str(), first.get(), nullptr, 0), NO_ERRORS);
      ASSERT_EQ(SaveTiffEx(target.c_str(), second.get(), nullptr, 1), NO_ERRORS);
    }
    ASSERT_EQ(chmod(target.c_str(), 0640), 0);
    const std::string link = c.other_directory ? dir.file("links/pages.tif") : dir.file("data/link.tif");
    fs::create_symlink(c.other_directory ? "../data/pages.tif" : "pages.tif", link);
    std::string path = link;
    if (c.chained) {
      path = dir.file("links/again.tif");
      fs::create_symlink("pages.tif", path);
    }
    const std::vector<uint8_t> before = ReadBytes(target);

    Image replacement(7, 2, 1, TYP_UINT16);
    replacement.FillPattern(9);
    const int status = SaveTiffEx(path.c_str(), replacement.get(), nullptr, 0);
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(fs::read_symlink(link), c.other_directory ? "../data/pages.tif" : "pages.tif");
    if (c.chained) {
      EXPECT_EQ(fs::read_symlink(path), "pages.tif");
    }
    EXPECT_EQ(EntriesIn(dir.file("data")), c.other_directory ? 1u : 2u);  // no temporary left
    EXPECT_EQ(EntriesIn(dir.file("links")), size_t(c.other_directory) + size_t(c.chained));
    if (c.damaged) {
      EXPECT_EQ(status, FILE_ERROR);
      EXPECT_EQ(ReadBytes(target), before);
      continue;
    }
    ASSERT_EQ(status, NO_ERRORS);
    struct stat after {};
    ASSERT_EQ(stat(target.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 0777, 0640u);
    Image loaded;
    ASSERT_EQ(loaded.Load(target, 0), NO_ERRORS);
    EXPECT_TRUE(SameBytes(loaded, replacement));
    ASSERT_EQ(loaded.Load(path, 1), NO_ERRORS);
    EXPECT_TRUE(SameBytes(loaded, second));
  }
}

}  // namespace
