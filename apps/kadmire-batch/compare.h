// kadmire-batch --compare DIR_A DIR_B --html OUT: the outputs of two runs side by side.
#pragma once

#include "apps/kadmire-batch/options.h"

namespace batch {

// Reads both runs' summaries, matches their files by name, writes OUT/index.html (the maxima,
// N5 and N10 of A, of B and A minus B, unmatched files listed as such) and a comparison page
// per pair; messages on standard error. Returns the exit status.
int compare_runs(const compare_request& request);

}  // namespace batch
