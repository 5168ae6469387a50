// libsndfile says why a file cannot be opened only through one error code for the whole
// process, which the next opening on any thread overwrites: an opening and the reading of its
// code go together, one thread at a time, under this lock (recording_reader and
// recording_stream alike), or a file opened beside others could be refused with another
// file's reason (or with "No Error.").
#pragma once

#include <mutex>

namespace kadmire {

inline std::mutex& sndfile_opening()
{
  static std::mutex opening;
  return opening;
}

}  // namespace kadmire
