// Channel copy, interleave and deinterleave: tables of channel maps over every element type,
// row lengths around the 32-pixel block of the three-of-four kernel, packed, gapped and
// bottom-up layouts in exact-size canvases (bytes outside the pixels must keep their values),
// memory shared between destination and source, the statuses in their order, and cv::split,
// cv::merge and cv::mixChannels as second oracles.
#include <opencv2/core.hpp>

#include <cstring>
#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "nyrimgapi/dizimg-channels.h"
#include "transform_model.h"

namespace {

using namespace transform_test;

// Element (x, c) of row y of `to` becomes element (x, from_c) of row y of `from`, bit for bit.
void CopyElement(const DizImg& to, int to_c, const DizImg& from, int from_c, int x, int y) {
  // Offsets are counted in bits from the row start so that one formula serves packed and
  // byte-sized types alike. With 3 channels, x = 2 and to_c = 1 is element 2 * 3 + 1 = 7: bit 7
  // for a one-bit type, or bit 112 and so byte 14 for a 16-bit type. The width comes from `to`
  // alone, so both images must have the same element type.
  const int bits = GetDizTypeBits(to.element_type);
  // The cast gives write access to a row. In this file `to` has been rebased onto the `expected`
  // bytes, so the write lands in the model and not in the canvas the library works on.
  uint8_t* d = const_cast<uint8_t*>(RowOf(to, y));
  const uint8_t* s = RowOf(from, y);
  const int64_t d_bit = (int64_t{x} * to.channels + to_c) * bits;
  const int64_t s_bit = (int64_t{x} * from.channels + from_c) * bits;
  // Whole-byte elements go through memcpy, which needs no alignment and does not interpret the
  // value, so a real keeps its exact bit pattern. The other branch moves a single bit, which is a
  // complete element only for a one-bit type; the neighbouring elements in that byte must survive.
  if (bits % 8 == 0)
    std::memcpy(d + d_bit / 8, s + s_bit / 8, static_cast<size_t>(bits / 8));
  else
    PutBit(d, d_bit, GetBit(s, s_bit));
}

// One channel move of the oracle: destination channel `to_c` of `to` from channel `from_c`.
struct ChannelMove {
  // Image numbers index the `images` and `image_canvases` arguments of ExpectMoves, not its
  // `canvases`. Two images that share a canvas therefore still have different numbers.
  int to_image;
  int to_c;
  int from_image;
  int from_c;
};

// Runs `operation` over images that live in canvases (several images may share one) and checks
// every byte of every canvas: each move is applied to the images as they were before the call.
void ExpectMoves(const std::vector<Canvas*>& canvases, const std::vector<DizImg>& images,
                 const std::vector<Canvas*>& image_canvases, const std::vector<ChannelMove>& moves,
                 const std::function<int()>& operation, int expected_status = NO_ERRORS) {
  // Two copies are taken before the operation runs: `before` stays as it is and supplies the
  // source values, while `expected` collects the result of the moves.
  std::vector<std::vector<uint8_t>> before;
  std::vector<std::vector<uint8_t>> expected;
  for (Canvas* canvas : canvases) {
    before.push_back(canvas->Snapshot());
    expected.push_back(canvas->Snapshot());
  }
  // Turns a canvas pointer into its position in `canvases`, which is also its position in `before`
  // and `expected`. A canvas missing from the list would give canvases.size(), an index past the
  // end, so the caller must list the canvas of every image a move names.
  const auto index_of = [&](Canvas* canvas) {
    return static_cast<size_t>(std::find(canvases.begin(), canvases.end(), canvas) - canvases.begin());
  };
  for (const ChannelMove& move : moves) {
    const size_t to_canvas = index_of(image_canvases[static_cast<size_t>(move.to_image)]);
    const size_t from_canvas = index_of(image_canvases[static_cast<size_t>(move.from_image)]);
    // The destination header is moved onto `expected` and the source header onto `before`. Reading
    // from the untouched copy is what makes a swap come out right: for the moves 0 <- 2 and 2 <- 0
    // in one image, the second must read the old channel 0, not the value that the first move has
    // just put there.
    const DizImg to = Rebase(images[static_cast<size_t>(move.to_image)], *canvases[to_canvas], expected[to_canvas]);
    const DizImg from =
        Rebase(images[static_cast<size_t>(move.from_image)], *canvases[from_canvas], before[from_canvas]);
    // Moves are applied in list order over the full image, so when two name the same destination
    // channel the later one stands. Channels that no move names, gaps and spare bits keep their
    // value from the snapshot.
    for (int y = 0; y < to.height; ++y)
      for (int x = 0; x < to.width; ++x) CopyElement(to, move.to_c, from, move.from_c, x, y);
  }
  // The library runs only after the model is complete, since it may write to the canvases the
  // model was copied from. A wrong status ends this helper at once, but not the calling test,
  // which goes on to its next case.
  ASSERT_EQ(operation(), expected_status);
  for (size_t i = 0; i < canvases.size(); ++i) {
    // The comparison covers the canvas from its first byte to its last, so a stray write into a
    // gap is found as well as a wrong pixel. With an empty move list `expected` equals the
    // snapshot, and the same check then proves that nothing was written. The reported offset
    // counts from the start of the canvas, which need not be where row 0 starts.
    const auto wrong = std::mismatch(expected[i].begin(), expected[i].end(), canvases[i]->data()).first;
    ASSERT_TRUE(wrong == expected[i].end())
        << "canvas " << i << ": first wrong byte at offset " << wrong - expected[i].begin();
  }
}

// Widths 31, 32 and 33 fall just below, on and just above the block, and 64, 65, 97 and 127 do so
// for several blocks. Odd widths also give one-bit rows a partial last byte: 33 pixels of 3
// channels are 99 bits, 12 full bytes and 3 bits of a thirteenth.
constexpr Size kChannelSizes[] = {{1, 1},  {3, 7},  {7, 3},  {9, 9},  {31, 2}, {32, 3},
                                  {33, 5}, {35, 4}, {64, 2}, {65, 3}, {97, 2}, {127, 61}};
constexpr ImageLayout kLayouts[] = {ImageLayout::Packed, ImageLayout::Gapped, ImageLayout::BottomUp, ImageLayout::BottomUpGapped};

// ---- CopyDizImageChannels: channel maps over every type, shape and layout ------------------------

struct CopyCase {
  // Pair i copies source channel from[i] to destination channel to[i]. Both lists must have the
  // same length, because the size of `to` alone is used as the number of pairs.
  const char* name;
  int destination_channels;
  int source_channels;
  std::vector<int> to;
  std::vector<int> from;
};

// The name "ThreeOfFour" is compared in the copy test to pick the expected status for one-bit
// images, so renaming that entry changes what is expected. The reordered entry has the same
// channel counts but is expected to succeed for one-bit images too. In "LastPairWins" both pairs
// write channel 1, which ends up with source channel 2, while channels 0 and 2 keep their old
// contents.
const CopyCase kCopyCases[] = {
    {"GreyToColour", 3, 1, {0, 1, 2}, {0, 0, 0}},
    {"GreenOutOfColour", 1, 3, {0}, {1}},
    {"ThreeOfFour", 3, 4, {0, 1, 2}, {0, 1, 2}},
    {"ThreeOfFourReordered", 3, 4, {2, 1, 0}, {0, 1, 2}},
    {"LastPairWins", 3, 3, {1, 1}, {0, 2}},
    {"UnnamedChannelsKept", 4, 2, {3, 1}, {0, 1}},
    {"SevenChannelsPermuted", 7, 7, {0, 1, 2, 3, 4, 5, 6}, {6, 4, 2, 0, 1, 3, 5}},
    {"OneToOne", 1, 1, {0}, {0}},
};

// Fixes the numbering used with these cases: image 0 is the destination and image 1 the source, so
// the images must be handed to ExpectMoves in that order. The lists {3, 1} and {0, 1} become the
// moves {0, 3, 1, 0} and {0, 1, 1, 1}.
std::vector<ChannelMove> PairMoves(const CopyCase& c) {
  std::vector<ChannelMove> moves;
  for (size_t i = 0; i < c.to.size(); ++i) moves.push_back({0, c.to[i], 1, c.from[i]});
  return moves;
}

class ChannelsByType : public testing::TestWithParam<int> {};

TEST_P(ChannelsByType, CopyMovesTheNamedChannelsOnly) {
  const int type = GetParam();
  uint32_t seed = 1;
  for (const CopyCase& c : kCopyCases)
    for (const Size size : kChannelSizes)
      for (const auto& [src_layout, dst_layout] : kLayoutPairs) {
        SCOPED_TRACE(testing::Message() << c.name << ", " << size.width << "x" << size.height << ", "
                                        << LayoutName(src_layout) << " -> " << LayoutName(dst_layout));
        TestImage src = RandomImage(size.width, size.height, c.source_channels, type, src_layout, seed++);
        // The destination gets random contents of its own under a separate seed, so a channel that
        // should have been kept can be told from one that was cleared or overwritten.
        TestImage dst = RandomImage(size.width, size.height, c.destination_channels, type, dst_layout, seed++);
        // The three-of-four shortcut refuses one-bit images and leaves the destination as it was.
        const bool refused = type == TYP_UINT1 && std::string(c.name) == "ThreeOfFour";
        // A refused call is given no moves, which turns the byte check into a check that both
        // images are unchanged.
        ExpectMoves(
            {&dst.canvas(), &src.canvas()}, {*dst.get(), *src.get()}, {&dst.canvas(), &src.canvas()},
            refused ? std::vector<ChannelMove>{} : PairMoves(c),
            [&] {
              return CopyDizImageChannels(dst.get(), src.get(), c.to.data(), c.from.data(), static_cast<int>(c.to.size()));
            },
            refused ? BAD_ARGS : NO_ERRORS);
      }
}

// Channel 0 and 2 swapped in the image itself; channel 1 stays.
TEST_P(ChannelsByType, CopySwapsChannelsInPlace) {
  const int type = GetParam();
  const int to[] = {0, 2};
  const int from[] = {2, 0};
  uint32_t seed = 100;
  for (const Size size : {Size{5, 5}, Size{33, 4}, Size{70, 3}})
    for (const ImageLayout layout : kLayouts) {
      SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << ", " << LayoutName(layout));
      TestImage image = RandomImage(size.width, size.height, 3, type, layout, seed++);
      // The one image is listed twice, as number 0 for writing and number 1 for reading, but its
      // canvas appears once in `canvases`. Both numbers thus resolve to the same pair of copies,
      // and the moves describe a true exchange. Copying channel 2 over channel 0 and then reading
      // channel 0 back would leave both channels equal and fail here.
      ExpectMoves({&image.canvas()}, {*image.get(), *image.get()}, {&image.canvas(), &image.canvas()},
                  {{0, 0, 1, 2}, {0, 2, 1, 0}}, [&] { return CopyDizImageChannels(image.get(), image.get(), to, from, 2); });
    }
}

