// Tells, byte by byte as they arrive, when an ENCP message's root element has ended, so that the
// listener answers a client that does not half-close at once. Each byte is looked at once: a
// request that trickles in costs its length, not its length times the number of reads.
//
// It follows XML only as far as the end of the root needs: tags and their quoted attribute
// values, processing instructions, comments, CDATA sections and declarations. Whether the text
// is a valid message is for the parser afterwards. A NUL ends the message text, so after one
// nothing more counts and only the end of the stream completes the request.
#pragma once

#include "variable-protocol/transport.h"

#include <cstddef>
#include <string>

namespace encp::detail {

class RequestEndScanner final : public CompletenessCheck {
 public:
  bool feed(const char* bytes, std::size_t length) override;
  bool complete() const { return state_ == State::Done; }
  // Bytes looked at so far; a byte is looked at once.
  std::size_t scanned() const { return scanned_; }

 private:
  enum class State { Text, Open, Bang, Comment, Cdata, Declaration, Instruction, StartTag, EndTag, Done, Cut };
  void step(char c);

  State state_ = State::Text;
  std::size_t depth_ = 0;
  std::size_t scanned_ = 0;
  std::string bang_;     // what follows "<!" until it is known to be a comment, CDATA or declaration
  char quote_ = 0;       // the quote of an attribute value being read, else 0
  char previous_ = 0;    // the byte before, inside a tag ("/" before ">" closes an empty element)
  int endMatch_ = 0;     // how much of "-->", "]]>" or "?>" has been seen
};

}  // namespace encp::detail
