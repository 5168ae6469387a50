// Decoded reads in pieces at fixed places of the stream.
//
// A decoder that meets damage (a compressed stream with garbage in it) fails the whole read in
// which it meets it, the frames it decoded before the damage included, so that how much could
// be read before the damage depended on the sizes of the reads: the file reader and the stream
// reader named different counts for one file. Every read is therefore cut into pieces that end
// at multiples of decode_piece_frames from the start of the stream; the piece that fails, and
// with it the count of frames before it, is then the same whatever reads a caller makes.
#pragma once

#include <sndfile.h>

#include <algorithm>
#include <cstdint>

namespace kadmire {

constexpr sf_count_t decode_piece_frames = 4096;

struct decoded_read {
  sf_count_t frames = 0;  // frames read, those of the pieces before a failed one
  bool failed = false;    // the decoder met damage in the piece after them
};

// Reads up to frames frames (channels interleaved) into out from a stream whose position (the
// frames read from it so far) is position.
inline decoded_read read_decoded(SNDFILE* file, double* out, sf_count_t frames, std::int64_t position, int channels)
{
  decoded_read r;
  while (r.frames < frames) {
    const sf_count_t to_boundary = decode_piece_frames - (position + r.frames) % decode_piece_frames;
    const sf_count_t want = std::min(frames - r.frames, to_boundary);
    const sf_count_t got = sf_readf_double(file, out + r.frames * channels, want);
    if (got < 0 || sf_error(file) != SF_ERR_NO_ERROR) {
      r.failed = true;
      break;
    }
    r.frames += got;
    if (got < want) break;  // the end of the stream
  }
  return r;
}

}  // namespace kadmire
