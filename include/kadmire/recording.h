// Ordinary recordings as the analysis hears them: any file that libsndfile reads (WAV of any
// PCM width or floating point, WAVE_FORMAT_EXTENSIBLE, FLAC, AIFF, Ogg/Vorbis), brought to
// the analysis's input format: two channels, 32000 Hz, 16-bit.
//
//   kadmire::recording_reader reader("speech_48k_mono.flac");
//   std::vector<std::int16_t> piece;
//   while (reader.read(piece, 32000) > 0) stream.add(piece);   // kadmire::loudness_stream
//
// The calibration keeps its meaning: the sound pressure level that full scale of the
// recording stands for. Full scale of any sample format is mapped to 16-bit full scale
// (a sample value v of an integer format of B bits stands for v / 2^(B-1); floating-point
// samples are taken as they are, with 1.0 full scale), so resampling and the change of word
// length do not move the level a given sample stands for.
//
// The file is read in pieces, resampled as a stream, and converted piece by piece: memory
// does not depend on the length of the recording, its rate or its channel count. Failures
// throw kadmire::error (bad_settings for a choice of channels the file does not have,
// unsupported_layout for a file refused below, damaged_input for a damaged one, not_found
// for a file that is not there,
// unreadable_input otherwise); nothing is
// printed. A library built without libsndfile and libsoxr refuses every file in the same way,
// saying so.
//
// Files that would be guessed at are refused: a rate below lowest_rate_hz; a WAV or AIFF
// header whose sample width is not 8, 16, 24 or 32 bits (integer) or 32 or 64 bits (floating
// point); samples that are not finite numbers (NaN, infinity) in a channel the ears hear (the
// message counts them). A damaged recording is refused as damaged_input, unless
// recording_options::accept_damaged: a WAV or AIFF header that states more sample frames than
// the file holds (the message names both counts), a file that ends before the frames it states
// (a compressed stream that cannot be decoded to its end; an MPEG file's count is held to only
// where a Xing or Info header states it, being an estimate otherwise), an MPEG stream with
// frames that cannot be decoded, bytes between frames that are no frame, or a last frame the
// file ends inside (its frames are walked at the opening, as the decoder goes on over each of
// these without a word); the message ends with the seconds that can be read of those stated,
// and accept_damaged reads no further. An MPEG stream of varying bit rate that states no length,
// which libsndfile would read only as far as its estimate from the first frame, is refused
// (unsupported_layout), saying how much of it would be read.
#pragma once

#include "kadmire/broadcast.h"
#include "kadmire/error.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace kadmire {

// The lowest sample rate read. Below it a recording holds no sound the analysis can hear
// (its band starts at 50 Hz), and resampling a few samples a second to 32000 Hz would only
// stretch them; a header's rate of 0 or 1 Hz is a damaged header.
inline constexpr int lowest_rate_hz = 1000;

// The rates and channel counts a stream (kadmire::recording_stream) is taken with: a rate
// beyond the highest is a damaged header or a wrong --raw, and each piece read holds every
// channel.
inline constexpr int highest_stream_rate_hz = 768000;
inline constexpr int most_stream_channels = 64;

struct recording_options {
  // The channels of the file (counted from 0) that the left and the right ear hear. Needed
  // for a file of more than two channels; without it a stereo file's left channel goes to the
  // left ear and its right channel to the right ear, and a mono file's one channel to both.
  std::optional<std::array<int, 2>> channels;
  // Measures the broadcast loudness of the source (kadmire/broadcast.h) as it is converted:
  // every channel at the source's own rate, before the channels are picked and resampled. A
  // file's reader takes the roles of the channels from the file's channel map where it has one
  // and the options give none. A source below lowest_broadcast_rate_hz, or a build without
  // libebur128, is converted without it (broadcast() is null).
  std::optional<broadcast_options> broadcast = std::nullopt;
  // A recording that holds fewer frames than its container states is refused as damaged
  // (damaged_input, saying how much can be read); with accept_damaged it is read as far as it
  // goes, and recording_reader::damage() says why it is damaged.
  bool accept_damaged = false;
};

struct recording_info {
  int input_rate_hz = 0;          // sample rate of the file
  int input_channels = 0;         // channels in the file
  std::int64_t input_frames = 0;  // sample frames at the input rate, as the file's header states
  std::string format;             // the container and the sample encoding, e.g. "FLAC, Signed 24 bit PCM"
  bool mono = false;              // both ears hear the same channel (a mono file, or one channel picked twice)
  std::array<int, 2> channels{0, 1};  // the channels of the file the ears hear
  bool resampled = false;         // the input rate is not 32000 Hz
};

