// How many threads a run may use.
#pragma once

// The number of processors this process may run on: the processors of its CPU affinity mask
// (which `taskset` sets), at least 1; the hardware's count where no mask can be read.
int usable_processors();

// The threads a run asks for, as it gets them: 0 (or less) means every usable processor, and
// more than the usable processors get that many. Threads beyond the processors would add
// nothing but their memory, and a count in the thousands can exhaust the system's processes.
int threads_for_request(int requested);

#include <functional>

// Runs task(0), task(1), ..., task(threads - 1), each on a thread of its own (task 0 on the
// calling thread), and returns when all have finished. A thread that cannot be started leaves
// its task to the calling thread, so every task runs exactly once.
void run_on_threads(int threads, const std::function<void(int)>& task);

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Threads kept for the life of an object that runs many rounds of parallel work (a stream's
// blocks, chunk after chunk): run(tasks, work) calls work(task, worker) for task = 0..tasks-1,
// handing tasks out one at a time, on `size()` workers (worker 0 is the calling thread), and
// returns when all are done. The first exception a task throws is rethrown by run().
class worker_pool {
 public:
  explicit worker_pool(int threads);
  ~worker_pool();
  worker_pool(const worker_pool&) = delete;
  worker_pool& operator=(const worker_pool&) = delete;

  int size() const { return static_cast<int>(threads_.size()) + 1; }
  void run(int tasks, const std::function<void(int task, int worker)>& work);

 private:
  void member(int worker);
  void take_tasks(int worker);

  std::mutex mutex_;
  std::condition_variable wake_, done_;
  const std::function<void(int, int)>* work_ = nullptr;
  int tasks_ = 0;
  int next_task_ = 0;
  int busy_ = 0;             // workers still inside the current round
  long round_ = 0;
  bool stopping_ = false;
  std::exception_ptr failure_;
  std::vector<std::thread> threads_;
};
