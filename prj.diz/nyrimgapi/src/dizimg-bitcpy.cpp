// bitcpy: count bits from a source bit offset to a destination bit offset, bit b of a buffer
// being bit (0x80 >> (b % 8)) of byte b / 8. The result is that of copying bit by bit in
// increasing order; destination bits outside the run keep their values, and only the bytes that
// hold bits of the two runs are touched. The bulk is moved a destination byte at a time, which
// gives the same result as the bit-by-bit order unless the destination run starts inside the
// source run, where the bit-by-bit order is followed literally.
#include <cstdint>

#include "nyrimgapi/dizimg.h"

namespace {

struct BitCursor {
  int64_t byte;  // may be negative: the offsets are taken with floor division
  int bit;
};
BitCursor CursorOf(int offset) {
  const int64_t value = offset;
  const int64_t byte = value >= 0 ? value / 8 : -((-value + 7) / 8);
  return {byte, static_cast<int>(value - byte * 8)};
}

uint8_t BitMask(int bit) { return static_cast<uint8_t>(0x80u >> bit); }
// The `count` (0 .. 8) most significant bits of a byte.
uint8_t LeadingBits(int count) { return static_cast<uint8_t>(0xFF00u >> count); }

// `count` (1 .. 8) source bits from `bit` of `source`, left-aligned; only the bytes holding
// them are read.
uint8_t ReadBits(const uint8_t* source, int bit, int count) {
  unsigned value = static_cast<unsigned>(source[0]) << bit;
  if (bit + count > 8) value |= static_cast<unsigned>(source[1]) >> (8 - bit);
  return static_cast<uint8_t>(value & LeadingBits(count));
}

void CopyBitByBit(uint8_t* destination, BitCursor to, const uint8_t* source, BitCursor from, int count) {
  for (int i = 0; i < count; ++i) {
    const int64_t to_bit = to.byte * 8 + to.bit + i;
    const int64_t from_bit = from.byte * 8 + from.bit + i;
    const bool set = (source[from_bit >> 3] & BitMask(static_cast<int>(from_bit & 7))) != 0;
    uint8_t& target = destination[to_bit >> 3];
    const uint8_t mask = BitMask(static_cast<int>(to_bit & 7));
    target = static_cast<uint8_t>(set ? (target | mask) : (target & ~mask));
  }
}

}  // namespace

void bitcpy(uint8_t* destination, int destination_bit, const uint8_t* source, int source_bit, int count) {
  if (count <= 0) return;
  BitCursor to = CursorOf(destination_bit);
  BitCursor from = CursorOf(source_bit);

  // Absolute bit addresses decide whether the destination run starts inside the source run.
  const auto absolute = [](const uint8_t* base, BitCursor cursor) {
    return static_cast<int64_t>(reinterpret_cast<uintptr_t>(base) * 8) + cursor.byte * 8 + cursor.bit;
  };
  const int64_t to_address = absolute(destination, to);
  const int64_t from_address = absolute(source, from);
  if (to_address > from_address && to_address < from_address + count) {
    CopyBitByBit(destination, to, source, from, count);
    return;
  }

  uint8_t* out = destination + to.byte;
  const uint8_t* in = source + from.byte;
  int in_bit = from.bit;
  int left = count;
  int out_bit = to.bit;
  while (left > 0) {
    const int take = left < 8 - out_bit ? left : 8 - out_bit;
    const uint8_t bits = static_cast<uint8_t>(ReadBits(in, in_bit, take) >> out_bit);
    const auto mask = static_cast<uint8_t>(LeadingBits(take) >> out_bit);
    *out = static_cast<uint8_t>((*out & ~mask) | (bits & mask));
    ++out;
    out_bit = 0;
    in_bit += take;
    in += in_bit >> 3;
    in_bit &= 7;
    left -= take;
  }
}