// ---- Interleave and deinterleave: lists of channel counts ----------------------------------------

struct ListCase {
  const char* name;
  std::vector<int> part_channels;  // the whole image has their sum
};

// The part with zero channels in "EmptyPartBetween" still takes a place in the list but adds no
// moves, so the part after it carries on at whole-image channel 1.
const ListCase kListCases[] = {
    {"ThreeGreyPlanes", {1, 1, 1}},  {"TwoAndOne", {2, 1}},         {"OneAndTwo", {1, 2}},
    {"OnePlane", {1}},               {"OneColourImage", {3}},       {"EmptyPartBetween", {1, 0, 2}},
    {"FourAndThree", {4, 3}},        {"TwoTwoTwo", {2, 2, 2}},
};

// Whole image is image 0; part i is image i + 1.
std::vector<ChannelMove> ListMoves(const ListCase& c, bool into_whole) {
  // `offset` is the whole-image channel at which the current part begins. For the counts {2, 1},
  // interleaving gives {0, 0, 1, 0}, {0, 1, 1, 1} and {0, 2, 2, 0}; deinterleaving gives the same
  // pairs with the two sides exchanged.
  std::vector<ChannelMove> moves;
  int offset = 0;
  for (size_t i = 0; i < c.part_channels.size(); ++i) {
    const int part = static_cast<int>(i) + 1;
    for (int k = 0; k < c.part_channels[i]; ++k)
      moves.push_back(into_whole ? ChannelMove{0, offset + k, part, k} : ChannelMove{part, k, 0, offset + k});
    offset += c.part_channels[i];
  }
  return moves;
}

