// The dispatch: format detection by content then name, PNG and WebP refused, saving by props or
// extension, image list files (comments, "#stop" / "#end", joined paths, nesting bounds, cycles,
// binary files), and device and memory paths, registered and not.
#include <sys/stat.h>
#include <unistd.h>

#include "image-files/jpeg-files.h"
#include "image-files/tiff-files.h"
#include "image_files_test_support.h"

namespace {

using namespace imgtest;

// Real files of every recognised kind in one directory.
class Formats : public testing::Test {
 protected:
  // Needs ImageMagick's convert on the search path. The grey 8 x 6 gradient is made first because
  // the other four files are converted from it. A failed ASSERT here keeps the test body from
  // running, so tests may rely on the files being present.
  void SetUp() override {
    ASSERT_TRUE(Shell("convert -size 8x6 gradient:black-white -depth 8 " + Quoted(dir_.file("grey.pgm"))));
    for (const char* name : {"image.png", "image.webp", "image.jpg", "image.tif"})
      ASSERT_TRUE(Shell("convert " + Quoted(dir_.file("grey.pgm")) + " " + Quoted(dir_.file(name)))) << name;
  }
  // Lets a test write *this / "name" for a path in its own directory. GoogleTest builds a new
  // fixture for each test, so files written by one are not seen by another.
  std::string operator/(const std::string& name) const { return dir_.file(name); }
  TempDir dir_;
};

// Sets names against contents. A known signature wins over the extension, text makes a list
// whatever the extension says, and the extension is consulted when the content gives no answer or
// the file cannot be read.
TEST_F(Formats, ContentDecidesBeforeTheName) {
  const std::string tiff_named_jpg = *this / "tiff.jpg";
  fs::copy_file(*this / "image.tif", tiff_named_jpg);
  const std::string jpeg_named_txt = *this / "jpeg.txt";
  fs::copy_file(*this / "image.jpg", jpeg_named_txt);
  // Five bytes of plain text: the content makes this a list although the name ends in ".tif".
  const std::string short_tif = *this / "short.tif";
  WriteText(short_tif, "abcde");
  const std::string binary_bmp = *this / "binary.bmp";
  // These bytes match no recognised signature and are not text, so detection falls back to the
  // name. The same bytes are unknown as ".bmp" and JPEG as ".jpg".
  WriteBytes(binary_bmp, {'B', 'M', 0, 0, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 9});
  const std::string binary_jpg = *this / "binary.jpg";
  WriteBytes(binary_jpg, {'B', 'M', 0, 0, 1, 2, 3, 0, 0, 0, 0, 0, 0, 0, 9});
  const struct {
    std::string path;
    int format;
  } cases[] = {
      {*this / "image.png", FMT_PNG},       {*this / "image.webp", FMT_WEBP}, {*this / "image.jpg", FMT_JPEG},
      {*this / "image.tif", FMT_TIFF},      {tiff_named_jpg, FMT_TIFF},       {jpeg_named_txt, FMT_JPEG},
      {short_tif, FMT_LST},                 {*this / "missing.tif", FMT_TIFF}, {*this / "missing.JPEG", FMT_JPEG},
      {*this / "missing.Lst", FMT_LST},     {*this / "missing.TXT", FMT_LST}, {*this / "missing.bmp", FMT_UNKNOWN},
      {*this / "missing", FMT_UNKNOWN},     {binary_bmp, FMT_UNKNOWN},        {binary_jpg, FMT_JPEG},
      {"dir.jpg/missing", FMT_UNKNOWN},     {"dir.v2/missing.tif", FMT_TIFF}, {"dev://0x1234.jpg", FMT_JPEG},
  };
  for (const auto& c : cases) EXPECT_EQ(GuessImageFileFormat(c.path.c_str()), c.format) << c.path;
  EXPECT_EQ(GuessImageFileFormat(nullptr), BAD_ARGS);

  Image image;
  EXPECT_EQ(image.Load(tiff_named_jpg), NO_ERRORS);
  EXPECT_EQ(image.Load(jpeg_named_txt), NO_ERRORS);
  // The page count of a JPEG is 1 by format, even for a file that does not exist. It therefore
  // cannot serve as a test of existence; the load that follows is what reports FILE_ERROR.
  EXPECT_EQ(GetDizImageFilePages((*this / "missing.jpg").c_str()), 1);
  Image target(8, 6, 1, TYP_UINT8);
  EXPECT_EQ(LoadDizImage(target.get(), (*this / "missing.jpg").c_str(), 0), FILE_ERROR);
  EXPECT_EQ(LoadDizImage(target.get(), (*this / "missing.tif").c_str(), 0), FILE_ERROR);
  EXPECT_EQ(LoadDizImage(target.get(), binary_bmp.c_str(), 0), FILE_ERROR);
  // An unrecognised file has 0 pages, which is not an error status, whereas loading it gives
  // FILE_ERROR.
  EXPECT_EQ(GetDizImageFilePages(binary_bmp.c_str()), 0);
  // Guessed as JPEG by its name alone, the file then fails in the decoder: a guessed format does
  // not mean that the content is valid.
  EXPECT_EQ(LoadDizImage(target.get(), binary_jpg.c_str(), 0), FILE_ERROR);
}

// These formats are recognised so that callers get NOT_SUPPORTED instead of the FILE_ERROR of an
// unknown file. Saving as page 1 gives NOT_IMPLEMENTED instead, so the page number influences the
// status.
TEST_F(Formats, PngAndWebpAreRecognisedAndRefused) {
  for (const char* name : {"image.png", "image.webp"}) {
    SCOPED_TRACE(name);
    const std::string path = *this / name;
    DizImg prototype{};
    Image image(8, 6, 1, TYP_UINT8);
    char buffer[64];
    EXPECT_EQ(GetDizImageFilePages(path.c_str()), NOT_SUPPORTED);
    EXPECT_EQ(GetDizImagePageName(buffer, sizeof buffer, path.c_str(), 0), NOT_SUPPORTED);
    EXPECT_EQ(GetDizImageFileProps(&prototype, path.c_str(), 0), NOT_SUPPORTED);
    EXPECT_EQ(LoadDizImage(image.get(), path.c_str(), 0), NOT_SUPPORTED);
    // Index 6 is the first letter of the extension: "image.png"[6] is 'p' and "image.webp"[6] is
    // 'w'. The target has a new name, so the check for existence below shows that a refused save
    // leaves no file behind.
    const std::string target = *this / (std::string("out.") + (name[6] == 'p' ? "png" : "webp"));
    EXPECT_EQ(SaveDizImage(target.c_str(), image.get(), 0), NOT_SUPPORTED);
    EXPECT_EQ(SaveDizImage(target.c_str(), image.get(), 1), NOT_IMPLEMENTED);
    EXPECT_FALSE(fs::exists(target));
  }
}

TEST_F(Formats, SavingChoosesByPropsThenExtension) {
  Image image(8, 6, 1, TYP_UINT8);
  image.FillPattern(1);
  const std::string tif = *this / "out.tif";
  // A format given in the props overrides the extension, and FMT_UNKNOWN hands the choice back to
  // it. Reading the format back works because the guess goes by content: "out.tif" first holds a
  // JPEG, then a TIFF.
  const ExtImgProps as_jpeg{FMT_JPEG, 0, 0.0f, 0.0f, 0};
  const ExtImgProps by_name{FMT_UNKNOWN, 0, 0.0f, 0.0f, 0};
  ASSERT_EQ(SaveDizImageEx(tif.c_str(), image.get(), &as_jpeg), NO_ERRORS);
  EXPECT_EQ(GuessImageFileFormat(tif.c_str()), FMT_JPEG);
  fs::remove(tif);
  ASSERT_EQ(SaveDizImageEx(tif.c_str(), image.get(), &by_name), NO_ERRORS);
  EXPECT_EQ(GuessImageFileFormat(tif.c_str()), FMT_TIFF);
  // Page 1 of a TIFF that already has page 0 is added to the file, hence two pages. A JPEG holds
  // one image, so page 1 is BAD_ARGS further down.
  ASSERT_EQ(SaveDizImage(tif.c_str(), image.get(), 1), NO_ERRORS);
  EXPECT_EQ(GetDizImageFilePages(tif.c_str()), 2);

  EXPECT_EQ(SaveDizImage((*this / "out.bmp").c_str(), image.get(), 0), FILE_ERROR);
  EXPECT_EQ(SaveDizImage((*this / "out").c_str(), image.get(), 0), FILE_ERROR);
  EXPECT_EQ(SaveDizImage((*this / "out.jpg").c_str(), image.get(), 1), BAD_ARGS);
  EXPECT_EQ(SaveDizImage((*this / "out.lst").c_str(), image.get(), 0), NOT_IMPLEMENTED);
  // A format number that no writer handles is an error; the valid ".jpg" extension is not used as
  // a fallback.
  const ExtImgProps odd{42, 0, 0.0f, 0.0f, 0};
  EXPECT_EQ(SaveDizImageEx((*this / "out.jpg").c_str(), image.get(), &odd), FILE_ERROR);
  EXPECT_EQ(SaveDizImage(nullptr, image.get(), 0), BAD_ARGS);
  ASSERT_EQ(SaveDizImage((*this / "out.JPG").c_str(), image.get(), 0), NO_ERRORS);
  EXPECT_EQ(GuessImageFileFormat((*this / "out.JPG").c_str()), FMT_JPEG);
}

TEST_F(Formats, PageNamesAndNullArguments) {
  const std::string tif = *this / "image.tif";
  // Seven characters and the terminator fit. The longer path is cut to that length and the call
  // still succeeds, so a caller cannot tell from the status that the name is incomplete. Page 3 is
  // accepted too, as the name of a TIFF page is simply the file's path.
  char name[8];
  ASSERT_EQ(GetDizImagePageName(name, sizeof name, tif.c_str(), 3), NO_ERRORS);
  EXPECT_EQ(std::string(name), tif.substr(0, 7));
  char full[512];
  ASSERT_EQ(GetDizImagePageName(full, sizeof full, (*this / "image.jpg").c_str(), 0), NO_ERRORS);
  EXPECT_EQ(std::string(full), *this / "image.jpg");
  // Fills the buffer with a marker, since success alone does not say whether a name was written:
  // for an unrecognised file it is not.
  std::memset(full, 'x', sizeof full);
  EXPECT_EQ(GetDizImagePageName(full, sizeof full, (*this / "missing.bmp").c_str(), 0), NO_ERRORS);
  EXPECT_EQ(full[0], 'x');  // not recognised: nothing written
  EXPECT_EQ(GetDizImagePageName(nullptr, 8, tif.c_str(), 0), BAD_ARGS);
  EXPECT_EQ(GetDizImagePageName(name, 8, nullptr, 0), BAD_ARGS);
  EXPECT_EQ(GetDizImageFilePages(nullptr), BAD_ARGS);
  // One of the two outputs may be null, but not both; the last call of this test passes only the
  // props.
  EXPECT_EQ(GetDizImageFilePropsEx(nullptr, nullptr, tif.c_str(), 0), BAD_ARGS);
  DizImg prototype{};
  EXPECT_EQ(GetDizImageFileProps(&prototype, nullptr, 0), BAD_ARGS);
  EXPECT_EQ(GetDizImageFileProps(&prototype, (*this / "missing.bmp").c_str(), 0), FILE_ERROR);
  EXPECT_EQ(LoadDizImage(nullptr, nullptr, 0), BAD_ARGS);
  ExtImgProps props{};
  ASSERT_EQ(GetDizImageFilePropsEx(nullptr, &props, tif.c_str(), 0), NO_ERRORS);
  EXPECT_EQ(props.format, FMT_TIFF);
}

// ---- Image list files ------------------------------------------------------------------------------

TEST_F(Formats, ListFilesNameImagesRelativeToTheirDirectory) {
  fs::create_directories(*this / "lists/sub");
  fs::copy_file(*this / "image.jpg", *this / "lists/a.jpg");
  fs::copy_file(*this / "image.tif", *this / "lists/sub/b.tif");
  fs::copy_file(*this / "image.jpg", *this / "lists/c.jpg");
  const std::string list = *this / "lists/images.lst";
  // The first entry carries blanks, a tab and a carriage return that must be trimmed. The comment
  // and the empty line take no page number, so "/sub/b.tif" is page 1, and "c.jpg" is not counted
  // although the file exists, because it follows "#end".
  WriteText(list, "  a.jpg \t\r\n; a comment\n\n/sub/b.tif\n#end\nc.jpg\n");
  EXPECT_EQ(GuessImageFileFormat(list.c_str()), FMT_LST);
  EXPECT_EQ(GetDizImageFilePages(list.c_str()), 2);
  char name[64];
  ASSERT_EQ(GetDizImagePageName(name, sizeof name, list.c_str(), 0), NO_ERRORS);
  EXPECT_STREQ(name, "a.jpg");
  ASSERT_EQ(GetDizImagePageName(name, sizeof name, list.c_str(), 1), NO_ERRORS);
  EXPECT_STREQ(name, "/sub/b.tif");  // the entry as written
  EXPECT_EQ(GetDizImagePageName(name, sizeof name, list.c_str(), 2), BAD_ARGS);
  // Calls the list reader directly, with a negative page: it is refused just like page 2, one past
  // the last entry.
  EXPECT_EQ(GetLstPageName(name, sizeof name, list.c_str(), -1), BAD_ARGS);

  ExtImgProps props{};
  DizImg prototype{};
  ASSERT_EQ(GetDizImageFilePropsEx(&prototype, &props, list.c_str(), 1), NO_ERRORS);
  EXPECT_EQ(props.format, FMT_TIFF);  // the named file's properties
  Image from_list, direct;
  // The leading slash of "/sub/b.tif" does not make it an absolute path: it is joined to the
  // directory of the list. Equal pixels from the direct load prove that this very file was found.
  ASSERT_EQ(from_list.Load(list, 1), NO_ERRORS);
  ASSERT_EQ(direct.Load(*this / "lists/sub/b.tif"), NO_ERRORS);
  EXPECT_EQ(from_list.Packed(), direct.Packed());
  ASSERT_EQ(from_list.Load(list, 0), NO_ERRORS);
  EXPECT_EQ(from_list->channels, 1);
  EXPECT_EQ(from_list.Load(list, 2), BAD_ARGS);

  // "#stop" ends a list as "#end" does; a file that is no image is read as a list of its lines.
  const std::string notes = *this / "lists/notes.dat";
  // Gives two entries, "one" and "three". Counting does not look at the named files, which do not
  // exist here.
  WriteText(notes, "one\n;two\n\n three \n#stop\nfour\n");
  EXPECT_EQ(GetDizImageFilePages(notes.c_str()), 2);
  EXPECT_EQ(GetLstPages((*this / "lists/missing.lst").c_str()), FILE_ERROR);
  EXPECT_EQ(GetLstPages(""), BAD_ARGS);
  EXPECT_EQ(GetLstPageName(name, sizeof name, (*this / "lists/missing.lst").c_str(), 0), FILE_ERROR);
  const std::string empty = *this / "lists/empty.lst";
  WriteText(empty, "");
  // An empty list is valid and has 0 pages; a missing one is FILE_ERROR and an empty name
  // BAD_ARGS.
  EXPECT_EQ(GetDizImageFilePages(empty.c_str()), 0);
  Image image(8, 6, 1, TYP_UINT8);
  EXPECT_EQ(SaveLstEx(list.c_str(), image.get(), nullptr, 0), NOT_IMPLEMENTED);
}

// The list is named without a directory part, so there is nothing to put before the entry and it
// is looked up in the working directory.
TEST_F(Formats, ListWithoutDirectoryJoinsToTheCurrentDirectory) {
  // The working directory belongs to the whole process, so it is put back at the end. The checks
  // in between are EXPECT, which do not return early and skip that step.
  const fs::path previous = fs::current_path();
  fs::current_path(dir_.path());
  WriteText("plain.lst", "image.jpg\n");
  Image image;
  EXPECT_EQ(image.Load("plain.lst"), NO_ERRORS);
  ExtImgProps props{};
  EXPECT_EQ(GetDizImageFilePropsEx(nullptr, &props, "plain.lst", 0), NO_ERRORS);
  EXPECT_EQ(props.format, FMT_JPEG);
  fs::current_path(previous);
}

TEST_F(Formats, ListsNestBoundedAndNeverInACycle) {
  // A chain of lists, each naming the next, ending in an image.
  auto chain = [&](int lists) {
    // The directory carries the length of the chain, so chains of different lengths do not share
    // files. The same length cannot be built twice, because copy_file throws when its target
    // exists; the path of the first chain is kept in a variable for reuse.
    const std::string base = *this / ("chain" + std::to_string(lists));
    fs::create_directories(base);
    fs::copy_file(*this / "image.tif", base + "/image.tif");
    // With 16 lists, l0 to l14 name the next list and l15 names the image. The path handed back is
    // that of l0.
    for (int i = 0; i < lists; ++i)
      WriteText(base + "/l" + std::to_string(i) + ".lst",
                i + 1 < lists ? "l" + std::to_string(i + 1) + ".lst\n" : std::string("image.tif\n"));
    return base + "/l0.lst";
  };
  Image image;
  // Sixteen lists in a row is the deepest chain that resolves; a seventeenth is refused even
  // though it contains no cycle.
  const std::string sixteen = chain(16);
  EXPECT_EQ(image.Load(sixteen), NO_ERRORS);
  EXPECT_EQ(image.Load(chain(17)), FILE_ERROR);

  const std::string self = *this / "self.lst";
  WriteText(self, "self.lst\n");
  EXPECT_EQ(image.Load(self), FILE_ERROR);
  // Only the requested entry is followed. Page 0 of pong.lst leads to ping.lst and back, which is
  // a cycle, while page 1 of the same list names an image and loads.
  WriteText(*this / "ping.lst", "pong.lst\n");
  WriteText(*this / "pong.lst", "ping.lst\nimage.jpg\n");
  EXPECT_EQ(image.Load(*this / "ping.lst"), FILE_ERROR);
  EXPECT_EQ(image.Load(*this / "pong.lst", 0), FILE_ERROR);
  EXPECT_EQ(image.Load(*this / "pong.lst", 1), NO_ERRORS);
  // A list may be used again once a resolution is over: only the open chain counts.
  WriteText(*this / "outer.lst", "pong.lst\n");
  EXPECT_EQ(image.Load(*this / "outer.lst"), FILE_ERROR);
  // The long chain has to resolve again after several refused ones. If a failed resolution left
  // its depth or its open lists behind, this load would be refused.
  EXPECT_EQ(image.Load(sixteen), NO_ERRORS);
}

TEST_F(Formats, BinaryFilesAreNeverReadAsLists) {
  // The first six bytes are a proper list line, "a.jpg" with its newline, and binary bytes follow.
  // How much of the head is examined therefore decides the verdict: 6 bytes are text, 1024 are
  // not.
  std::vector<uint8_t> bytes = {'a', '.', 'j', 'p', 'g', '\n', 0x00, 0x01, 0x02, 0x7F, 0xFE, '\n'};
  const std::string named_lst = *this / "binary.lst";
  WriteBytes(named_lst, bytes);
  EXPECT_FALSE(IsTextualFile(named_lst.c_str(), 1024));
  EXPECT_EQ(GuessImageFileFormat(named_lst.c_str()), FMT_LST);  // only the name says so
  EXPECT_EQ(GetDizImageFilePages(named_lst.c_str()), FILE_ERROR);
  char name[16];
  EXPECT_EQ(GetLstPageName(name, sizeof name, named_lst.c_str(), 0), FILE_ERROR);
  // Text at the head and binary further on: refused when the reader meets it.
  std::string text_head = "image.jpg\n";
  // The first line takes 10 bytes and the second 2001, so the zero byte sits at offset 2011. A
  // look at the first 1024 bytes finds only text, and the reader has to detect the zero while
  // counting lines.
  text_head += std::string(2000, 'x') + "\n";
  text_head.push_back('\0');
  WriteText(*this / "late.lst", text_head);
  EXPECT_TRUE(IsTextualFile((*this / "late.lst").c_str(), 1024));
  EXPECT_EQ(GetDizImageFilePages((*this / "late.lst").c_str()), FILE_ERROR);

  EXPECT_TRUE(IsTextualFile((*this / "grey.pgm").c_str(), 2));  // "P5" alone is text
  EXPECT_FALSE(IsTextualFile((*this / "grey.pgm").c_str(), 1024));
  EXPECT_FALSE(IsTextualFile((*this / "missing").c_str(), 1024));
  EXPECT_FALSE(IsTextualFile(nullptr, 1024));
  EXPECT_FALSE(IsTextualFile("", 1024));
  // A negative limit is refused rather than taken as "no limit".
  EXPECT_FALSE(IsTextualFile(named_lst.c_str(), -1));
  EXPECT_TRUE(IsTextualFile(named_lst.c_str(), 6));
}

// Never waits for a writer, never reads what does not end: lists and the files their entries name
// are regular files.
TEST_F(Formats, ListsAndTheirEntriesMustBeRegularFiles) {
  const std::string fifo = *this / "pipe.lst";
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
  // reader that opened it in the plain way would hang the test.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(*this / "adir");
  // A symbolic link is judged by what it points to. Reading /dev/zero never reaches an end, so the
  // file type has to be settled before any reading to the end.
  fs::create_symlink("/dev/zero", *this / "zero.lst");
  for (const std::string& path : {fifo, std::string("/dev/zero"), *this / "zero.lst", *this / "adir"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(IsTextualFile(path.c_str(), 1024));
    EXPECT_EQ(GetLstPages(path.c_str()), FILE_ERROR);
    char name[16];
    EXPECT_EQ(GetLstPageName(name, sizeof name, path.c_str(), 0), FILE_ERROR);
  }
  // The last entry climbs with ".." to the root, where further ".." stay put, and then names the
  // device. This shows that the check applies to the joined path, however the entry is spelled.
  for (const char* entry : {"pipe.lst", "zero.lst", "adir", "../../../../../../../../../../../../dev/zero"}) {
    SCOPED_TRACE(entry);
    const std::string list = *this / "entry.lst";
    WriteText(list, std::string(entry) + "\nimage.jpg\n");
    // The count is still 2, because counting does not open the entries; the refusal comes when
    // page 0 is resolved. Page 1 of the same list loads, so one bad entry does not spoil its
    // neighbours.
    EXPECT_EQ(GetDizImageFilePages(list.c_str()), 2);
    DizImg prototype{};
    EXPECT_EQ(GetDizImageFileProps(&prototype, list.c_str(), 0), FILE_ERROR);
    Image image(8, 6, 1, TYP_UINT8);
    EXPECT_EQ(LoadDizImage(image.get(), list.c_str(), 0), FILE_ERROR);
    EXPECT_EQ(LoadDizImage(image.get(), list.c_str(), 1), NO_ERRORS);
  }
}

TEST_F(Formats, ListsBeyond64MiBAreRefusedUnread) {
  // 64 << 20 is 67,108,864 bytes. The limit is inclusive: a list of exactly this size is read, and
  // one byte more is refused.
  constexpr off_t kCap = off_t{64} << 20;
  const std::string list = *this / "big.lst";
  for (const off_t size : {kCap, kCap + 1}) {
    SCOPED_TRACE(size);
    // A sparse file whose head is text: its first line names an image, and the rest need not be
    // read to answer page 0.
    WriteText(list, "image.jpg\n;" + std::string(2000, 'x'));
    // Extending with truncate adds zero bytes without writing them to disk. Those zeros are
    // binary, yet page 0 is answered in the first round because its line comes before them.
    ASSERT_EQ(truncate(list.c_str(), size), 0);
    char name[16];
    DizImg prototype{};
    // The second call reaches the list through the dispatch, so the limit must hold there as well
    // as in the list reader itself.
    const int expected = size > kCap ? FILE_ERROR : NO_ERRORS;
    EXPECT_EQ(GetLstPageName(name, sizeof name, list.c_str(), 0), expected);
    EXPECT_EQ(GetDizImageFileProps(&prototype, list.c_str(), 0), expected);
  }
}

// ---- Device and memory paths -------------------------------------------------------------------------

// A device that delivers a fixed 3 x 2 image and remembers what it was given.
class TestDevice final : public IImageDevice {
 public:
  // Keeps the pointer without copying the image, so it is good for comparing identity only while
  // the caller's image lives. The 7 lets the test recognise the device's own status when it comes
  // back through the dispatch.
  int saveImage(const DizImg* image) override {
    saved = image;
    return 7;
  }
  int loadImage(DizImg* image) override {
    // The caller provides the pixel memory; the device only fills it, stride by stride, and
    // refuses an image without data.
    if (image == nullptr || image->data == nullptr) return BAD_ARGS;
    std::memset(image->data, 0x5A, size_t(image->stride) * size_t(image->height));
    return NO_ERRORS;
  }
  // Either output may be null. Stride and data are not set here, so the prototype describes the
  // image but cannot be loaded into as it stands.
  int getImageProps(DizImg* prototype, ExtImgProps* props) override {
    if (prototype != nullptr) {
      prototype->width = 3;
      prototype->height = 2;
      prototype->channels = 1;
      prototype->element_type = TYP_UINT8;
    }
    if (props != nullptr) props->format = FMT_UNKNOWN;
    return NO_ERRORS;
  }
  const DizImg* saved = nullptr;
};

// The text carries the address of the object as printed by %p, the same key under which the device
// is registered.
std::string DevicePath(const void* device) {
  char text[64];
  std::snprintf(text, sizeof text, "dev://%p", device);
  return text;
}

TEST(DevicePaths, OnlyRegisteredDevicesAreReached) {
  // Goes through the states of one device: unknown, registered, removed. Until RegisterImageDevice
  // is called, loading and saving fail with FILE_ERROR and the null saved pointer proves that no
  // method of the device ran.
  TestDevice device;
  const std::string path = DevicePath(&device);
  Image image;
  // Not registered: the address in the path is never used.
  EXPECT_EQ(image.Load(path), FILE_ERROR);
  Image target(3, 2, 1, TYP_UINT8);
  EXPECT_EQ(SaveDizImage(path.c_str(), target.get(), 0), FILE_ERROR);
  EXPECT_EQ(device.saved, nullptr);
  const std::string stranger = DevicePath(reinterpret_cast<void*>(uintptr_t{0xDEAD0}));
  EXPECT_EQ(LoadDizImage(target.get(), stranger.c_str(), 0), FILE_ERROR);

  ASSERT_EQ(RegisterImageDevice(&device), NO_ERRORS);
  EXPECT_EQ(GetDizImageFilePages(path.c_str()), 1);
  char name[16];
  EXPECT_EQ(GetDizImagePageName(name, sizeof name, path.c_str(), 0), NOT_IMPLEMENTED);
  ASSERT_EQ(image.Load(path), NO_ERRORS);
  // The device delivers 3 x 2 pixels of one byte, so six bytes of its fill value 0x5A are
  // expected.
  EXPECT_EQ(image.Packed(), std::vector<uint8_t>(6, 0x5A));
  // Page 3 is no obstacle here: the image goes to the device, and its return value is handed on
  // unchanged instead of being mapped to a library status.
  EXPECT_EQ(SaveDizImage(path.c_str(), target.get(), 3), 7);  // the device's own status
  EXPECT_EQ(device.saved, target.get());
  EXPECT_EQ(GetDevicePropsEx(nullptr, nullptr, nullptr), BAD_ARGS);
  // A path without a usable address is INTERNAL_ERROR, which differs from the FILE_ERROR for a
  // well-formed address that is not registered. "(nil)" is how glibc prints a null pointer with
  // %p.
  EXPECT_EQ(LoadDevice(target.get(), "dev://0x0"), INTERNAL_ERROR);
  EXPECT_EQ(LoadDevice(target.get(), "dev://nothing"), INTERNAL_ERROR);
  EXPECT_EQ(SaveDeviceEx("dev://(nil)", target.get(), nullptr), INTERNAL_ERROR);

  // From here on the path that has just worked is refused again. Removal comes before the local
  // device is destroyed, so the registry does not keep a pointer to a dead object.
  ASSERT_EQ(UnregisterImageDevice(&device), NO_ERRORS);
  EXPECT_EQ(LoadDizImage(target.get(), path.c_str(), 0), FILE_ERROR);
  EXPECT_EQ(UnregisterImageDevice(&device), BAD_ARGS);
}

TEST_F(Formats, MemoryPathsReadOnlyRegisteredBlocks) {
  const std::vector<uint8_t> jpeg = ReadBytes(*this / "image.jpg");
  Image from_file;
  ASSERT_EQ(from_file.Load(*this / "image.jpg"), NO_ERRORS);
  {
    // The inner scope ends this block's life before the unregistered paths below are tried.
    const MemoryFile block(jpeg);  // no extension: the signature decides
    EXPECT_EQ(GuessImageFileFormat(block.c_str()), FMT_JPEG);
    Image from_memory;
    ASSERT_EQ(from_memory.Load(block.path()), NO_ERRORS);
    EXPECT_EQ(from_memory.Packed(), from_file.Packed());
    EXPECT_EQ(GetDizImageFilePages(block.c_str()), 1);
    // For saving, the content of the block does not count: the format has to come from the name,
    // and this path has no extension.
    EXPECT_EQ(SaveDizImage(block.c_str(), from_file.get(), 0), FILE_ERROR);  // no extension, no format
  }
  // The same bytes, never registered: only the extension can speak, and nothing is read.
  std::vector<uint8_t> copy = jpeg;
  char path[96];
  // Well-formed and with the true size, but the address is not in the registry. The guess says
  // JPEG by the extension, and loading still fails because the bytes are never fetched.
  std::snprintf(path, sizeof path, "mem://%p.%zu.jpg", static_cast<void*>(copy.data()), copy.size());
  EXPECT_EQ(GuessImageFileFormat(path), FMT_JPEG);
  Image image;
  EXPECT_EQ(image.Load(path), FILE_ERROR);
  // Ends in the final dot with no extension. As the bytes may not be looked at either, nothing is
  // left to name a format.
  std::snprintf(path, sizeof path, "mem://%p.%zu.", static_cast<void*>(copy.data()), copy.size());
  EXPECT_EQ(GuessImageFileFormat(path), FMT_UNKNOWN);
  EXPECT_EQ(image.Load(path), FILE_ERROR);

  // Blocks below 12 bytes are recognised only by the extension after the final dot.
  const MemoryFile tiny(std::vector<uint8_t>{0xFF, 0xD8, 0xFF}, "tif");
  EXPECT_EQ(GuessImageFileFormat(tiny.c_str()), FMT_TIFF);
  EXPECT_EQ(image.Load(tiny.path()), FILE_ERROR);
  // A path may claim less than the registered block, never more.
  const MemoryFile block(jpeg, "jpg");
  char longer[96];
  const std::string& registered = block.path();
  // The first dot follows the address, so the part before it is kept and a size one byte larger
  // than the block is put behind it. The address is registered, and the claimed size alone causes
  // the refusal.
  const size_t dot = registered.find('.');
  std::snprintf(longer, sizeof longer, "%s.%zu.jpg", registered.substr(0, dot).c_str(), jpeg.size() + 1);
  EXPECT_EQ(image.Load(longer), FILE_ERROR);
}

}  // namespace
