// How many threads a run may use.
#pragma once

// The number of processors this process may run on: the processors of its CPU affinity mask
// (which `taskset` sets), at least 1; the hardware's count where no mask can be read.
int usable_processors();

#include <functional>

// Runs task(0), task(1), ..., task(threads - 1), each on a thread of its own (task 0 on the
// calling thread), and returns when all have finished. A thread that cannot be started leaves
// its task to the calling thread, so every task runs exactly once.
void run_on_threads(int threads, const std::function<void(int)>& task);
