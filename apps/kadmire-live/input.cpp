#include "apps/kadmire-live/input.h"

#include "kadmire/recording.h"

#include <jack/jack.h>
#include <jack/ringbuffer.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <new>
#include <optional>
#include <vector>

namespace live {

namespace {

[[noreturn]] void fail(const std::string& message) { throw failure(message); }

// The channels the ears hear: --channels, else a stereo stream's two, a mono stream's one twice.
void pick_channels(input_info& in, const options& o)
{
  // Indices count from 0 and messages from 1: channels 1,3 on a stereo stream give c = 2, which is
  // not below 2 and is refused.
  if (o.channels) {
    for (int c : *o.channels)
      if (c >= in.channels)
        fail("--channels " + std::to_string((*o.channels)[0] + 1) + "," + std::to_string((*o.channels)[1] + 1) +
             ": the stream has " + std::to_string(in.channels) + " channel" + (in.channels == 1 ? "" : "s"));
    in.picked = *o.channels;
  } else if (in.channels == 1) {
    in.picked = {0, 0};
  } else if (in.channels > 2) {
    fail("the stream has " + std::to_string(in.channels) +
         " channels: --channels L,R picks the two the left and right ear hear");
  }
  // Worked out last, so it also covers --channels naming one channel twice. A stereo stream
  // without the option passes both tests above and keeps the default channels 0 and 1.
  in.mono = in.picked[0] == in.picked[1];
}

// ---- a stream: WAV or raw, from a file or standard input --------------------------------------

class stream_source final : public source {
 public:
  explicit stream_source(const options& o)
  {
    from_stdin_ = o.input == "-";
    info_.name = from_stdin_ ? "standard input" : o.input;
    info_.standard_input = from_stdin_;
    info_.ends = true;
    if (!from_stdin_) {
      fd_.reset(::open(o.input.c_str(), O_RDONLY));
      if (fd_.get() < 0) fail("cannot open \"" + o.input + "\"");
    }
    std::optional<kadmire::raw_layout> raw;
    if (o.raw) {
      const kadmire::raw_encoding encodings[] = {kadmire::raw_encoding::pcm_16, kadmire::raw_encoding::pcm_24,
                                                 kadmire::raw_encoding::pcm_32, kadmire::raw_encoding::float_32};
      raw = kadmire::raw_layout{o.raw->rate_hz, o.raw->channels, encodings[static_cast<int>(o.raw->format)]};
    }
    try {
      stream_.emplace(fd(), from_stdin_ ? "" : o.input, raw);
    } catch (const kadmire::error& e) {
      std::string why = e.what();
      while (!why.empty() && why.back() == '\n') why.pop_back();
      if (!o.raw && e.kind() == kadmire::error_kind::unreadable_input) why += " (or give --raw RATE,CHANNELS,FORMAT)";
      fail(why);
    }
    const kadmire::recording_info& r = stream_->info();
    info_.format = r.format;
    info_.rate_hz = r.input_rate_hz;
    info_.channels = r.input_channels;
    pick_channels(info_, o);
  }

  // Destroying a std::thread that is still joinable ends the program, and run() uses the members,
  // so the thread is joined first.
  ~stream_source() override { stop(); }

  const input_info& info() const override { return info_; }

  void start(input_link& link) override
  {
    // Set before the thread starts, because run() reads it without any check or lock.
    link_ = &link;
    thread_ = std::thread([this] { run(); });
  }

