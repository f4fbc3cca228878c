// The normaliser's settings readers, shared by its sources.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "property-tree/mxprops.h"

namespace fn_detail {

// The value, or `fallback` when the key is unset; a set value that does not convert raises
// mxprops::PropsError "Bad format ".
template <class T>
T ReadDefaulted(const mxprops::PTree::ConstRef& config, const char* key, const T& fallback);

// The value when the key is set and reads as a boolean, else `fallback`.
bool ReadOptionalBool(const mxprops::PTree::ConstRef& config, const char* key, bool fallback);

// An unsigned decimal integer of at most 255, white space around it allowed.
std::optional<uint8_t> ParseByte(std::string_view text);

// Up to `count` numbers separated by white space, read in the "C" locale until the first text that
// is not a number; the count read.
int ParseNumbers(std::string_view text, double* out, int count);

// A mandatory double; besides the tree's numbers "nan" and the infinities are accepted.
double ReadMandatoryReal(const mxprops::PTree::ConstRef& config, const char* key);

}  // namespace fn_detail
