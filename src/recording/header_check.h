// What the header of a WAV or AIFF file states, read from the file itself: libsndfile makes
// the best of a header that does not fit its data (it reads a 7-bit WAV as 8-bit, and cuts the
// stated length to the data that is there without a word), so a lying header is only seen here.
#pragma once

#include <string>

namespace kadmire {

// Why the file's WAV or AIFF header cannot be trusted: a sample width that is not one of 8,
// 16, 24, 32 bits (integer) or 32, 64 bits (floating point), or data shorter than the header
// states (naming the sample frames stated and present). Empty when the header fits, and for
// files of other containers, compressed encodings, and sizes left open (0 or 0xFFFFFFFF, as a
// writer that streams leaves them).
std::string header_fault(const std::string& path);

}  // namespace kadmire