  void stop() override
  {
    // link_ is null if start() was never called. It stays set after a stop, so the link must still
    // exist when a started stream is destroyed. A second call finds nothing to join.
    if (link_) link_->stop = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  int fd() const { return from_stdin_ ? 0 : fd_.get(); }

  // Reads pieces of the stream and passes them on; waits while the ring is full. The wait for
  // input is a poll of 100 ms at most, so that a request to stop is seen on a silent pipe too.
  void run()
  {
    constexpr std::size_t piece = 256;
    std::vector<double> decoded;
    std::vector<stereo_frame> frames(piece);
    const auto channels = static_cast<std::size_t>(info_.channels);
    const auto [l, r] = info_.picked;
    try {
      while (!link_->stop) {
        pollfd p{fd(), POLLIN, 0};
        const int ready = ::poll(&p, 1, 100);
        if (ready == 0) continue;
        const std::size_t got = stream_->read(decoded, piece);
        if (got == 0) break;
        for (std::size_t i = 0; i < got; ++i)
          frames[i] = {decoded[i * channels + static_cast<std::size_t>(l)], decoded[i * channels + static_cast<std::size_t>(r)]};
        std::size_t done = 0;
        while (done < got && !link_->stop) {
          done += link_->samples.write(frames.data() + done, got - done);
          if (done < got) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      }
    } catch (const kadmire::error& e) {
      std::string why = e.what();
      while (!why.empty() && why.back() == '\n') why.pop_back();
      link_->failure = why;
      link_->failed = true;
    }
    if (stream_->ended_short()) {
      link_->frames_stated = *stream_->frames_stated();
      link_->ended_short = true;
    }
    link_->ended = true;
  }

  input_info info_;
  bool from_stdin_ = false;
  // A file's descriptor, closed by scope (standard input is not this program's to close).
  struct fd_closer {
    int fd = -1;
    void reset(int f) { fd = f; }
    int get() const { return fd; }
    ~fd_closer()
    {
      if (fd >= 0) ::close(fd);
    }
  };
  fd_closer fd_;
  std::optional<kadmire::recording_stream> stream_;
  input_link* link_ = nullptr;
  std::thread thread_;
};

// ---- JACK -------------------------------------------------------------------------------------

class jack_source final : public source {
 public:
  explicit jack_source(const options& o) : connect_(o.connect)
  {
    // libjack's own lines (a server it cannot reach, a socket that closed) would only repeat,
    // less clearly, what the meter says itself.
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    jack_status_t status{};
    // JackNoStartServer makes the open fail instead of launching a server. JACK may alter a client
    // name already in use, so the full port names are later taken from jack_port_name().
    client_ = jack_client_open("kadmire-live", JackNoStartServer, &status);
    if (!client_) fail("no JACK server answers (is one running? jackd, or PipeWire's JACK layer)");
    ports_[0] = jack_port_register(client_, "left", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    ports_[1] = jack_port_register(client_, "right", JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (!ports_[0] || !ports_[1]) {
      // The destructor does not run when a constructor throws, so the client is closed by hand.
      jack_client_close(client_);
      fail("cannot register the JACK input ports");
    }
    info_.name = std::string("JACK (ports ") + jack_port_name(ports_[0]) + ", " + jack_port_name(ports_[1]) + ")";
    info_.format = "JACK, 32 bit float";
    info_.rate_hz = static_cast<int>(jack_get_sample_rate(client_));
    info_.channels = 2;
    // Callbacks have to be set before the client is activated. They receive this, so the object
    // must stay at one address.
    jack_set_process_callback(client_, &jack_source::process, this);
    jack_on_info_shutdown(client_, &jack_source::shutdown, this);
  }

  ~jack_source() override
  {
    stop();
    jack_client_close(client_);
  }

  const input_info& info() const override { return info_; }

  void start(input_link& link) override
  {
    link_.store(&link, std::memory_order_release);
    if (jack_activate(client_) != 0) fail("cannot activate the JACK client");
    active_ = true;
    if (connect_) {
      for (int k = 0; k < 2; ++k) {
        const std::string& from = (*connect_)[static_cast<std::size_t>(k)];
        const int e = jack_connect(client_, from.c_str(), jack_port_name(ports_[k]));
        if (e != 0 && e != EEXIST) {
          if (!jack_port_by_name(client_, from.c_str())) fail("--connect: there is no JACK port \"" + from + "\"");
          fail("cannot connect the JACK port \"" + from + "\" to " + jack_port_name(ports_[k]));
        }
      }
    }
  }

  void stop() override
  {
    // active_ is tested first because link_ is null before start(). After a server shutdown there
    // is nothing left to deactivate, and clearing active_ makes a second call do nothing.
    if (active_ && !link_.load()->server_stopped) jack_deactivate(client_);
    active_ = false;
  }

  // JACK's own count of each port's connections (never asked in the callback); nothing once
  // the server has shut the client down, whose ports are then gone.
  std::optional<std::array<bool, 2>> inputs_connected() const override
  {
    const input_link* link = link_.load(std::memory_order_acquire);
    if (!active_ || !link || link->server_stopped) return std::nullopt;
    return std::array<bool, 2>{jack_port_connected(ports_[0]) > 0, jack_port_connected(ports_[1]) > 0};
  }

 private:
  // The real-time callback: copies the two ports' samples into the ring, and counts what does
  // not fit. No allocation, lock, wait or output here.
  static int process(jack_nframes_t nframes, void* arg)
  {
    auto* self = static_cast<jack_source*>(arg);
    input_link* link = self->link_.load(std::memory_order_acquire);
    if (!link) return 0;
    const auto* left = static_cast<const float*>(jack_port_get_buffer(self->ports_[0], nframes));
    const auto* right = static_cast<const float*>(jack_port_get_buffer(self->ports_[1], nframes));
    std::size_t at = 0;
    while (at < nframes) {
      const std::size_t n = std::min<std::size_t>(nframes - at, self->interleaved_.size());
      for (std::size_t i = 0; i < n; ++i) self->interleaved_[i] = {left[at + i], right[at + i]};
      const std::size_t written = link->samples.write(self->interleaved_.data(), n);
      if (written < n) {
        const auto lost = static_cast<std::int64_t>(n - written);
        // The system clock is read without a lock or a system call (the vDSO's clock_gettime).
        const auto wall = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch());
        const loss_event e{self->written_ + static_cast<std::int64_t>(written), lost, static_cast<std::int64_t>(wall.count())};
        link->losses.write(&e, 1);  // when even this ring is full, the total below still counts
        link->lost_frames.fetch_add(lost, std::memory_order_relaxed);
      }
      self->written_ += static_cast<std::int64_t>(written);
      at += n;
    }
    return 0;
  }

  static void shutdown(jack_status_t, const char*, void* arg)
  {
    auto* self = static_cast<jack_source*>(arg);
    // Only raises a flag; stop() reads it to decide whether to deactivate.
    if (input_link* link = self->link_.load(std::memory_order_acquire)) link->server_stopped = true;
  }

  input_info info_;
  std::optional<std::array<std::string, 2>> connect_;
  jack_client_t* client_ = nullptr;
  std::array<jack_port_t*, 2> ports_{};
  std::atomic<input_link*> link_{nullptr};
  std::array<stereo_frame, 2048> interleaved_{};  // the callback's scratch, allocated here
  std::int64_t written_ = 0;                      // frames the callback has written (its own)
  std::atomic<bool> active_{false};  // read by inputs_connected from any thread
};

}  // namespace

// JACK's ring rounds its size up to a power of two and leaves one byte unused, hence the extra
// byte: 1000 asked for becomes 1024, of which 1023 can be filled.
byte_ring::byte_ring(std::size_t bytes) : ring_(jack_ringbuffer_create(bytes + 1))
{
  if (!ring_) throw std::bad_alloc();
  // Kept in memory, so that the callback never waits for a page.
  jack_ringbuffer_mlock(ring_);
}
byte_ring::~byte_ring() { jack_ringbuffer_free(ring_); }
std::size_t byte_ring::write_space() const { return jack_ringbuffer_write_space(ring_); }
std::size_t byte_ring::read_space() const { return jack_ringbuffer_read_space(ring_); }
// Copies as many bytes as fit and returns that count. spsc_ring first trims its request to whole
// items, so an item is not split.
std::size_t byte_ring::write(const void* data, std::size_t bytes)
{
  return jack_ringbuffer_write(ring_, static_cast<const char*>(data), bytes);
}
std::size_t byte_ring::read(void* data, std::size_t bytes) { return jack_ringbuffer_read(ring_, static_cast<char*>(data), bytes); }

std::unique_ptr<source> open_stream(const options& o) { return std::make_unique<stream_source>(o); }
std::unique_ptr<source> open_jack(const options& o) { return std::make_unique<jack_source>(o); }

}  // namespace live
