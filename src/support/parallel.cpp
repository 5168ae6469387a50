// How many threads a run may use.
#include "support/parallel.h"

#include <system_error>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#endif

int usable_processors()
{
#if defined(__linux__)
  cpu_set_t mask;
  CPU_ZERO(&mask);
  if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
    const int count = CPU_COUNT(&mask);
    if (count > 0) return count;
  }
#endif
  // The standard library may report 0 when the count is unknown, hence the fallback to 1.
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? static_cast<int>(hardware) : 1;
}

int threads_for_request(int requested)
{
  const int usable = usable_processors();
  // With 8 usable processors a request for 4 gives 4, while 0 or 16 gives 8.
  return requested > 0 && requested < usable ? requested : usable;
}

void run_on_threads(int threads, const std::function<void(int)>& task)
{
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) {
    try {
      pool.emplace_back(task, t);
    } catch (const std::system_error&) {
      // Runs at once on the calling thread, so the remaining threads are started only after this
      // task ends.
      task(t);
    }
  }
  task(0);
  for (std::thread& th : pool) th.join();
}

worker_pool::worker_pool(int threads)
{
  for (int w = 1; w < threads; ++w) {
    try {
      threads_.emplace_back(&worker_pool::member, this, w);
    } catch (const std::system_error&) {
      break;  // the workers that could be had share the tasks
    }
  }
}

worker_pool::~worker_pool()
{
  {
    // The flag is set under the mutex so that a worker between testing its condition and going to
    // sleep cannot miss the wake-up.
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& th : threads_) th.join();
}

void worker_pool::take_tasks(int worker)
{
  for (;;) {
    int task = 0;
    {
      std::lock_guard lock(mutex_);
      // After a failure no further task is handed out, though tasks already running finish.
      if (next_task_ >= tasks_ || failure_) return;
      task = next_task_++;
    }
    try {
      (*work_)(task, worker);
    } catch (...) {
      std::lock_guard lock(mutex_);
      if (!failure_) failure_ = std::current_exception();
    }
  }
}

void worker_pool::member(int worker)
{
  long seen = 0;
  for (;;) {
    {
      std::unique_lock lock(mutex_);
      // Comparing round numbers lets a worker that was late to wait still notice a round already
      // begun, and keeps it from joining the same round twice.
      wake_.wait(lock, [&] { return stopping_ || round_ != seen; });
      if (stopping_) return;
      seen = round_;
    }
    take_tasks(worker);
    {
      std::lock_guard lock(mutex_);
      if (--busy_ == 0) done_.notify_all();
    }
  }
}

// Rounds must not overlap: the round's state is held in members, so a second call may begin only
// after the first has returned.
void worker_pool::run(int tasks, const std::function<void(int, int)>& work)
{
  if (tasks <= 0) return;
  if (threads_.empty() || tasks == 1) {
    for (int t = 0; t < tasks; ++t) work(t, 0);
    return;
  }
  {
    std::lock_guard lock(mutex_);
    work_ = &work;
    tasks_ = tasks;
    next_task_ = 0;
    // Every pool thread is counted, even one that finds no task left, so work_ stays valid until
    // the last of them has left take_tasks.
    busy_ = static_cast<int>(threads_.size());
    failure_ = nullptr;
    ++round_;
  }
  wake_.notify_all();
  take_tasks(0);
  std::exception_ptr failure;
  {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return busy_ == 0; });
    failure = failure_;
    work_ = nullptr;
  }
  if (failure) std::rethrow_exception(failure);
}
