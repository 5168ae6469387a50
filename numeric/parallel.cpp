// How many threads a run may use.
#include "numeric/parallel.h"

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
  // Fails where the kernel's mask is wider than cpu_set_t; the hardware count below then serves.
  if (sched_getaffinity(0, sizeof mask, &mask) == 0) {
    const int count = CPU_COUNT(&mask);
    if (count > 0) return count;
  }
#endif
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? static_cast<int>(hardware) : 1;
}

void run_on_threads(int threads, const std::function<void(int)>& task)
{
  std::vector<std::thread> pool;
  for (int t = 1; t < threads; ++t) {
    try {
      pool.emplace_back(task, t);
    } catch (const std::system_error&) {
      // Runs here at once, so later tasks are started only after it returns.
      task(t);
    }
  }
  // Runs even when threads is 0 or negative; with 1, no thread is started.
  task(0);
  for (std::thread& th : pool) th.join();
}
