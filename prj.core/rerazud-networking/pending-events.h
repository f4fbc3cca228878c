// tro::PendingEvents: the pass events a core has not yet handed to the lane dispatcher, in the
// order they were reported, kept in a file so that they survive a restart of the program.
//
// - At most `capacity` events wait; one more pushes the oldest out, and that event is counted as
//   lost (lost()) and returned to the caller, which reports the loss. A capacity below 1 is taken
//   as 1.
// - The file holds the whole queue and the pass that is open (entered, not yet ended). Every change
//   writes a temporary file beside it, syncs it and renames it over the old one, so a crash leaves
//   either the old or the new queue. An empty path keeps the queue in memory only.
// - load() reads a file back: events are taken up to the first record that is truncated or does
//   not parse; what follows is dropped with a WARNING and the file is rewritten from what was
//   read. A missing file is an empty queue.
// - Write failures are logged at ERROR (at most once until a write works again); the queue in
//   memory goes on regardless.
//
// Threads: every call takes the object's lock; none waits on the network. Logger "PendingEvents".
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace tro {

class PendingEvents {
 public:
  struct Event {
    std::string variable;
    std::string value;
    std::uint64_t sequence = 0;  // given by the queue, in push order; not kept on file
  };

  PendingEvents(std::string path, std::size_t capacity);

  // Events read back (0 for a missing file); a file that cannot be read whole is cut as above.
  std::size_t load();

  // Queues an event; `opens` names the pass it opens, `closes` ends the open pass. The event
  // pushed out by the bound, if any, is returned.
  std::optional<Event> push(Event event, const std::string& opens = {}, bool closes = false);
  // The oldest event, if any.
  std::optional<Event> front() const;
  // Removes the event taken with front() once it has been handed over (or refused for good);
  // nothing when the bound pushed it out meanwhile.
  void pop(std::uint64_t sequence);

  // The pass entered and not ended, as the last events pushed tell ("" when none).
  std::string openPass() const;
  void clearOpenPass();

  std::size_t size() const;
  std::size_t capacity() const { return capacity_; }
  std::uint64_t lost() const;
  const std::string& path() const { return path_; }

 private:
  void saveLocked();

  const std::string path_;
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<Event> events_;
  std::uint64_t nextSequence_ = 1;
  std::string openPass_;
  std::uint64_t lost_ = 0;
  bool writeFailing_ = false;
};

}  // namespace tro
