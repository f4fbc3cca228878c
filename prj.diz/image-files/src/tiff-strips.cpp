// Decoding the stored rows of a page strip by strip, for the reader and for the writer's
// replacement path alike.
//
// libtiff can report success for a strip it did not decode whole: a deflate strip that carries
// more rows than the page has left is decoded with libdeflate, which stops short of the end of the
// buffer when the data overrun it, and libtiff accepts that silently. The byte count libtiff
// answers is then the count the strip must hold, whatever was written. So each strip is decoded
// twice, into memory filled with 0x00 and with 0xFF: a decoder that writes every byte gives equal
// results, bytes left unwritten (or derived from unwritten bytes by a predictor) differ.
//
// A header can claim strips of gigabytes in a file of a few bytes. Before memory for a whole strip
// is taken, growing prefixes of it (1 MiB, then four times as much) are decoded, so that memory
// follows the data that actually decode rather than the size the header claims.
#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "tiff-internal.h"

namespace image_files {
namespace {

constexpr uint64_t kFirstPrefixBytes = uint64_t{1} << 20;
// Scratch beyond this is given back after each page rather than kept for the next one.
constexpr size_t kKeptScratchBytes = size_t{16} << 20;

// Reused by every page read on this thread.
struct StripScratch {
  std::vector<uint8_t> zeros;
  std::vector<uint8_t> ones;
};
thread_local StripScratch t_scratch;

class ScratchTrim {
 public:
  ScratchTrim() = default;
  ScratchTrim(const ScratchTrim&) = delete;
  ScratchTrim& operator=(const ScratchTrim&) = delete;
  ~ScratchTrim() {
    for (std::vector<uint8_t>* buffer : {&t_scratch.zeros, &t_scratch.ones})
      if (buffer->capacity() > kKeptScratchBytes) std::vector<uint8_t>().swap(*buffer);
  }
};

bool Decodes(TIFF* tif, uint32_t strip, std::vector<uint8_t>& buffer, uint64_t bytes, uint8_t fill) {
  buffer.resize(static_cast<size_t>(bytes));
  std::memset(buffer.data(), fill, buffer.size());
  const auto size = static_cast<tmsize_t>(bytes);
  return TIFFReadEncodedStrip(tif, strip, buffer.data(), size) == size;
}

// Decodes `bytes` of strip `strip` into t_scratch.zeros. -5 when it fails or comes out short.
int DecodeWholeStrip(TIFF* tif, uint32_t strip, uint64_t bytes) {
  for (uint64_t prefix = kFirstPrefixBytes; prefix < bytes; prefix *= 4)
    if (!Decodes(tif, strip, t_scratch.zeros, prefix, 0x00)) return FILE_ERROR;
  if (!Decodes(tif, strip, t_scratch.zeros, bytes, 0x00) || !Decodes(tif, strip, t_scratch.ones, bytes, 0xFF))
    return FILE_ERROR;
  return t_scratch.zeros == t_scratch.ones ? NO_ERRORS : FILE_ERROR;
}

}  // namespace

int ReadStripRows(TIFF* tif, uint32_t rows, tmsize_t scanline_bytes,
                  const std::function<int(uint32_t row, const uint8_t* scanline)>& take) {
  if (scanline_bytes <= 0) return FILE_ERROR;
  uint32_t rows_per_strip = 0;
  if (TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rows_per_strip) != 1 || rows_per_strip == 0)
    return FILE_ERROR;
  const auto line = static_cast<uint64_t>(scanline_bytes);
  ScratchTrim trim;
  try {
    for (uint32_t first = 0; first < rows; first += std::min(rows_per_strip, rows - first)) {
      const uint32_t strip = TIFFComputeStrip(tif, first, 0);
      const uint32_t count = std::min(rows_per_strip, rows - first);
      // Only whole rows are handed on: a strip whose size is not rows times the scanline (sample
      // subsampling) is not one this reader takes apart.
      if (strip >= TIFFNumberOfStrips(tif) || TIFFVStripSize64(tif, count) != count * line) return FILE_ERROR;
      if (int status = DecodeWholeStrip(tif, strip, count * line); status != NO_ERRORS) return status;
      for (uint32_t k = 0; k < count; ++k)
        if (int status = take(first + k, t_scratch.zeros.data() + k * line); status != NO_ERRORS) return status;
    }
  } catch (const std::bad_alloc&) {
    return NO_MEMORY;
  }
  return NO_ERRORS;
}

}  // namespace image_files
