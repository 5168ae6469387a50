/*
 * Shares files among worker threads through one mutex-guarded state: the next place in the order,
 * the seconds not yet started and the free processors. A worker takes a file and its threads in
 * one locked step, runs work unlocked, then returns the threads and wakes the waiters. The calling
 * thread is a worker too.
 */
#include "apps/common/batch_run/scheduler.h"

#include <sched.h>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <numeric>
#include <system_error>
#include <thread>

namespace batch {

int threads_for(double seconds, double remaining_seconds, int free_processors)
{
  if (free_processors <= 1 || !(remaining_seconds > 0)) return 1;
  const double share = std::clamp(seconds / remaining_seconds, 0.0, 1.0);
  // 10 s of 30 s left on 15 free processors gives 5; the 1e-9 keeps a product a hair above 5 from
  // becoming 6.
  return std::clamp(static_cast<int>(std::ceil(share * free_processors - 1e-9)), 1, free_processors);
}

void run_files(const std::vector<double>& lengths, int processors, const std::function<void(std::size_t, int)>& work)
{
  const std::size_t n = lengths.size();
  if (n == 0) return;
  processors = std::max(1, processors);
  std::vector<std::size_t> order(n);
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return lengths[a] > lengths[b]; });
  double remaining = 0;
  for (double s : lengths) remaining += std::max(0.0, s);

  std::mutex m;
  std::condition_variable freed;
  std::size_t next = 0;
  int free_processors = processors;

  const auto worker = [&] {
    for (;;) {
      std::size_t index = 0;
      int threads = 1;
      {
        std::unique_lock lock(m);
        // Wait for a processor before taking a file, so that the file taken sees the real
        // number of free processors.
        freed.wait(lock, [&] { return free_processors > 0 || next == n; });
        if (next == n) return;
        index = order[next++];
        const double len = std::max(0.0, lengths[index]);
        threads = threads_for(len, remaining, free_processors);
        // Only after threads_for, whose share counts this file's own length as still to start.
        remaining -= len;
        free_processors -= threads;
      }
      work(index, threads);
      {
        std::lock_guard lock(m);
        free_processors += threads;
      }
      freed.notify_all();
    }
  };
  const std::size_t workers = std::min<std::size_t>(n, static_cast<std::size_t>(processors));
  // Declared after the mutex and the counters, so that its threads are joined before what they use
  // is destroyed, also when work is still running elsewhere as the caller's worker() returns.
  std::vector<std::jthread> pool;
  for (std::size_t w = 1; w < workers; ++w) {
    try {
      pool.emplace_back(worker);
    } catch (const std::system_error&) {
      break;  // no more threads to be had: the workers there are share the files
    }
  }
  worker();
}

int processors_to_use(int requested)
{
  const int usable = usable_processors();
  return requested > 0 && requested < usable ? requested : usable;
}

int usable_processors()
{
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) return std::max(1, CPU_COUNT(&set));
  return std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace batch
