// Running the files of a batch on the processors: short files side by side, a long file with
// many threads inside it.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace batch {

// The threads one file gets: its share of the work still to start (its own length and those
// of every file not yet started) times the processors free now, rounded up: many short files
// get one processor each, a file that is most of what is left gets most of what is free, and
// three equal files on 15 free processors get 5 each. At least 1, at most free_processors.
int threads_for(double seconds, double remaining_seconds, int free_processors);

// Calls work(index, threads) once for every index 0 .. lengths.size() - 1, on up to
// `processors` threads at a time. Files start longest first (so that a long file does not
// start last and run alone); each waits for a free processor, takes threads_for(...) of the
// free ones, and gives them back when it ends. work must not throw.
void run_files(const std::vector<double>& lengths, int processors, const std::function<void(std::size_t, int)>& work);

// The processors this process may run on (its affinity mask), at least 1.
int usable_processors();
// --threads as the batch uses it: 0 is every usable processor, and so is a larger count.
int processors_to_use(int requested);

}  // namespace batch
