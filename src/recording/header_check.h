// What the header of a WAV or AIFF file states, read from the file itself: libsndfile makes
// the best of a header that does not fit its data (it reads a 7-bit WAV as 8-bit, and cuts the
// stated length to the data that is there without a word), so a lying header is only seen here.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace kadmire {

// Why the file's WAV or AIFF header cannot be trusted: a sample width that is not one of 8,
// 16, 24, 32 bits (integer) or 32, 64 bits (floating point), or data shorter than the header
// states (naming the sample frames stated and present). Empty when the header fits, and for
// files of other containers, compressed encodings, and sizes left open (0 or 0xFFFFFFFF, as a
// writer that streams leaves them).
std::string header_fault(const std::string& path);

struct header_facts {
  std::string fault;                          // as header_fault words it; empty when none
  bool cut_short = false;                     // the fault is data shorter than the header states
  std::optional<std::uint64_t> stated_frames;  // the sample frames the header states, unless left open
  std::uint64_t present_frames = 0;           // with cut_short: the whole frames the file holds
};

// The same facts of a file.
header_facts file_header(const std::string& path);

// The granule position of an Ogg file's last page: for Vorbis, the sample frames of the whole
// stream. libsndfile counts an Ogg file's frames by walking its pages, and garbage in the middle
// can cut that walk short; the last page still states the length. None when no page is found
// near the end.
std::optional<std::uint64_t> ogg_last_granule(const std::string& path);

// An Ogg page is at most 65307 bytes: the last one starts within that much of the end.
constexpr std::uint64_t ogg_last_page_bytes = 65307;

// The same from the file's last ogg_last_page_bytes bytes (all of it, if it is shorter).
std::optional<std::uint64_t> ogg_last_granule_in(std::span<const char> tail);

// The same of a stream's head (its first bytes, the header among them). With whole_size (the
// stream is a file of that many bytes) the data is held against the header as header_fault
// does; without (a pipe) only the header's own fields are checked, and the frames it states
// are for the reader to hold the stream's end against.
header_facts stream_header(std::span<const char> head, std::optional<std::uint64_t> whole_size);

// The end of a damaged recording's reason, as every reader words it: " (0.100 of 1.000 s can
// be read)", of the sample frames that can be read and those stated, at rate_hz.
std::string readable_text(std::int64_t frames, std::int64_t stated, int rate_hz);
// The reason of a decoder that reports damage (a compressed stream with garbage in it) after
// so many sample frames, with libsndfile's words for it.
std::string decoder_damage_text(std::int64_t frames, const std::string& why);

}  // namespace kadmire