// The whole image and the parts of a list case, each alone in a canvas.
struct ListImages {
  // The seed is taken by reference and goes up by one per image, so the images of a case differ
  // from each other and the next case goes on from where this one stopped.
  ListImages(const ListCase& c, int type, Size size, ImageLayout whole_layout, ImageLayout part_layout, uint32_t& seed) {
    const int channels = std::accumulate(c.part_channels.begin(), c.part_channels.end(), 0);
    images.push_back(
        std::make_unique<TestImage>(RandomImage(size.width, size.height, channels, type, whole_layout, seed++)));
    for (const int part : c.part_channels)
      images.push_back(
          std::make_unique<TestImage>(RandomImage(size.width, size.height, part, type, part_layout, seed++)));
    // The four vectors are kept parallel, with the whole image at index 0 and part i at index i +
    // 1, the numbering that ListMoves relies on. The addresses collected here remain good because
    // each image is held by its own unique_ptr and does not move when the vector grows.
    for (auto& image : images) {
      canvases.push_back(&image->canvas());
      headers.push_back(*image->get());
      pointers.push_back(image->get());
    }
  }
  DizImg* whole() { return pointers[0]; }
  DizImg* const* parts() { return pointers.data() + 1; }
  int count() const { return static_cast<int>(pointers.size()) - 1; }

  // Owns the images. `canvases` and `pointers` only borrow from them, and `headers` holds copies
  // made at construction, so the oracle works from the geometry as it was before the call.
  std::vector<std::unique_ptr<TestImage>> images;
  std::vector<Canvas*> canvases;
  std::vector<DizImg> headers;
  std::vector<DizImg*> pointers;
};

// Interleave reads the parts in one layout and writes the whole image in the other; deinterleave
// the reverse.
TEST_P(ChannelsByType, ListsMoveChannelsInListOrder) {
  const int type = GetParam();
  uint32_t seed = 300;
  for (const bool interleave : {true, false})
    for (const ListCase& c : kListCases)
      for (const Size size : kChannelSizes)
        for (const auto& [read_layout, written_layout] : kLayoutPairs) {
          SCOPED_TRACE(testing::Message() << (interleave ? "interleave, " : "deinterleave, ") << c.name << ", "
                                          << size.width << "x" << size.height << ", " << LayoutName(read_layout)
                                          << " -> " << LayoutName(written_layout));
          // The whole image is the written side when interleaving and the read side when
          // deinterleaving, so the two layouts change places to keep "read -> written" true for
          // both directions.
          ListImages list(c, type, size, interleave ? written_layout : read_layout,
                          interleave ? read_layout : written_layout, seed);
          // `canvases` serves both as the list to check and as the canvas of each image, which
          // works because every image here has a canvas to itself.
          ExpectMoves(list.canvases, list.headers, list.canvases, ListMoves(c, interleave), [&] {
            return interleave ? InterleaveDizImages(list.whole(), list.parts(), list.count())
                              : DeinterleaveDizImage(list.parts(), list.whole(), list.count());
          });
        }
}

// The range is half-open and yields the types 0 to 11. An element type numbered 12 or above would
// not be tested until this bound is raised.
INSTANTIATE_TEST_SUITE_P(AllTypes, ChannelsByType, testing::Range(0, 12), TypeParamName);

// ---- Destination and source in the same memory ---------------------------------------------------

// A source and a destination of other channel counts at given offsets and strides of one canvas.
struct SharedChannelCase {
  // Offsets are in bytes from the start of the canvas and name row 0, not the lowest address. With
  // a negative stride the offset must therefore be large enough for the later rows to stay at or
  // above byte 0.
  const char* name;
  int width, height, type;
  int source_channels;
  ptrdiff_t source_offset;
  int source_stride;
  int destination_channels;
  ptrdiff_t destination_offset;
  int destination_stride;
};

