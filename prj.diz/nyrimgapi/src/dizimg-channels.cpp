// Channel copy, interleave and deinterleave.
//
// Contract: the images share width, height, element type, memory kind and extra pointer; only
// the channel counts differ. Elements move as bits (CopyDizImage and TransposeDizImage), so
// every element type of a known size is served. Channels are moved in the transposed channel
// layout: a K-channel image seen as one channel of width x K columns and transposed holds
// channel c in rows c, c + K, c + 2K, ..., so a channel is a row slice of that temporary and
// moves with one strided copy or transposition; the result is transposed back. Every source is
// read into a temporary before a destination byte is written, which makes any overlap of
// destination and source memory safe. The one exception is the direct kernel for the first
// three of four channels, which never writes a destination byte past the source bytes it has
// read, so it runs over memory that a top-down pass may read directly (CheckDizImagesTangle);
// for other overlaps it reads a copy of the source.
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <vector>

#include "dizimg-internal.h"
#include "nyrimgapi/dizimg-channels.h"
#include "nyrimgapi/dizimg-transform.h"

using namespace diz;

namespace {

// The prototype test of the channel operations: CompareDizImagePrototypes without channels.
bool SameButChannels(const DizImg& a, const DizImg& b) {
  return a.width == b.width && a.height == b.height && a.element_type == b.element_type &&
         a.memory_kind == b.memory_kind && a.extra == b.extra;
}

// The header of `image` seen as one channel of width x channels columns.
int Unfolded(DizImg* view, const DizImg& image) {
  *view = DizImg{};
  return UnfoldDizImageChannels(view, &image);
}

// The transposed temporary of `image`: one row per channel of each column.
int AllocTransposed(ScratchImage& temporary, const DizImg& image) {
  DizImg unfolded;
  if (const int status = Unfolded(&unfolded, image)) return status;
  if (const int status = CloneTransposedDizImagePrototype(temporary.get(), &unfolded, AO_EMPTY)) return status;
  return temporary.Allocate();
}

int TransposeIntoUnfolded(const DizImg& image, const DizImg& transposed) {
  DizImg unfolded;
  if (const int status = Unfolded(&unfolded, image)) return status;
  return TransposeDizImage(&unfolded, &transposed);
}

int TransposeFromUnfolded(DizImg transposed, const DizImg& image) {
  DizImg unfolded;
  if (const int status = Unfolded(&unfolded, image)) return status;
  return TransposeDizImage(&transposed, &unfolded);
}

// Channel `channel` of `channels` in a transposed temporary: its rows channel, channel + channels, ...
int ChannelSlice(DizImg* slice, const DizImg& transposed, int channel, int channels) {
  *slice = DizImg{};
  return SliceDizImageVertically(slice, &transposed, channel, channels, -1) == NO_ERRORS ? NO_ERRORS
                                                                                          : INTERNAL_ERROR;
}

int CopyChannel(const DizImg& to, int to_channel, int to_channels, const DizImg& from, int from_channel,
                int from_channels) {
  DizImg to_slice;
  DizImg from_slice;
  if (ChannelSlice(&to_slice, to, to_channel, to_channels) != NO_ERRORS ||
      ChannelSlice(&from_slice, from, from_channel, from_channels) != NO_ERRORS)
    return INTERNAL_ERROR;
  return CopyDizImage(&to_slice, &from_slice);
}

// ---- The first three of four channels --------------------------------------------------------

// 32 one-byte pixels per step: each 128-bit slot drops every fourth byte (12 bytes left), the
// slots' dwords are packed to 24 bytes, and the four 24-byte runs are stored one after the other,
// each store's 8 spare bytes overwritten by the next; the last run is stored as 16 + 8 bytes so
// that nothing past the 96 destination bytes is written. All 128 source bytes are loaded before
// the first store, so the block is safe wherever the pixel-by-pixel loop is. Gives the number of
// pixels done.
int64_t TakeThreeOfFourBytesAvx2(uint8_t* destination, const uint8_t* source, int64_t pixels) {
  const __m256i drop_fourth = _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1, 0, 1, 2, 4,
                                               5, 6, 8, 9, 10, 12, 13, 14, -1, -1, -1, -1);
  const __m256i pack_slots = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 3, 7);
  int64_t x = 0;
  for (; x + 32 <= pixels; x += 32) {
    const uint8_t* from = source + 4 * x;
    uint8_t* to = destination + 3 * x;
    __m256i runs[4];
    for (int k = 0; k < 4; ++k) {
      const __m256i block = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(from + 32 * k));
      runs[k] = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(block, drop_fourth), pack_slots);
    }
    for (int k = 0; k < 3; ++k) _mm256_storeu_si256(reinterpret_cast<__m256i*>(to + 24 * k), runs[k]);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(to + 72), _mm256_castsi256_si128(runs[3]));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(to + 88), _mm256_extracti128_si256(runs[3], 1));
  }
  return x;
}

