// Running the files of a batch on the processors: short files side by side, a long file with
// many threads inside it.
#pragma once

#include <cstddef>
#include <functional>
#include <vector>

namespace batch {

// The threads one file gets, from its share of the work still to start: a file that is a
// 1/P part of that work or more deserves P x share processors, a small one a single
// processor. seconds: the file's length; remaining_seconds: its own and those of every file
// not yet started; processors: P. At least 1, at most P.
int threads_for(double seconds, double remaining_seconds, int processors);

// Calls work(index, threads) once for every index 0 .. lengths.size() - 1, on up to
// `processors` threads at a time. Files start longest first (so that a long file does not
// start last and run alone); each takes threads_for(...) of the free processors (at least
// one, fewer when fewer are free), and gives them back when it ends. work must not throw.
void run_files(const std::vector<double>& lengths, int processors, const std::function<void(std::size_t, int)>& work);

// The processors this process may run on (its affinity mask), at least 1.
int usable_processors();

}  // namespace batch