class ChannelsShared : public testing::TestWithParam<SharedChannelCase> {
 protected:
  // Runs `operation(destination, source)` and checks the canvas against the moves.
  void Expect(const std::vector<ChannelMove>& moves, const std::function<int(DizImg*, DizImg*)>& operation,
              int expected_status = NO_ERRORS) {
    const SharedChannelCase c = GetParam();
    // Gives the end of an image in the canvas: the higher of its first and last row offsets plus
    // one line. Taking the maximum covers negative strides. In "ReversedDestination" row 0 is at 4
    // * 136 = 544 and row 4 at 544 - 136 * 4 = 0, so the end is counted from row 0.
    const auto reach = [&](ptrdiff_t offset, int stride, int channels) {
      const ptrdiff_t last = offset + ptrdiff_t{stride} * (c.height - 1);
      return static_cast<size_t>(std::max(offset, last) + BytesPerLine(c.width, channels, c.type));
    };
    // One canvas large enough for whichever image reaches further, so that the two really overlap
    // as the offsets and strides say.
    Canvas canvas(std::max(reach(c.source_offset, c.source_stride, c.source_channels),
                           reach(c.destination_offset, c.destination_stride, c.destination_channels)),
                  77);
    DizImg dst = Place(canvas, c.width, c.height, c.destination_channels, c.type, c.destination_offset,
                       c.destination_stride);
    DizImg src = Place(canvas, c.width, c.height, c.source_channels, c.type, c.source_offset, c.source_stride);
    // The destination is image 0 and the source image 1, as in the move lists of the tests below.
    // When a failure is expected the moves are dropped, and the canvas must come back unchanged.
    ExpectMoves({&canvas}, {dst, src}, {&canvas, &canvas}, expected_status == NO_ERRORS ? moves : std::vector<ChannelMove>{},
                [&] { return operation(&dst, &src); }, expected_status);
  }
};

// The lists 0, 1, 2 on both sides with 3 and 4 channels select the three-of-four shortcut, which
// refuses one-bit images. The "OneBitShifted" case is therefore expected to fail here, though it
// succeeds in the general copy below.
TEST_P(ChannelsShared, ThreeOfFourReadsTheSourceAsItWas) {
  const int first_three[] = {0, 1, 2};
  Expect({{0, 0, 1, 0}, {0, 1, 1, 1}, {0, 2, 1, 2}},
         [&](DizImg* dst, DizImg* src) { return CopyDizImageChannels(dst, src, first_three, first_three, 3); },
         GetParam().type == TYP_UINT1 ? BAD_ARGS : NO_ERRORS);
}

TEST_P(ChannelsShared, GeneralCopyReadsTheSourceAsItWas) {
  // These lists are not in plain order, so the shortcut does not apply. Source channel 1 feeds two
  // destination channels, which also shows that a source channel may be read more than once.
  const int to[] = {2, 0, 1};
  const int from[] = {3, 1, 1};
  Expect({{0, 2, 1, 3}, {0, 0, 1, 1}, {0, 1, 1, 1}},
         [&](DizImg* dst, DizImg* src) { return CopyDizImageChannels(dst, src, to, from, 3); });
}

// In "PackedOverPacked" destination pixel x of row y starts at 111 * y + 3 * x and the source
// pixel at 148 * y + 4 * x, so writing in rising order does not run ahead of reading. In
// "DestinationAfterSource" destination pixel 0 covers bytes 7 to 9, and bytes 8 and 9 belong to
// source pixel 2, still unread. In "RowsApart" a destination row fills bytes 0 to 98 and the
// source row bytes 100 to 231 of the same 240, so they do not touch. The offset of "OneBitShifted"
// is one byte, not one bit.
INSTANTIATE_TEST_SUITE_P(
    Overlaps, ChannelsShared,
    testing::Values(
        // The same pixel pointer and stride: the kernel runs in place.
        SharedChannelCase{"SameRows", 40, 5, TYP_UINT8, 4, 0, 160, 3, 0, 160},
        SharedChannelCase{"SameRowsSolidWords", 9, 6, TYP_UINT16, 4, 0, 72, 3, 0, 72},
        // Packed destination rows over packed source rows: the destination ends up below.
        SharedChannelCase{"PackedOverPacked", 37, 6, TYP_UINT8, 4, 0, 148, 3, 0, 111},
        // The destination starts after the source: a direct pass would overwrite unread bytes.
        SharedChannelCase{"DestinationAfterSource", 35, 4, TYP_UINT8, 4, 0, 140, 3, 7, 140},
        SharedChannelCase{"DestinationAfterSourceWords", 33, 3, TYP_UINT32, 4, 0, 528, 3, 12, 528},
        // Destination rows bottom-up over top-down source rows.
        SharedChannelCase{"ReversedDestination", 34, 5, TYP_UINT8, 4, 0, 136, 3, 4 * 136, -136},
        // Source rows start after their destination rows end.
        SharedChannelCase{"RowsApart", 33, 4, TYP_UINT8, 4, 100, 240, 3, 0, 240},
        SharedChannelCase{"OneBitShifted", 20, 4, TYP_UINT1, 4, 0, 10, 3, 1, 10}),
    [](const testing::TestParamInfo<SharedChannelCase>& param) { return std::string(param.param.name); });