// Destination elements 3x .. 3x + 2 from source elements 4x .. 4x + 2. No destination element is
// written before the pixel's own are read and destination offsets never pass source offsets, so
// the destination may start at or below the source in the same memory (CheckDizImagesTangle's
// top-down answer). Fixed-size memcpy keeps unaligned rows defined.
template <class Element>
void TakeThreeOfFour(uint8_t* destination, const uint8_t* source, int64_t pixels) {
  constexpr size_t kSize = sizeof(Element);
  int64_t x = 0;
  if constexpr (kSize == 1) x = TakeThreeOfFourBytesAvx2(destination, source, pixels);
  for (; x < pixels; ++x) {
    Element pixel[3];
    std::memcpy(pixel, source + 4 * kSize * x, sizeof pixel);
    std::memcpy(destination + 3 * kSize * x, pixel, sizeof pixel);
  }
}

using ThreeOfFourKernel = void (*)(uint8_t*, const uint8_t*, int64_t);

// Indexed by element bytes; eight-byte elements take the general path.
constexpr std::array<ThreeOfFourKernel, 9> kThreeOfFourKernels = {
    nullptr, TakeThreeOfFour<uint8_t>, TakeThreeOfFour<uint16_t>, nullptr, TakeThreeOfFour<uint32_t>,
    nullptr, nullptr,                  nullptr,                   nullptr};

bool IsThreeOfFourCall(const DizImg& destination, const DizImg& source, const int* destination_channels,
                       const int* source_channels, int count) {
  constexpr int kFirstThree[] = {0, 1, 2};
  return count == 3 && destination.channels == 3 && source.channels == 4 &&
         std::equal(kFirstThree, kFirstThree + 3, destination_channels) &&
         std::equal(kFirstThree, kFirstThree + 3, source_channels);
}

// Runs the kernel over non-empty images of ordinary memory.
int CopyThreeOfFour(const DizImg& destination, const DizImg& source, ThreeOfFourKernel kernel) {
  int answer = 0;
  if (const int status = CheckDizImagesTangle(&answer, &destination, &source)) return status;
  ScratchImage copy;
  const DizImg* from = &source;
  if ((answer & TO_TOP_DOWN) == 0) {
    // Some destination row would overwrite source bytes that are still to be read.
    if (const int status = copy.AllocateLike(&source)) return status;
    if (const int status = CopyDizImage(copy.get(), &source)) return status;
    from = copy.get();
  }
  if (IsSolid(destination) && IsSolid(*from)) {
    kernel(destination.data, from->data, int64_t{destination.width} * destination.height);
    return NO_ERRORS;
  }
  for (int y = 0; y < destination.height; ++y) kernel(RowAddress(destination, y), RowAddress(*from, y), destination.width);
  return NO_ERRORS;
}

// ---- The general channel copy -------------------------------------------------------------

// Whether the pairs name fewer distinct destination channels than it has (the indexes are valid).
bool LeavesChannelsUnnamed(const int* destination_channels, int count, int channels) {
  if (count < channels) return true;
  std::vector<bool> named(static_cast<size_t>(channels));
  for (int i = 0; i < count; ++i) named[static_cast<size_t>(destination_channels[i])] = true;
  return std::find(named.begin(), named.end(), false) != named.end();
}

int CopyChannelsThroughTransposition(const DizImg& destination, const DizImg& source,
                                     const int* destination_channels, const int* source_channels, int count) {
  ScratchImage to;
  ScratchImage from;
  if (const int status = AllocTransposed(to, destination)) return status;
  if (const int status = AllocTransposed(from, source)) return status;
  if (const int status = TransposeFromUnfolded(*from.get(), source)) return status;
  for (int i = 0; i < count; ++i) {
    if (destination_channels[i] < 0 || destination_channels[i] >= destination.channels) return BAD_ARGS;
    if (source_channels[i] < 0 || source_channels[i] >= source.channels) return BAD_ARGS;
  }
  // Channels that no pair names must come through the round trip unchanged.
  if (LeavesChannelsUnnamed(destination_channels, count, destination.channels)) {
    if (const int status = TransposeFromUnfolded(*to.get(), destination)) return status;
  }
  for (int i = 0; i < count; ++i) {
    if (const int status = CopyChannel(*to.get(), destination_channels[i], destination.channels, *from.get(),
                                       source_channels[i], source.channels))
      return status;
  }
  return TransposeIntoUnfolded(destination, *to.get());
}

// ---- Interleave and deinterleave ----------------------------------------------------------

// The checks shared by both: `whole` is the multi-channel image, `parts` the list. Gives the
// largest channel count of the list.
int CheckParts(const DizImg& whole, const DizImg* const* parts, int count, int* largest) {
  int64_t sum = 0;
  *largest = 0;
  for (int i = 0; i < count; ++i) {
    if (parts[i] == nullptr) return BAD_ARGS;
    if (const int status = AssureDizImageIsValid(parts[i])) return status;
    if (!SameButChannels(whole, *parts[i])) return BAD_ARGS;
    sum += parts[i]->channels;
    *largest = std::max(*largest, parts[i]->channels);
  }
  return sum == whole.channels ? NO_ERRORS : BAD_ARGS;
}

