// tro::CapturedJson: a JSON value held as one flat byte string, so that a save can keep what the
// caller passed without the caller's thread paying for a deep copy of the tree (one allocation
// per member and per key, and the page faults of fresh heap for a pass's thousands of wheel
// records). `rebuild` gives a value that compares equal to the captured one, member for member,
// with the same kinds (signed and unsigned integers, reals to the bit, strings byte for byte
// with embedded NULs, members in the same order); comments are not kept.
#pragma once

#include <string>

#include <json/value.h>

namespace tro {

class CapturedJson {
 public:
  CapturedJson() = default;
  explicit CapturedJson(const Json::Value& value);

  Json::Value rebuild() const;
  std::size_t bytes() const { return flat_.size(); }

 private:
  std::string flat_;
};

}  // namespace tro