// A one-channel list image that is a view of the first columns of the whole image's own rows.
TEST_P(ChannelsByType, ListImageInsideTheWholeImage) {
  const int type = GetParam();
  uint32_t seed = 800;
  for (const bool interleave : {true, false})
    for (const ImageLayout layout : {ImageLayout::Gapped, ImageLayout::BottomUp}) {
      SCOPED_TRACE(testing::Message() << (interleave ? "interleave, " : "deinterleave, ") << LayoutName(layout));
      TestImage whole = RandomImage(21, 6, 3, type, layout, seed++);
      TestImage other = RandomImage(21, 6, 2, type, ImageLayout::Packed, seed++);
      // The copied header keeps the data pointer and stride of `whole`; with one channel its 21
      // elements lie over the first 7 pixels of each row. Interleaving pixel 0 directly would
      // overwrite elements 0 to 2, and so pixels 1 and 2 of `inside` before they are read.
      // Deinterleaving has the opposite hazard: writing pixel 1 of `inside` destroys channel 1 of
      // whole pixel 0.
      DizImg inside = *whole.get();
      inside.channels = 1;
      DizImg* parts[] = {&inside, other.get()};
      // Image 0 is the whole image, 1 the view inside it and 2 the separate two-channel part.
      // Images 0 and 1 are both mapped to the canvas of `whole` in the call below.
      const std::vector<ChannelMove> moves =
          interleave ? std::vector<ChannelMove>{{0, 0, 1, 0}, {0, 1, 2, 0}, {0, 2, 2, 1}}
                     : std::vector<ChannelMove>{{1, 0, 0, 0}, {2, 0, 0, 1}, {2, 1, 0, 2}};
      ExpectMoves({&whole.canvas(), &other.canvas()}, {*whole.get(), inside, *other.get()},
                  {&whole.canvas(), &whole.canvas(), &other.canvas()}, moves, [&] {
                    return interleave ? InterleaveDizImages(whole.get(), parts, 2)
                                      : DeinterleaveDizImage(parts, whole.get(), 2);
                  });
    }
}

// ---- The three-of-four kernel on long solid rows --------------------------------------------------

TEST(ChannelsThreeOfFour, SolidImagesAsOneRowAroundTheBlock) {
  // The four types have elements of 1, 2, 4 and 8 bytes. Widths up to 70 pass through two full
  // blocks of 32 and a remainder of 6. Taken as one run, three packed rows reach other remainders:
  // width 11 gives 33 pixels, one more than a block, and width 32 gives 96, exactly three blocks.
  uint32_t seed = 900;
  for (const int type : {TYP_UINT8, TYP_INT16, TYP_REAL32, TYP_REAL64})
    for (int width = 1; width <= 70; ++width) {
      SCOPED_TRACE(testing::Message() << tro_test::TypeName(type) << ", width " << width);
      TestImage src = RandomImage(width, 3, 4, type, ImageLayout::Packed, seed++);
      TestImage dst = RandomImage(width, 3, 3, type, ImageLayout::Packed, seed++);
      const int first_three[] = {0, 1, 2};
      ExpectMoves({&dst.canvas(), &src.canvas()}, {*dst.get(), *src.get()}, {&dst.canvas(), &src.canvas()},
                  {{0, 0, 1, 0}, {0, 1, 1, 1}, {0, 2, 1, 2}},
                  [&] { return CopyDizImageChannels(dst.get(), src.get(), first_three, first_three, 3); });
    }
}

// ---- Statuses -----------------------------------------------------------------------------------

struct Images {
  // A 3-channel destination and a 4-channel source of 6x4 8-bit pixels.
  Images()
      : dst(RandomImage(6, 4, 3, TYP_UINT8, ImageLayout::Packed, 1)),
        src(RandomImage(6, 4, 4, TYP_UINT8, ImageLayout::Packed, 2)) {}
  TestImage dst;
  TestImage src;
};

struct CopyStatusCase {
  const char* name;
  // May be empty, in which case the headers stay valid. It receives copies of the headers, so a
  // case can spoil any field without disturbing the images that own the pixels.
  std::function<void(DizImg& dst, DizImg& src)> change;
  bool null_dst, null_src, null_to, null_from;
  std::vector<int> to, from;
  // Kept apart from the list sizes so that a case can pass a negative or zero count together with
  // filled lists.
  int count;
  int expected;
};

class ChannelsCopyStatus : public testing::TestWithParam<CopyStatusCase> {};

// The destination must be unchanged for every row of the table, including those that expect
// NO_ERRORS, since these have nothing to copy. Rows with two faults fix the order of the checks:
// "InvalidDestination" also passes a null source, yet must return -5 and not BAD_ARGS.
TEST_P(ChannelsCopyStatus, FailsBeforeWritingAndInOrder) {
  const CopyStatusCase c = GetParam();
  Images images;
  DizImg dst = *images.dst.get();
  DizImg src = *images.src.get();
  if (c.change) c.change(dst, src);
  const std::vector<uint8_t> before = images.dst.canvas().Snapshot();
  EXPECT_EQ(CopyDizImageChannels(c.null_dst ? nullptr : &dst, c.null_src ? nullptr : &src,
                                 c.null_to ? nullptr : c.to.data(), c.null_from ? nullptr : c.from.data(), c.count),
            c.expected);
  EXPECT_EQ(images.dst.canvas().Snapshot(), before);
}

