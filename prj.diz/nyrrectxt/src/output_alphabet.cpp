// OutputAlphabet: OutputPins as UTF-16 code units and the numbering of their distinct characters.
#include <utf8cpp/utf8.h>

#include <iterator>
#include <string>
#include <unordered_map>

#include "nyrrectxt/src/recognition_engine.h"

int OutputAlphabet::Build(const std::string& utf8) {
  std::u16string units;
  try {
    // The checked conversion refuses bad lead and continuation bytes, overlong forms, surrogate
    // code points, code points above U+10FFFF and sequences cut off by the end of the text.
    utf8::utf8to16(utf8.begin(), utf8.end(), std::back_inserter(units));
  } catch (const utf8::exception&) {
    return BAD_ARGS;
  }
  std::wstring decoded(units.begin(), units.end());
  std::vector<int32_t> variants(decoded.size());
  std::unordered_map<wchar_t, int32_t> seen;
  for (size_t i = 0; i < decoded.size(); ++i) {
    variants[i] = seen.try_emplace(decoded[i], static_cast<int32_t>(seen.size())).first->second;
  }
  characters = std::move(decoded);
  variantOf = std::move(variants);
  variantCount = static_cast<int32_t>(seen.size());
  return NO_ERRORS;
}
