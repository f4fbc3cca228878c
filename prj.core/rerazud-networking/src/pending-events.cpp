// The pending events' queue and its file: a header line, then an optional record of the open pass
// and one record per event, each with its lengths first, so that texts may hold any byte.
#include "rerazud-networking/pending-events.h"

#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "mxlog/mxlog.h"
#include "utils/file-writing.h"

namespace tro {

namespace {

// Keeps events in order until each is delivered, together with the pass that is currently open,
// and mirrors both in a file so that they outlast the process. Delivery copies front(), sends it
// and then calls pop() with its sequence, so an event stays queued while it is being sent. Every
// change after loading raises version_, and the save methods compare versions to decide whether to
// write. mutex_ guards the queue and writeMutex_ the file; where both are needed, writeMutex_ is
// taken first.
constexpr const char* kLogger = "PendingEvents";
constexpr const char* kHeader = "pending-events 1\n";
// Far beyond any vehicle text: a length past it is a damaged record, not a request to allocate.
constexpr std::size_t kMaxTextBytes = 64u * 1024u * 1024u;

// Reads "<word> <n>[ <m>]\n" at `at`; false when the line is not exactly that.
bool readCounts(const std::string& text, std::size_t& at, const char* word, std::size_t* counts, int howMany) {
  const std::size_t end = text.find('\n', at);
  if (end == std::string::npos) return false;
  const std::size_t wordLength = std::strlen(word);
  if (text.compare(at, wordLength, word) != 0) return false;
  const char* p = text.data() + at + wordLength;
  const char* const stop = text.data() + end;
  for (int i = 0; i < howMany; ++i) {
    if (p >= stop || *p != ' ') return false;
    ++p;
    const auto [next, error] = std::from_chars(p, stop, counts[i]);
    // The limit applies to each count, so the sum that load() forms from two of them cannot
    // overflow.
    if (error != std::errc() || next == p || counts[i] > kMaxTextBytes) return false;
    p = next;
  }
  if (p != stop) return false;
  // Moves on only after the whole line has matched, so a refused line leaves `at` at its start.
  at = end + 1;
  return true;
}

// Takes `length` bytes and the line feed after them; false when the file ends first.
bool readText(const std::string& text, std::size_t& at, std::size_t length, std::string& out) {
  if (text.size() - at < length + 1 || text[at + length] != '\n') return false;
  out.assign(text, at, length);
  at += length + 1;
  return true;
}

}  // namespace

// A capacity of 0 becomes 1, since push() takes the front of a full queue and an empty one has
// none.
PendingEvents::PendingEvents(std::string path, std::size_t capacity)
    : path_(std::move(path)), capacity_(capacity < 1 ? 1 : capacity) {}

std::size_t PendingEvents::load() {
  std::lock_guard<std::mutex> writing(writeMutex_);
  std::lock_guard<std::mutex> lock(mutex_);
  events_.clear();
  openPass_.clear();
  if (path_.empty()) return 0;
  std::ifstream in(path_, std::ios::binary);
  if (!in) return 0;
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::size_t headerLength = std::strlen(kHeader);
  // An empty or shortened file fails this comparison too and is treated as damaged from byte 0.
  bool whole = text.compare(0, headerLength, kHeader) == 0;
  std::size_t at = whole ? headerLength : 0;
  std::size_t counts[2] = {0, 0};
  if (whole && text.compare(at, 5, "open ") == 0) {
    std::string open;
    whole = readCounts(text, at, "open", counts, 1) && readText(text, at, counts[0], open);
    if (whole) openPass_ = std::move(open);
  }
  while (whole && at < text.size()) {
    Event event;
    // Name and value lie back to back and are read as one text: "event 4 3" takes 7 bytes, of
    // which the first 4 become the variable and the other 3 stay as the value.
    whole = readCounts(text, at, "event", counts, 2) && readText(text, at, counts[0] + counts[1], event.value);
    if (!whole) break;
    event.variable = event.value.substr(0, counts[0]);
    event.value.erase(0, counts[0]);
    // Sequences are not stored in the file but given anew in file order. loggedUuid is not stored
    // either, so a restored event has it empty.
    event.sequence = nextSequence_++;
    events_.push_back(std::move(event));
  }
  // The file may hold more than this capacity allows; the oldest events go first, as in push().
  while (events_.size() > capacity_) {
    events_.pop_front();
    ++lost_;
  }
  if (!whole) {
    MXLOG(mxlog::WARNING, kLogger, "%s is damaged after %zu events (byte %zu of %zu): the rest is dropped",
          path_.c_str(), events_.size(), at, text.size());
    write(textLocked());
  }
  savedVersion_ = version_;
  return events_.size();
}

// A full queue gives up its oldest event, which is returned so that the caller can report the
// loss.
std::optional<PendingEvents::Event> PendingEvents::push(Event event, const std::string& opens, bool closes) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::optional<Event> pushedOut;
  if (events_.size() >= capacity_) {
    pushedOut = std::move(events_.front());
    events_.pop_front();
    ++lost_;
  }
  event.sequence = nextSequence_++;
  events_.push_back(std::move(event));
  const std::string wasOpen = openPass_;
  // Closing comes before opening, so an event that does both leaves the new pass open.
  if (closes) openPass_.clear();
  if (!opens.empty()) openPass_ = opens;
  ++version_;
  // Moves only when the open pass really changed. If an opening event makes both versions 8 and an
  // exit then makes version_ 9, openPassVersion_ stays 8, and a file saved at 8 is enough for
  // saveOpenPass().
  if (openPass_ != wasOpen) openPassVersion_ = version_;
  return pushedOut;
}