const std::vector<int> kFirstThree = {0, 1, 2};
// No entry is a valid index for the 3-channel destination or the 4-channel source, so a case that
// succeeds with these lists shows that their values were not checked.
const std::vector<int> kBad = {7, -1, 9};

// The four flags in each row stand for a null destination, source, `to` list and `from` list, in
// that order. The "Other..." rows change the source header alone so that it disagrees with the
// destination; the pointer stored in `extra` matters only for being different.
INSTANTIATE_TEST_SUITE_P(
    Table, ChannelsCopyStatus,
    testing::Values(
        CopyStatusCase{"NullDestination", nullptr, true, false, false, false, kFirstThree, kFirstThree, 3, BAD_ARGS},
        CopyStatusCase{"NegativeCount", nullptr, false, false, false, false, kFirstThree, kFirstThree, -1, BAD_ARGS},
        CopyStatusCase{"NullSourceList", nullptr, false, false, false, true, kFirstThree, kFirstThree, 3, BAD_ARGS},
        CopyStatusCase{"NullDestinationList", nullptr, false, false, true, false, kFirstThree, kFirstThree, 3,
                       BAD_ARGS},
        // A negative element type comes back as the status, before the source is looked at.
        CopyStatusCase{"InvalidDestination", [](DizImg& d, DizImg&) { d.element_type = -5; }, false, true, false,
                       false, kFirstThree, kFirstThree, 3, -5},
        CopyStatusCase{"NullSource", nullptr, false, true, false, false, kFirstThree, kFirstThree, 3, BAD_ARGS},
        CopyStatusCase{"InvalidSource", [](DizImg&, DizImg& s) { s.element_type = -7; }, false, false, false, false,
                       kFirstThree, kFirstThree, 3, -7},
        CopyStatusCase{"OtherWidth", [](DizImg&, DizImg& s) { s.width = 5; }, false, false, false, false,
                       kFirstThree, kFirstThree, 3, BAD_ARGS},
        CopyStatusCase{"OtherHeight", [](DizImg&, DizImg& s) { s.height = 3; }, false, false, false, false,
                       kFirstThree, kFirstThree, 3, BAD_ARGS},
        CopyStatusCase{"OtherType", [](DizImg&, DizImg& s) { s.element_type = TYP_INT8; }, false, false, false,
                       false, kFirstThree, kFirstThree, 3, BAD_ARGS},
        CopyStatusCase{"OtherExtra", [](DizImg&, DizImg& s) { s.extra = &s; }, false, false, false, false,
                       kFirstThree, kFirstThree, 3, BAD_ARGS},
        CopyStatusCase{"OtherMemoryKind", [](DizImg&, DizImg& s) { s.memory_kind = 1; }, false, false, false, false,
                       kFirstThree, kFirstThree, 3, BAD_ARGS},
        // Count 0 and an empty destination succeed without reading the lists.
        CopyStatusCase{"CountZero", nullptr, false, false, false, false, kBad, kBad, 0, NO_ERRORS},
        CopyStatusCase{"ZeroWidth",
                       [](DizImg& d, DizImg& s) {
                         // Both widths are cleared, because clearing one would fail as a size
                         // mismatch before the empty image is noticed.
                         d.width = 0;
                         s.width = 0;
                       },
                       false, false, false, false, kBad, kBad, 3, NO_ERRORS},
        CopyStatusCase{"ZeroChannels", [](DizImg& d, DizImg&) { d.channels = 0; }, false, false, false, false, kBad,
                       kBad, 3, NO_ERRORS},
        // Indexes are checked on the general path only.
        CopyStatusCase{"DestinationIndexEqualToChannels", nullptr, false, false, false, false, {0, 3}, {0, 1}, 2,
                       BAD_ARGS},
        CopyStatusCase{"SourceIndexEqualToChannels", nullptr, false, false, false, false, {0, 1}, {1, 4}, 2,
                       BAD_ARGS},
        CopyStatusCase{"NegativeIndex", nullptr, false, false, false, false, {-1}, {0}, 1, BAD_ARGS},
        // The three-of-four shortcut: one-bit images, unknown element types, other memory kinds.
        CopyStatusCase{"ThreeOfFourOneBit",
                       [](DizImg& d, DizImg& s) {
                         d.element_type = TYP_UINT1;
                         s.element_type = TYP_UINT1;
                       },
                       false, false, false, false, kFirstThree, kFirstThree, 3, BAD_ARGS},
        CopyStatusCase{"ThreeOfFourUnknownType",
                       [](DizImg& d, DizImg& s) {
                         // TYP_COUNT is the first value past the valid types. Unlike the negative
                         // types above, it does not come back as the status but gives BAD_ARGS.
                         d.element_type = TYP_COUNT;
                         s.element_type = TYP_COUNT;
                       },
                       false, false, false, false, kFirstThree, kFirstThree, 3, BAD_ARGS},
        CopyStatusCase{"ThreeOfFourOtherMemoryKind",
                       [](DizImg& d, DizImg& s) {
                         // Both headers change together; changing only the source is the mismatch
                         // tested above, which gives BAD_ARGS instead.
                         d.memory_kind = 1;
                         s.memory_kind = 1;
                       },
                       false, false, false, false, kFirstThree, kFirstThree, 3, NOT_IMPLEMENTED},
        CopyStatusCase{"GeneralPathOtherMemoryKindBeforeBadIndex",
                       [](DizImg& d, DizImg& s) {
                         // Index 9 is out of range for the destination as well, so NOT_IMPLEMENTED
                         // shows that the memory kind is tested before the indexes.
                         d.memory_kind = 1;
                         s.memory_kind = 1;
                       },
                       false, false, false, false, {9}, {0}, 1, NOT_IMPLEMENTED}),
    [](const testing::TestParamInfo<CopyStatusCase>& param) { return std::string(param.param.name); });

