// How many threads a run may use.
#pragma once

// The number of processors this process may run on: the processors of its CPU affinity mask
// (which `taskset` sets), at least 1; the hardware's count where no mask can be read.
int usable_processors();