// The conversion of one sample to 16 bits: value in units of full scale times 32768, rounded
// to the nearest integer (halves away from zero), then clipped to -32768 .. 32767. clipped
// is set when the rounded value lay outside that range (a NaN becomes 0 and counts as
// clipped too).
std::int16_t to_16_bit(double full_scale_units, bool& clipped);

// The file name extensions of the formats this build reads, lower case with the dot, sorted:
// every container format libsndfile lists (".flac", ".wav", ".mp3" when the library version
// decodes MPEG audio, ...) but header-less raw samples, with the other names those formats go
// by (".wave", ".aif", ".aifc", ".ogg", ".opus"). Empty in a build without libsndfile.
std::vector<std::string> recording_extensions();

// The name libsndfile gives a format code (its SF_INFO format: container and encoding), as
// "WAV (Microsoft), Signed 16 bit PCM"; "unknown format" when it names neither, and always in
// a build without libsndfile.
std::string sndfile_format_name(int format);

// The one conversion to the analysis's input, for every source of samples (a file, a stream,
// an array, a sound card): frames of any rate and channel count are pushed in, interleaved, as
// 16-bit or 32-bit integers (v stands for v / 2^15 or v / 2^31 of full scale) or as floating-point
// numbers (1.0 full scale); two channels of 16-bit samples at 32000 Hz come out.
//
//   kadmire::sample_converter convert(48000, 1);     // mono at 48 kHz: heard by both ears
//   std::vector<std::int16_t> out;
//   convert.add(std::span<const float>(piece), out); // appends stereo frames to out
//   ...
//   convert.finish(out);                             // the resampler's last frames
//
// The ears' channels follow recording_options (a mono source, or one channel picked twice, is
// converted and resampled once and heard by both ears; more than two channels need a choice).
// A source at another rate than 32000 Hz is resampled by libsoxr (very high quality) as one
// stream; in all it gives round(input frames x 32000 / input rate) frames, aligned with the input.
// Each sample is then brought to 16 bits by to_16_bit (halves away from zero), and the samples
// that clip are counted per ear.
//
// Samples of the ears' channels that are not finite numbers (NaN, infinity) stand for no sound
// pressure: from the first of them on, the converter gives no more frames and counts the rest
// it is given; refusal() then holds the refusal (unsupported_layout, counting them and naming
// the first frame), and finish() throws it. The name given names the source in that message
// (quoted; an empty name is standard input).
class sample_converter {
 public:
  // Throws bad_settings for a rate below lowest_rate_hz, no channels, or a choice of channels
  // the source does not have (or none for more than two channels).
  sample_converter(int rate_hz, int channels, recording_options options = {}, std::string name = "samples");
  ~sample_converter();
  sample_converter(sample_converter&&) noexcept;
  sample_converter& operator=(sample_converter&&) noexcept;

  // The source's rate and channels, the ears' channels, mono and resampled (format and
  // input_frames are the caller's to fill).
  const recording_info& info() const;

  // Converts whole frames (a multiple of the channel count; invalid_call otherwise) and
  // appends the stereo frames they give (left first) to out. Frames may come in pieces of any
  // size: the output is the same.
  void add(std::span<const std::int16_t> interleaved, std::vector<std::int16_t>& out);
  void add(std::span<const std::int32_t> interleaved, std::vector<std::int16_t>& out);
  void add(std::span<const float> interleaved, std::vector<std::int16_t>& out);
  void add(std::span<const double> interleaved, std::vector<std::int16_t>& out);
  // The end of the source: appends the resampler's last frames; throws the refusal, if any.
  void finish(std::vector<std::int16_t>& out);

  // The refusal of non-finite samples, once one has been given.
  const std::optional<error>& refusal() const;
  // Samples of each ear's signal (left, right) clipped so far.
  std::array<std::int64_t, 2> clipped() const;
  // Frames given so far (at the input rate).
  std::int64_t input_frames() const;
  // The broadcast loudness meter of the frames given so far (finished by finish()), with
  // recording_options::broadcast; null otherwise.
  broadcast_meter* broadcast();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

// A recording opened for reading, converted to the analysis's format on the way.
class recording_reader {
 public:
  explicit recording_reader(const std::string& path, recording_options options = {});
  // Samples held in memory, read as a recording of that layout is read (the same channels,
  // resampler and conversion): `channels` channels interleaved, in units of full scale (1.0 is
  // full scale, as a floating-point file holds them), at rate_hz. The samples must outlive the
  // reader. info().format says "samples in memory, 64-bit floating point".
  recording_reader(std::span<const double> interleaved, int channels, int rate_hz, recording_options options = {});
  ~recording_reader();
  recording_reader(recording_reader&&) noexcept;
  recording_reader& operator=(recording_reader&&) noexcept;

