// The scanner of a message's end, one byte at a time.
#include "variable-protocol/src/request-end.h"

namespace encp::detail {

namespace {

// Advances the match of `terminator` ("-->", "]]>" or "?>") by `c`; true when it is complete.
// A repeated first byte keeps a match going: "--->" ends a comment, "]]]>" a CDATA section.
bool matches(int& progress, const char* terminator, int length, char c) {
  if (c == terminator[progress]) {
    ++progress;
  } else if (!(progress == 2 && length == 3 && c == terminator[0])) {
    progress = c == terminator[0] ? 1 : 0;
  }
  if (progress == length) {
    progress = 0;
    return true;
  }
  return false;
}

}  // namespace

bool RequestEndScanner::feed(const char* bytes, std::size_t length) {
  // All progress lives in members, so a message may be split between calls at any byte. Bytes
  // after the root's end are neither examined nor counted.
  for (std::size_t i = 0; i < length && state_ != State::Done && state_ != State::Cut; ++i) {
    ++scanned_;
    step(bytes[i]);
  }
  return state_ == State::Done;
}

void RequestEndScanner::step(char c) {
  // Tested ahead of the state, so a NUL inside a quoted value or a CDATA section cuts the message
  // as well.
  if (c == '\0') {
    state_ = State::Cut;
    return;
  }
  switch (state_) {
    case State::Text:
      if (c == '<') state_ = State::Open;
      return;
    case State::Open:
      previous_ = 0;
      quote_ = 0;
      endMatch_ = 0;
      if (c == '?') {
        state_ = State::Instruction;
      } else if (c == '!') {
        bang_.clear();
        state_ = State::Bang;
      } else if (c == '/') {
        state_ = State::EndTag;
      } else {
        state_ = State::StartTag;
        previous_ = c;
      }
      return;
    case State::Bang:
      // Waits while the bytes are still a beginning of "--" or "[CDATA[": "[CD" stays in Bang,
      // while the "D" of "<!DOCTYPE" goes straight to Declaration.
      bang_ += c;
      if (bang_ == "--") {
        state_ = State::Comment;
      } else if (bang_ == "[CDATA[") {
        state_ = State::Cdata;
      } else if (std::string("[CDATA[").compare(0, bang_.size(), bang_) != 0 && bang_ != "-") {
        state_ = c == '>' ? State::Text : State::Declaration;
      }
      return;
    case State::Comment:
      if (matches(endMatch_, "-->", 3, c)) state_ = State::Text;
      return;
    case State::Cdata:
      if (matches(endMatch_, "]]>", 3, c)) state_ = State::Text;
      return;
    case State::Instruction:
      if (matches(endMatch_, "?>", 2, c)) state_ = State::Text;
      return;
    case State::Declaration:
      if (c == '>') state_ = State::Text;
      return;
    case State::StartTag:
      // Inside quotes only the same quote matters, so the ">" in a="x>y" does not end the tag.
      if (quote_ != 0) {
        if (c == quote_) quote_ = 0;
      } else if (c == '"' || c == '\'') {
        quote_ = c;
      } else if (c == '>') {
        // "<a/>" leaves the depth alone, so as the root it is done at once. "<a><b/></a>" gives 1,
        // 1, 0 and is done at the last ">".
        if (previous_ != '/') ++depth_;
        state_ = depth_ == 0 ? State::Done : State::Text;
        return;
      }
      previous_ = c;
      return;
    case State::EndTag:
      if (c == '>') {
        // depth_ is unsigned and would wrap on an end tag with nothing open. Such a tag yields
        // Done, and the parser judges the text.
        if (depth_ > 0) --depth_;
        state_ = depth_ == 0 ? State::Done : State::Text;
      }
      return;
    case State::Done:
    case State::Cut:
      return;
  }
}

}  // namespace encp::detail