std::optional<PendingEvents::Event> PendingEvents::front() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (events_.empty()) return std::nullopt;
  return events_.front();
}

void PendingEvents::pop(std::uint64_t sequence) {
  std::lock_guard<std::mutex> lock(mutex_);
  // push() may have dropped the event while it was being sent. With a capacity of 3 and events 5,
  // 6 and 7, a push leaves 6, 7 and 8; pop(5) must then not remove 6.
  if (events_.empty() || events_.front().sequence != sequence) return;
  events_.pop_front();
  ++version_;
}

std::string PendingEvents::openPass() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return openPass_;
}

void PendingEvents::clearOpenPass() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (openPass_.empty()) return;
  openPass_.clear();
  ++version_;
  openPassVersion_ = version_;
}

std::size_t PendingEvents::size() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return events_.size();
}

std::uint64_t PendingEvents::lost() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lost_;
}

// The text and its version are taken under one lock, and the disk is written without mutex_, so
// push() and pop() need not wait for it. A change made meanwhile leaves version_ ahead of
// savedVersion_, and a failed write leaves savedVersion_ as it was; either way the next save()
// writes again.
void PendingEvents::save() {
  if (path_.empty()) return;
  std::lock_guard<std::mutex> writing(writeMutex_);
  std::string data;
  std::uint64_t version = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (savedVersion_ == version_) return;
    data = textLocked();
    version = version_;
  }
  if (!write(data)) return;
  std::lock_guard<std::mutex> lock(mutex_);
  savedVersion_ = version;
}

void PendingEvents::saveOpenPass() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (savedVersion_ >= openPassVersion_) return;
  }
  save();
}

// Must match what load() reads: variable "axis" with value "abc" becomes "event 4 3", a line feed,
// "axisabc" and another line feed. Lengths count bytes.
std::string PendingEvents::textLocked() const {
  std::string data = kHeader;
  if (!openPass_.empty()) data += "open " + std::to_string(openPass_.size()) + "\n" + openPass_ + "\n";
  for (const Event& event : events_) {
    data += "event " + std::to_string(event.variable.size()) + " " + std::to_string(event.value.size()) + "\n";
    data += event.variable;
    data += event.value;
    data += '\n';
  }
  return data;
}

// Callers hold writeMutex_, which also guards writeFailing_. That flag limits a run of failures to
// one error message, followed by one notice when writing works again.
bool PendingEvents::write(const std::string& data) {
  if (path_.empty()) return true;
  const utils::WriteResult written = utils::replaceWholeFile(path_, data, true);
  if (!written.ok) {
    if (!writeFailing_)
      MXLOG(mxlog::ERROR, kLogger, "Cannot write %s: %s (the events wait in memory only)", path_.c_str(),
            written.error.c_str());
    writeFailing_ = true;
    return false;
  }
  if (writeFailing_) MXLOG(mxlog::INFO, kLogger, "%s written again", path_.c_str());
  writeFailing_ = false;
  return true;
}

}  // namespace tro
