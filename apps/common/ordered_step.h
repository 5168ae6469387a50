// What the programs share besides the public headers and the report room: a step of a run on
// a thread of its own (the analysis behind the reading, the rows behind the analysis).
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

// A step of a run on a thread of its own, taking the items handed to it in their order, so
// that the thread handing them over goes on meanwhile. At most one item waits to be taken:
// memory stays the same whatever the input's length. The first failure stops the step (the
// items after it are dropped) and is kept for wait(). Without a thread of its own (own_thread
// false, or none could be started) the thread handing an item over handles it at once.
template <class Item>
class ordered_step {
 public:
  explicit ordered_step(std::function<void(Item&, bool last)> handle, bool own_thread = true)
      : handle_(std::move(handle))
  {
    if (!own_thread) return;
    try {
      thread_ = std::thread([this] { run(); });
    } catch (const std::system_error&) {
    }
  }
  ~ordered_step() { wait(); }
  ordered_step(const ordered_step&) = delete;
  ordered_step& operator=(const ordered_step&) = delete;

  // Waits while an item is still waiting to be taken, then hands this one over.
  void push(Item item, bool last)
  {
    if (!thread_.joinable()) {
      take(item, last);
      return;
    }
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !waiting_; });
    next_ = std::move(item);
    waiting_ = true;
    last_ = last;
    changed_.notify_all();
  }
  // Whether an item has failed (the items after it are dropped).
  bool failed() const { return failed_; }

  // Waits until the items handed over are handled; the failure met, if any. A step whose last
  // item never came (the run ended early) stops after those it has.
  std::exception_ptr wait()
  {
    if (thread_.joinable()) {
      {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        changed_.notify_all();
      }
      thread_.join();
    }
    return failure_;
  }

 private:
  void run()
  {
    for (;;) {
      Item item;
      bool last = false;
      {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return waiting_ || stopping_; });
        if (!waiting_) return;
        item = std::move(next_);
        last = last_;
        waiting_ = false;
        changed_.notify_all();
      }
      take(item, last);
    }
  }

  void take(Item& item, bool last)
  {
    if (failure_) return;
    try {
      handle_(item, last);
    } catch (...) {
      failure_ = std::current_exception();
      failed_ = true;
    }
  }

  std::function<void(Item&, bool)> handle_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Item next_{};
  bool waiting_ = false;   // next_ holds an item not yet taken
  bool last_ = false;      // it is the last
  bool stopping_ = false;  // no item follows the one waiting
  std::exception_ptr failure_;
  std::atomic<bool> failed_{false};  // failure_ is set: for the feeding thread to look at
  std::thread thread_;
};