  const recording_info& info() const;

  // Reads up to max_frames stereo sample frames at 32000 Hz (interleaved, left first) into
  // out, replacing its contents; returns the number of frames, 0 once the recording has
  // ended. A resampled recording gives round(input frames x 32000 / input rate) frames in
  // all, aligned with the input (the resampler's delay is removed).
  std::size_t read(std::vector<std::int16_t>& out, std::size_t max_frames);

  // Samples of each ear's signal (left, right) clipped by the conversion to 16 bits so far.
  std::array<std::int64_t, 2> clipped() const;
  // Sample frames taken from the file so far (at the input rate).
  std::int64_t input_frames_read() const;
  // Why the recording is damaged, once that is known (at the opening for a header that states
  // more than the file holds, at the end for a stream that stops early), with accept_damaged;
  // e.g. "it ends after 4410 of the 44100 sample frames it states: it is damaged or cut short
  // (0.100 of 1.000 s can be read)". Empty otherwise.
  const std::optional<std::string>& damage() const;
  // The broadcast loudness meter of the frames taken so far (finished once the recording has
  // ended), with recording_options::broadcast; null otherwise.
  broadcast_meter* broadcast();

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

// How raw samples (a stream without a header) are laid out: little-endian, channels
// interleaved, of one encoding.
enum class raw_encoding { pcm_16, pcm_24, pcm_32, float_32 };
struct raw_layout {
  int rate_hz = 0;
  int channels = 0;
  raw_encoding encoding = raw_encoding::pcm_16;
};

// A recording read as a stream from a file descriptor: a WAV stream (or any container
// libsndfile reads from a pipe) or raw samples, from a pipe, a terminal or a file. The frames
// come as the source holds them (every channel, at its rate, in units of full scale), for a
// sample_converter to bring to the analysis's format; the descriptor is the caller's (not
// closed). read() waits for the frames it is asked for, as a read of a pipe does.
//
// What recording_reader refuses is refused here too (unsupported_layout): a rate below
// lowest_rate_hz or above highest_stream_rate_hz, more than most_stream_channels channels, a
// WAV or AIFF header of another sample width. A header that states more frames than a file
// holds is refused at once as damaged (damaged_input), and so is a file that ends before the
// frames it states and an MPEG file whose frames are damaged (walked at the opening, as
// recording_reader walks them; a pipe's as they come, refused when the damage comes); a pipe's
// length is not known before its end, so a pipe that ends early simply ends: ended_short()
// says so, with the frames stated and read, for the host to report (a recorder stopped early
// is no failure).
class recording_stream {
 public:
  // name is the source in messages: a file's name (quoted there), or empty for standard input.
  // Throws unreadable_input when the stream is no format libsndfile reads, unsupported_layout
  // for the refusals above.
  recording_stream(int fd, std::string name, std::optional<raw_layout> raw = std::nullopt);
  ~recording_stream();
  recording_stream(recording_stream&&) noexcept;
  recording_stream& operator=(recording_stream&&) noexcept;

  // input_rate_hz, input_channels, format ("raw, " first for raw samples) and input_frames
  // (the frames stated; 0 when the header leaves them open, and for raw samples).
  const recording_info& info() const;

  // Reads up to max_frames frames (every channel interleaved, 1.0 full scale) into out,
  // replacing its contents; returns the number of frames, 0 once the stream has ended.
  // Throws unreadable_input when reading the descriptor fails, damaged_input when the decoder
  // reports damage (saying after how many frames, as recording_reader does) and for a file that
  // ends before the frames it states.
  std::size_t read(std::vector<double>& out, std::size_t max_frames);

  std::int64_t frames_read() const;
  // The frames the header states, when it states them.
  std::optional<std::int64_t> frames_stated() const;
  // The stream has ended before the frames its header states (a pipe cut short).
  bool ended_short() const;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace kadmire
