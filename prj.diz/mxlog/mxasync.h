// Blocking first-in first-out queue shared between threads: any number of producers `put`, takers
// wait for the front element, with or without a time limit. Time limits run on the monotonic clock,
// so a change of the wall clock neither shortens nor stretches a wait. Unbounded.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace mxasync {

template <class T>
class Queue {
 public:
  Queue() = default;
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Appends at the back and wakes one waiting taker.
  void put(T value) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      items_.push_back(std::move(value));
    }
    available_.notify_one();
  }
  // The same as put, under the name the task threads use.
  void push(const T& value) { put(value); }

  // Waits until an element is present and removes the front one.
  T take() {
    std::unique_lock<std::mutex> lock(mutex_);
    available_.wait(lock, [this] { return !items_.empty(); });
    return popFront();
  }

  // Waits at most `timeout` for an element; false when none came (`out` is then untouched).
  template <class Rep, class Period>
  bool take(T& out, std::chrono::duration<Rep, Period> timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock<std::mutex> lock(mutex_);
    if (!available_.wait_until(lock, deadline, [this] { return !items_.empty(); })) return false;
    out = popFront();
    return true;
  }

  // Waits at most `timeout` for an element and then takes every element queued, in order, into
  // `out` (emptied first); false when none came.
  template <class Rep, class Period>
  bool takeAll(std::deque<T>& out, std::chrono::duration<Rep, Period> timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    out.clear();
    std::unique_lock<std::mutex> lock(mutex_);
    if (!available_.wait_until(lock, deadline, [this] { return !items_.empty(); })) return false;
    out.swap(items_);
    return true;
  }

  bool empty() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return items_.empty();
  }

 private:
  T popFront() {
    T front = std::move(items_.front());
    items_.pop_front();
    return front;
  }

  mutable std::mutex mutex_;
  std::condition_variable available_;
  std::deque<T> items_;
};

}  // namespace mxasync
