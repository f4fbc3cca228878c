// MergeImage on one-bit images (TYP_UINT1, eight elements a byte, first element in the most
// significant bit).
//
// Every code stands for a bit rule applied byte-wise to whole rows: MIN and MUL are a and b;
// MAX, ADD and AVG a or b; DIF a and not b; ADF a xor b; POW a or not b. EUC, DIV and SSQ give
// -1, every other code -3. All three images share one prototype and ordinary memory; rows are
// never read cyclically. A partial last byte receives the result in its top bits and keeps the
// others. A one-channel 1 x 1 source fixes one operand of the rule, which leaves a copy, a fill
// with zeros or ones, or the inversion of the other source: that operation runs on the whole
// image at once.
#include <cstring>

#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/src/arithmetic/merge-internal.h"
#include "nyrimgprc/src/arithmetic/merge-kernels.h"
#include "nyrimgprc/src/arithmetic/unary-internal.h"

namespace nyrimgprc::merge {
namespace {

struct BitsAndNot {
  template <class V>
  V operator()(V a, V b) const {
    return static_cast<V>(a & ~b);
  }
};

struct BitsOrNot {
  template <class V>
  V operator()(V a, V b) const {
    return static_cast<V>(a | ~b);
  }
};

using BitLineKernel = void (*)(uint8_t* d, const uint8_t* a, const uint8_t* b, ptrdiff_t bits);

// bits elements from the start of each line: whole bytes, then the top bits of a partial byte.
template <class Rule>
void BitLine(uint8_t* d, const uint8_t* a, const uint8_t* b, ptrdiff_t bits) {
  const ptrdiff_t whole_bytes = bits / 8;
  RunLine<true>(d, LineOperand<uint8_t>{a}, LineOperand<uint8_t>{b}, whole_bytes, Rule{});
  if (const int tail = static_cast<int>(bits % 8)) {
    const auto mask = static_cast<uint8_t>(0xFF00u >> tail);
    const uint8_t result = Rule{}(a[whole_bytes], b[whole_bytes]);
    d[whole_bytes] = static_cast<uint8_t>((d[whole_bytes] & ~mask) | (result & mask));
  }
}

struct BitRule {
  BitLineKernel line = nullptr;
  uint8_t (*byte)(uint8_t, uint8_t) = nullptr;
};

template <class Rule>
constexpr BitRule MakeBitRule() {
  return {&BitLine<Rule>, [](uint8_t a, uint8_t b) { return Rule{}(a, b); }};
}

constexpr std::array<BitRule, kOpTableSize> kBitRules = [] {
  std::array<BitRule, kOpTableSize> rules{};
  rules[BIOP_MIN] = rules[BIOP_MUL] = MakeBitRule<OpAnd<uint8_t>>();
  rules[BIOP_MAX] = rules[BIOP_ADD] = rules[BIOP_AVG] = MakeBitRule<OpOr<uint8_t>>();
  rules[BIOP_DIF] = MakeBitRule<BitsAndNot>();
  rules[BIOP_ADF] = MakeBitRule<OpXor<uint8_t>>();
  rules[BIOP_POW] = MakeBitRule<BitsOrNot>();
  return rules;
}();

// The rule of a code, or null with the code's status.
const BitRule* FindBitRule(int op, int* status) {
  if (IsOpCodeInTable(op) && kBitRules[op].line != nullptr) return &kBitRules[op];
  *status = op == BIOP_EUC || op == BIOP_DIV || op == BIOP_SSQ ? BAD_ARGS : NOT_IMPLEMENTED;
  return nullptr;
}

bool IsValidBitImage(const DizImg* image) {
  return AssureDizImageIsValid(image) == 0 && image->element_type == TYP_UINT1;
}

bool HasPositiveSizes(const DizImg& image) { return image.width > 0 && image.height > 0 && image.channels > 0; }

// -1 unless the images share the destination's prototype, then -3 for memory other than ordinary.
template <class... Images>
int CheckSamePrototype(const DizImg* dst, const Images*... images) {
  if (((CompareDizImagePrototypes(dst, images) != 0) || ...)) return BAD_ARGS;
  return dst->memory_kind == 0 ? NO_ERRORS : NOT_IMPLEMENTED;
}

void RunBitRows(const DizImg& dst, const DizImg& a, const DizImg& b, BitLineKernel line) {
  RunLines(
      FormOneLine(dst, a, b), dst.height, RowElements(dst),
      [line](ptrdiff_t bits, uint8_t* d, uint8_t* x, uint8_t* y) { line(d, x, y, bits); }, RowCursorOf(dst),
      RowCursorOf(a), RowCursorOf(b));
}

// The rule of a full one-bit image with one bit s on the given side. Fixing s leaves one of
// four outcomes for the other operand x, read off the rule itself: x, not x, all 0 or all 1.
int MergeBitImageWithPixel(DizImg* dst, const DizImg* image, const uint8_t* value, int op, bool value_second) {
  if (dst == nullptr || image == nullptr || value == nullptr || !HasPositiveSizes(*dst)) return BAD_ARGS;
  if (const int status = CheckSamePrototype(dst, image)) return status;
  int status = NO_ERRORS;
  const BitRule* rule = FindBitRule(op, &status);
  if (rule == nullptr) return status;
  const uint8_t s = (*value & 0x80) != 0 ? 0xFF : 0x00;
  const auto result_for = [&](uint8_t x) { return value_second ? rule->byte(x, s) : rule->byte(s, x); };
  const uint8_t for_zero = result_for(0x00), for_one = result_for(0xFF);
  if (for_zero == for_one) return FillDizImage(dst, &for_zero, 1);
  if (for_zero == 0x00) return CopyDizImage(dst, image);
  return nyrimgprc::InvertBitImage(dst, image);
}

}  // namespace

int MergeBitImages(DizImg* dst, const DizImg* src1, const DizImg* src2, int op, int single_pixel_mask) {
  if (!IsValidBitImage(dst) || !IsValidBitImage(src1) || !IsValidBitImage(src2)) return BAD_ARGS;
  if (single_pixel_mask == 1) {
    if (src1->channels == 1) return MergeBitImageWithPixel(dst, src2, src1->data, op, false);
    if (src1->channels == dst->channels) return NOT_IMPLEMENTED;
  } else if (single_pixel_mask == 2) {
    if (src2->channels == 1) return MergeBitImageWithPixel(dst, src1, src2->data, op, true);
    if (src2->channels == dst->channels) return NOT_IMPLEMENTED;
  }
  if (!HasPositiveSizes(*dst)) return BAD_ARGS;
  if (const int status = CheckSamePrototype(dst, src1, src2)) return status;
  int status = NO_ERRORS;
  const BitRule* rule = FindBitRule(op, &status);
  if (rule == nullptr) return status;
  RunBitRows(*dst, *src1, *src2, rule->line);
  return NO_ERRORS;
}

}  // namespace nyrimgprc::merge
