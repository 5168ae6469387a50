// What the frames of an MPEG audio file (layer I, II or III) say of it, read from the file
// itself, frame by frame. libsndfile's decoder makes what it can of a frame it cannot decode
// (silence, or noise from random side information) and goes on without a word to its caller,
// and it takes an estimate of the length when the stream states none: damage inside an MPEG
// stream is only seen here.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kadmire {

// Reads up to n bytes at the position into out; returns how many (fewer only at the end).
using byte_reader = std::function<std::size_t(std::uint64_t at, char* out, std::size_t n)>;

struct mpeg_facts {
  bool walked = false;             // the stream was found and walked (else nothing below is known)
  int rate_hz = 0;                 // the rate of its first frame
  int samples_per_frame = 0;       // at that rate: 384 (layer I), 1152, or 576 (layer III of MPEG-2 and 2.5)
  std::optional<std::uint64_t> stated_frames;  // the audio frames a Xing or Info header states
  std::uint64_t frames = 0;        // the audio frames found, damaged ones among them
  // Frames no encoder writes: layer III side information that cannot be decoded (more than
  // 288 pairs of big values, a window switch to block type 0, more bits than the frame and the
  // most the reservoir before it can hold).
  std::uint64_t undecodable = 0;
  std::uint64_t junk = 0;          // stretches of bytes between frames that are no frame
  std::uint64_t frames_before_damage = 0;  // the audio frames before the first of either
  bool cut_last = false;           // the file ends inside its last frame
};

// Walks the MPEG stream of a file of `size` bytes: after the ID3v2 tags at its start, from its
// first frame (one followed by another of the same stream) to the tags at its end (ID3v1,
// APEv2, Lyrics3, ID3v2). Not walked (nothing known) when no such frame is found or the stream
// is of free format (frames of no stated size).
mpeg_facts mpeg_stream_facts(std::uint64_t size, const byte_reader& read);
// The same of a file by its path.
mpeg_facts mpeg_file_facts(const std::string& path);

// Why the stream is damaged, with the sample frames (at its rate) that can be read before the
// damage: those of the whole frames before the frame that precedes the first damaged one (a
// layer III frame's sound overlaps the next one's, whatever the decoder's delay); for a last
// frame the file ends inside, those of every whole frame. None for a stream without damage (or
// not walked), and for a stream cut short that states its frames: the reader holds the frames
// decoded to those stated.
struct mpeg_damage {
  std::string why;
  std::uint64_t readable_frames = 0;
};
std::optional<mpeg_damage> damage_of(const mpeg_facts& facts);

// The same walk over a stream that comes in order (a pipe), as its bytes come: feed() each
// piece; damage() holds the first damage once its bytes have come (a frame that cannot be
// decoded, bytes that are no frame). A pipe that ends inside a frame is a recorder stopped,
// as a WAV pipe that ends early is: no damage. Only what lies before the first damage is
// needed (a pipe is refused there): the walk stops at it, and holds little more than a frame
// of the stream (up to a megabyte while it looks for the first).
class mpeg_stream_walk {
 public:
  void feed(const char* bytes, std::size_t n);
  const std::optional<mpeg_damage>& damage() const { return damage_; }

 private:
  void walk();
  std::vector<unsigned char> pending_;  // the bytes not walked yet
  std::uint64_t skip_ = 0;              // bytes still to drop (the rest of an ID3v2 tag)
  bool started_ = false, gave_up_ = false, info_checked_ = false;
  void damaged(const std::string& why, std::uint64_t frames_before);
  mpeg_facts facts_;
  int version_ = 0, layer_ = 0;  // of the first frame, with facts_.rate_hz: the stream's
  std::optional<mpeg_damage> damage_;
};

// Why the decoder would not read the whole stream when it states no length: libsndfile takes
// the decoder's estimate (the file's size over its first frame's) for the length and reads no
// further, which for a stream of varying bit rate without a Xing or Info header can be a small
// part of it. None when the stream states its frames, or the estimate (estimated_frames, at its
// rate) holds every frame found.
std::optional<std::string> unread_by_estimate(const mpeg_facts& facts, std::int64_t estimated_frames);

}  // namespace kadmire