// A list of 1 + 2 channels for a 3-channel whole image, then one change.
struct ListStatusCase {
  const char* name;
  // Works on header copies and may lower `count`, which shortens the list as the library sees it
  // while both entries still exist.
  std::function<void(DizImg& whole, std::vector<DizImg>& parts, int& count)> change;
  bool null_whole, null_list, null_entry;
  int expected;
};

class ChannelsListStatus : public testing::TestWithParam<ListStatusCase> {};

// Runs each case in both directions with the same expected status. All the cases fail, and all
// three canvases are compared, because either the whole image or the parts would be the side
// written to.
TEST_P(ChannelsListStatus, InterleaveAndDeinterleave) {
  const ListStatusCase c = GetParam();
  for (const bool interleave : {true, false}) {
    SCOPED_TRACE(interleave ? "interleave" : "deinterleave");
    TestImage whole = RandomImage(6, 4, 3, TYP_UINT16, ImageLayout::Packed, 1);
    TestImage one = RandomImage(6, 4, 1, TYP_UINT16, ImageLayout::Gapped, 2);
    TestImage two = RandomImage(6, 4, 2, TYP_UINT16, ImageLayout::BottomUp, 3);
    DizImg whole_header = *whole.get();
    std::vector<DizImg> parts = {*one.get(), *two.get()};
    int count = 2;
    if (c.change) c.change(whole_header, parts, count);
    // The pointers are taken after `change` has run, since it has access to the vector itself and
    // growing it would leave earlier addresses dangling.
    std::vector<DizImg*> list = {&parts[0], &parts[1]};
    if (c.null_entry) list[1] = nullptr;
    const std::vector<uint8_t> before[] = {whole.canvas().Snapshot(), one.canvas().Snapshot(),
                                           two.canvas().Snapshot()};
    DizImg* whole_arg = c.null_whole ? nullptr : &whole_header;
    DizImg* const* list_arg = c.null_list ? nullptr : list.data();
    EXPECT_EQ(interleave ? InterleaveDizImages(whole_arg, list_arg, count)
                         : DeinterleaveDizImage(list_arg, whole_arg, count),
              c.expected);
    EXPECT_EQ(whole.canvas().Snapshot(), before[0]);
    EXPECT_EQ(one.canvas().Snapshot(), before[1]);
    EXPECT_EQ(two.canvas().Snapshot(), before[2]);
  }
}

// Empty images are treated differently from the channel copy: a zero width or height gives
// INTERNAL_ERROR here, where CopyDizImageChannels reports success for a zero width.
INSTANTIATE_TEST_SUITE_P(
    Table, ChannelsListStatus,
    testing::Values(
        ListStatusCase{"CountZero", [](DizImg&, std::vector<DizImg>&, int& n) { n = 0; }, false, false, false,
                       BAD_ARGS},
        ListStatusCase{"NullWholeImage", nullptr, true, false, false, BAD_ARGS},
        ListStatusCase{"NullList", nullptr, false, true, false, BAD_ARGS},
        ListStatusCase{"NullEntry", nullptr, false, false, true, BAD_ARGS},
        ListStatusCase{"InvalidWholeImage", [](DizImg& w, std::vector<DizImg>&, int&) { w.element_type = -3; },
                       false, false, false, -3},
        ListStatusCase{"InvalidEntry", [](DizImg&, std::vector<DizImg>& p, int&) { p[1].element_type = -6; },
                       false, false, false, -6},
        ListStatusCase{"OtherWidth", [](DizImg&, std::vector<DizImg>& p, int&) { p[1].width = 5; }, false, false,
                       false, BAD_ARGS},
        ListStatusCase{"OtherType", [](DizImg&, std::vector<DizImg>& p, int&) { p[0].element_type = TYP_INT16; },
                       false, false, false, BAD_ARGS},
        ListStatusCase{"OtherExtra", [](DizImg&, std::vector<DizImg>& p, int&) { p[0].extra = &p; }, false, false,
                       false, BAD_ARGS},
        ListStatusCase{"CountsShort", [](DizImg&, std::vector<DizImg>&, int& n) { n = 1; }, false, false, false,
                       BAD_ARGS},
        // Refused before any temporary: memory of another kind would give -3 at the first allocation.
        ListStatusCase{"CountsShortBeforeAllocation",
                       [](DizImg& w, std::vector<DizImg>& p, int& n) {
                         // With the count cut to 1 only one channel is on offer for the three of
                         // the whole image. The next case has the same memory kind but the full
                         // count and gives NOT_IMPLEMENTED, so together they fix the order of the
                         // two checks.
                         w.memory_kind = p[0].memory_kind = p[1].memory_kind = 1;
                         n = 1;
                       },
                       false, false, false, BAD_ARGS},
        ListStatusCase{"OtherMemoryKind",
                       [](DizImg& w, std::vector<DizImg>& p, int&) {
                         w.memory_kind = p[0].memory_kind = p[1].memory_kind = 1;
                       },
                       false, false, false, NOT_IMPLEMENTED},
        ListStatusCase{"ZeroWidth",
                       [](DizImg& w, std::vector<DizImg>& p, int&) { w.width = p[0].width = p[1].width = 0; },
                       false, false, false, INTERNAL_ERROR},
        ListStatusCase{"ZeroHeight",
                       [](DizImg& w, std::vector<DizImg>& p, int&) { w.height = p[0].height = p[1].height = 0; },
                       false, false, false, INTERNAL_ERROR}),
    [](const testing::TestParamInfo<ListStatusCase>& param) { return std::string(param.param.name); });

