// tro::PendingEvents: the pass events a core has not yet handed to the lane dispatcher, in the
// order they were reported, kept in a file so that they survive a restart of the program.
//
// - At most `capacity` events wait; one more pushes the oldest out, and that event is counted as
//   lost (lost()) and returned to the caller, which reports the loss. A capacity below 1 is taken
//   as 1.
// - The file holds the whole queue and the pass that is open (entered, not yet ended). Changes are
//   made in memory; save() writes the state as it is then to a temporary file beside it, syncs it
//   and renames it over the old one, so a crash leaves either an older or the newer queue. The
//   owner saves after its changes from a thread that may wait on the disk (the producers must not).
//   An empty path keeps the queue in memory only.
// - load() reads a file back: events are taken up to the first record that is truncated or does
//   not parse; what follows is dropped with a WARNING and the file is rewritten from what was
//   read. A missing file is an empty queue.
// - saveOpenPass() writes only what the lane's view of the open pass needs: an event that opens or
//   closes a pass is on file before the dispatcher hears of it, so a core killed right after the
//   set reports that pass aborted at its next start exactly when the lane has it open.
// - Write failures are logged at ERROR (at most once until a write works again); the queue in
//   memory goes on regardless.
//
// Threads: every call takes the object's lock, held for memory work only; save() writes outside it
// (one save at a time) and load() reads and writes under it. Logger "PendingEvents".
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
    // The pass the vehicle log must have before the event goes out ("" for none); not kept on
    // file: an event read back from an earlier run was logged by that run or never will be.
    std::string loggedUuid;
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

  // Writes the queue to the file unless the file has it already; no-op for an empty path.
  void save();
  // Writes it only when the pass the file records as open is not the one in memory (an event
  // that opened or closed a pass since the last write); no-op otherwise.
  void saveOpenPass();

  std::size_t size() const;
  std::size_t capacity() const { return capacity_; }
  std::uint64_t lost() const;
  const std::string& path() const { return path_; }

 private:
  // The file's text for the state now; the caller holds the lock.
  std::string textLocked() const;
  bool write(const std::string& data);

  const std::string path_;
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::deque<Event> events_;
  std::uint64_t nextSequence_ = 1;
  std::string openPass_;
  std::uint64_t lost_ = 0;
  std::uint64_t version_ = 0;          // changes since start
  std::uint64_t savedVersion_ = 0;     // the version the file has
  std::uint64_t openPassVersion_ = 0;  // the version that last changed the open pass
  std::mutex writeMutex_;              // one save at a time; taken before the lock, never inside it
  bool writeFailing_ = false;          // under writeMutex_
};

}  // namespace tro