// The part temporary: the transposed layout of any listed image, allocated for the largest.
int AllocPartTemporary(ScratchImage& part, const DizImg& transposed, int width, int largest) {
  const int64_t height = int64_t{largest} * width;
  if (height > kInt32Max) return BAD_ARGS;
  if (const int status = CloneResizedDizImagePrototype(part.get(), &transposed, transposed.width,
                                                     static_cast<int>(height), AO_EMPTY))
    return status;
  return part.Allocate();
}

enum class Direction { IntoWhole, OutOfWhole };

// Moves the channels of list image `part` (its channels start at `offset` of the whole image's
// `channels`) between it and the whole image's transposed temporary.
int MovePart(Direction direction, const DizImg& whole_transposed, int channels, int offset, const DizImg& part,
             const DizImg& part_temporary) {
  const int part_channels = part.channels;
  if (part_channels == 0) return NO_ERRORS;
  if (part_channels == 1) {
    DizImg slice;
    if (ChannelSlice(&slice, whole_transposed, offset, channels) != NO_ERRORS) return INTERNAL_ERROR;
    return direction == Direction::IntoWhole ? TransposeFromUnfolded(slice, part)
                                             : TransposeIntoUnfolded(part, slice);
  }
  DizImg staging = part_temporary;
  staging.height = part_channels * part.width;
  if (direction == Direction::IntoWhole) {
    if (const int status = TransposeFromUnfolded(staging, part)) return status;
  }
  for (int k = 0; k < part_channels; ++k) {
    const int status = direction == Direction::IntoWhole
                           ? CopyChannel(whole_transposed, offset + k, channels, staging, k, part_channels)
                           : CopyChannel(staging, k, part_channels, whole_transposed, offset + k, channels);
    if (status != NO_ERRORS) return status;
  }
  return direction == Direction::OutOfWhole ? TransposeIntoUnfolded(part, staging) : NO_ERRORS;
}

// Both operations after their argument checks: the whole image's transposed temporary (filled
// from the whole image when splitting it), the part temporary, one move per listed image, and
// the final transposition into the whole image when merging.
int MoveParts(Direction direction, const DizImg& whole, const DizImg* const* parts, int count, int largest) {
  ScratchImage transposed;
  if (const int status = AllocTransposed(transposed, whole)) return status;
  if (direction == Direction::OutOfWhole) {
    if (const int status = TransposeFromUnfolded(*transposed.get(), whole)) return status;
  }
  ScratchImage part_temporary;
  if (largest >= 2) {
    if (const int status = AllocPartTemporary(part_temporary, *transposed.get(), whole.width, largest))
      return status;
  }
  int offset = 0;
  for (int i = 0; i < count; ++i) {
    if (const int status =
            MovePart(direction, *transposed.get(), whole.channels, offset, *parts[i], *part_temporary.get()))
      return status;
    offset += parts[i]->channels;
  }
  return direction == Direction::IntoWhole ? TransposeIntoUnfolded(whole, *transposed.get()) : NO_ERRORS;
}

}  // namespace

int CopyDizImageChannels(DizImg* destination, const DizImg* source, const int* destination_channels,
                         const int* source_channels, int count) {
  if (destination == nullptr || count < 0 || source_channels == nullptr) return BAD_ARGS;
  if (destination_channels == nullptr) return BAD_ARGS;
  if (const int status = AssureDizImageIsValid(destination)) return status;
  if (source == nullptr) return BAD_ARGS;
  if (const int status = AssureDizImageIsValid(source)) return status;
  if (!SameButChannels(*destination, *source)) return BAD_ARGS;
  if (IsEmpty(*destination) || count == 0) return NO_ERRORS;

  if (IsThreeOfFourCall(*destination, *source, destination_channels, source_channels, count)) {
    const int bytes = GetDizTypeBytes(destination->element_type);
    if (bytes < 0) return BAD_ARGS;
    const ThreeOfFourKernel kernel = kThreeOfFourKernels[static_cast<size_t>(bytes)];
    // Memory of another kind is left to the general path, whose first allocation refuses it.
    if (kernel != nullptr && destination->memory_kind == 0) return CopyThreeOfFour(*destination, *source, kernel);
  }
  try {
    return CopyChannelsThroughTransposition(*destination, *source, destination_channels, source_channels, count);
  } catch (const std::bad_alloc&) {
    return NO_MEMORY;
  }
}

int InterleaveDizImages(DizImg* destination, const DizImg* const* sources, int count) {
  if (count <= 0 || destination == nullptr || sources == nullptr) return BAD_ARGS;
  if (const int status = AssureDizImageIsValid(destination)) return status;
  int largest = 0;
  if (const int status = CheckParts(*destination, sources, count, &largest)) return status;
  return MoveParts(Direction::IntoWhole, *destination, sources, count, largest);
}

int DeinterleaveDizImage(DizImg* const* destinations, const DizImg* source, int count) {
  if (count <= 0 || source == nullptr || destinations == nullptr) return BAD_ARGS;
  if (const int status = AssureDizImageIsValid(source)) return status;
  int largest = 0;
  if (const int status = CheckParts(*source, destinations, count, &largest)) return status;
  return MoveParts(Direction::OutOfWhole, *source, destinations, count, largest);
}