// ---- OpenCV as a second oracle ------------------------------------------------------------------

TEST(ChannelsOpenCv, DeinterleaveMatchesSplitAndInterleaveMatchesMerge) {
  uint64_t seed = 1;
  for (const int cv_type : kCvTypes)
    for (const Size size : kCvSizes) {
      SCOPED_TRACE(testing::Message() << "type " << cv_type << ", " << size.width << "x" << size.height);
      cv::Mat src = RandomBytesMat(size.height, size.width, cv_type, seed++);
      std::vector<cv::Mat> theirs;
      cv::split(src, theirs);
      std::vector<cv::Mat> ours;
      std::vector<DizImg> headers;
      // The planes are created at full size and zeroed beforehand, because the library writes into
      // memory the caller provides, whereas cv::split allocates its own output.
      for (int c = 0; c < src.channels(); ++c) ours.emplace_back(size.height, size.width, src.depth(), cv::Scalar::all(0));
      for (cv::Mat& plane : ours) headers.push_back(WrapMat(plane));
      // All headers are added before any address is taken in the next loop. Doing both in one loop
      // would leave dangling pointers whenever the vector reallocates.
      std::vector<DizImg*> list;
      for (DizImg& header : headers) list.push_back(&header);
      DizImg whole = WrapMat(src);
      ASSERT_EQ(DeinterleaveDizImage(list.data(), &whole, static_cast<int>(list.size())), NO_ERRORS);
      for (int c = 0; c < src.channels(); ++c) EXPECT_EQ(cv::norm(ours[static_cast<size_t>(c)], theirs[static_cast<size_t>(c)], cv::NORM_INF), 0);

      cv::Mat merged;
      cv::merge(theirs, merged);
      cv::Mat interleaved(size.height, size.width, cv_type, cv::Scalar::all(0));
      DizImg destination = WrapMat(interleaved);
      // The entries still point to the headers of `ours`, so the interleave reads the planes that
      // the deinterleave has just filled, while cv::merge reads those from cv::split. The two
      // results can agree only if both sets of planes do.
      std::vector<const DizImg*> sources(list.begin(), list.end());
      ASSERT_EQ(InterleaveDizImages(&destination, sources.data(), static_cast<int>(sources.size())), NO_ERRORS);
      // One memcmp over all rows is enough because both matrices were newly allocated here and are
      // continuous, with no gaps between rows.
      EXPECT_EQ(std::memcmp(merged.data, interleaved.data, merged.total() * merged.elemSize()), 0);
    }
}

TEST(ChannelsOpenCv, CopyMatchesMixChannels) {
  struct Mix {
    int destination_channels;
    int source_channels;
    std::vector<int> to, from;
  };
  // The lists are written as destination then source, as CopyDizImageChannels takes them. The
  // second entry is the three-of-four shortcut; the others go through different counts or orders.
  const Mix mixes[] = {{3, 1, {0, 1, 2}, {0, 0, 0}}, {3, 4, {0, 1, 2}, {0, 1, 2}}, {1, 3, {0}, {1}},
                       {4, 4, {0, 1, 2, 3}, {3, 2, 1, 0}}, {2, 3, {1, 0}, {0, 2}}};
  uint64_t seed = 40;
  for (const int depth : {CV_8U, CV_16U, CV_32F, CV_64F})
    for (const Mix& mix : mixes)
      for (const Size size : kCvSizes) {
        SCOPED_TRACE(testing::Message() << "depth " << depth << ", " << mix.source_channels << " -> "
                                        << mix.destination_channels << ", " << size.width << "x" << size.height);
        cv::Mat src = RandomBytesMat(size.height, size.width, CV_MAKETYPE(depth, mix.source_channels), seed++);
        cv::Mat theirs = RandomBytesMat(size.height, size.width, CV_MAKETYPE(depth, mix.destination_channels), seed++);
        // Both results start from the same random bytes, so an element that neither library writes
        // still compares equal, and one that only one of them writes shows up as a difference.
        cv::Mat ours = theirs.clone();
        std::vector<int> pairs;
        // cv::mixChannels wants one flat list with the source index first, the reverse of the
        // order used here. The lists to = {1, 0} and from = {0, 2} become 0, 1, 2, 0. Its last
        // argument counts pairs, not integers, which is why mix.to.size() is passed and not
        // pairs.size().
        for (size_t i = 0; i < mix.to.size(); ++i) pairs.insert(pairs.end(), {mix.from[i], mix.to[i]});
        cv::mixChannels(&src, 1, &theirs, 1, pairs.data(), mix.to.size());
        DizImg destination = WrapMat(ours);
        DizImg source = WrapMat(src);
        ASSERT_EQ(CopyDizImageChannels(&destination, &source, mix.to.data(), mix.from.data(),
                                       static_cast<int>(mix.to.size())),
                  NO_ERRORS);
        EXPECT_EQ(std::memcmp(ours.data, theirs.data, ours.total() * ours.elemSize()), 0);
      }
}

}  // namespace
