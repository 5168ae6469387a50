// The sources of kadmire-live and the ring that carries their samples to the analysis.
//
// A source writes stereo frames (the two channels the ears hear, as floats with 1.0 full
// scale, at the source's rate) into a single-producer single-consumer ring; the analysis
// thread reads them. The ring is JACK's lock-free ring buffer (jack_ringbuffer_t): writing and
// reading neither lock nor allocate, so the JACK process callback may write into it. When the
// ring is full the JACK callback drops what does not fit and records the loss (where in the
// stream, how many frames) in a second ring; a stream source waits instead, which holds back
// the program writing into the pipe.
#pragma once

#include "apps/kadmire-live/options.h"

#include <jack/ringbuffer.h>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <algorithm>
#include <type_traits>


namespace live {

// A failure of the meter itself (a source it cannot open or read, a log it cannot write), with
// its message (exit status 1).
class failure : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A lock-free SPSC ring of trivially copyable items: one thread writes, one other reads.
class byte_ring {
 public:
  explicit byte_ring(std::size_t bytes);  // at least this many bytes fit
  ~byte_ring();
  byte_ring(const byte_ring&) = delete;
  byte_ring& operator=(const byte_ring&) = delete;
  std::size_t write_space() const;
  std::size_t read_space() const;
  std::size_t write(const void* data, std::size_t bytes);
  std::size_t read(void* data, std::size_t bytes);

 private:
  jack_ringbuffer_t* ring_;
};

template <typename T>
class spsc_ring {
  static_assert(std::is_trivially_copyable_v<T>);

 public:
  explicit spsc_ring(std::size_t items) : bytes_(items * sizeof(T) + 1) {}
  std::size_t write_space() const { return bytes_.write_space() / sizeof(T); }
  std::size_t read_space() const { return bytes_.read_space() / sizeof(T); }
  // Writes up to n items (as many as fit); returns how many.
  std::size_t write(const T* items, std::size_t n)
  {
    n = std::min(n, write_space());
    return bytes_.write(items, n * sizeof(T)) / sizeof(T);
  }
  std::size_t read(T* items, std::size_t n)
  {
    n = std::min(n, read_space());
    return bytes_.read(items, n * sizeof(T)) / sizeof(T);
  }

 private:
  byte_ring bytes_;
};

// One sample frame of the two channels the ears hear (1.0 full scale): double, so that a
// stream's 32-bit or double samples reach the conversion as the file reader gives them.
struct stereo_frame {
  double left = 0.0, right = 0.0;
};

// Frames the JACK callback could not write: `frames` of them lost just before the frame
// that has ring position `position` (frames written to the ring before the gap).
struct loss_event {
  std::int64_t position = 0;
  std::int64_t frames = 0;
  std::int64_t wall_clock_ns = 0;  // when the callback met it (system clock, since 1970)
};

// What the analysis needs to know about a source.
struct input_info {
  std::string name;      // "JACK", the file's name, or "standard input"
  std::string format;    // the sample encoding, as the log records it
  int rate_hz = 0;
  int channels = 0;      // channels of the stream (2 for JACK)
  std::array<int, 2> picked{0, 1};  // the stream's channels the ears hear (from 0)
  bool mono = false;     // both ears hear one channel
  bool standard_input = false;  // the stream is standard input
  bool ends = false;            // a stream, which ends (not a sound card's input)
};

// What a source and the analysis share: the rings and the source's state.
struct input_link {
  explicit input_link(std::size_t ring_frames) : samples(ring_frames), losses(4096) {}
  spsc_ring<stereo_frame> samples;
  spsc_ring<loss_event> losses;
  std::atomic<std::int64_t> lost_frames{0};  // every frame lost, located or not
  std::atomic<bool> ended{false};   // the stream has ended: nothing more will come
  // The stream ended before the frames its header states (a recorder stopped early: no
  // failure); frames_stated is set before ended_short, and both before ended.
  std::atomic<bool> ended_short{false};
  std::int64_t frames_stated = 0;
  std::atomic<bool> failed{false};  // the source failed; failure says why (set before)
  std::string failure;
  std::atomic<bool> server_stopped{false};  // the JACK server shut the client down
  std::atomic<bool> stop{false};    // asked to stop (by the analysis or the main thread)
};

class source {
 public:
  virtual ~source() = default;
  virtual const input_info& info() const = 0;
  // Starts delivering into link (which outlives the source's delivery: stop() ends it).
  virtual void start(input_link& link) = 0;
  virtual void stop() = 0;
  // Whether anything is connected to each input port (a JACK client's), asked from any thread
  // but the source's own; nothing for a source without ports, or once it cannot be asked.
  virtual std::optional<std::array<bool, 2>> inputs_connected() const { return std::nullopt; }
};

// A WAV stream or raw samples from a file or standard input (kadmire::recording_stream), read
// on a thread of its own. Throws failure when the stream cannot be opened, or is refused as
// the file reader refuses it.
std::unique_ptr<source> open_stream(const options& o);
// A JACK client with two input ports; throws failure when no server answers.
std::unique_ptr<source> open_jack(const options& o);

}  // namespace live
