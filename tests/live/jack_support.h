// The JACK side of kadmire-live's integration tests: a JACK server of the test's own (dummy
// backend, no sound card) under a name of its own (JACK_DEFAULT_SERVER), so that tests running
// side by side do not meet, and a JACK client of the test that plays a known signal into the
// meter's ports.
#pragma once

#include "live_support.h"

#include <jack/jack.h>

#include <array>
#include <atomic>
#include <filesystem>

namespace live_test {

inline constexpr int server_rate = 48000;

// A JACK server with the dummy backend, under a name of this test's own.
class jack_server {
 public:
  explicit jack_server(const std::string& dir)
      : name_("kadmire_test_" + std::to_string(getpid())),
        process_({KADMIRE_JACKD, "-d", "dummy", "-r", std::to_string(server_rate), "-p", "1024"}, dir + "/jackd.out",
                 dir + "/jackd.err", {{"JACK_DEFAULT_SERVER", name_}, {"JACK_NO_AUDIO_RESERVATION", "1"}})
  {
    setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
  }
  // Stopped with SIGTERM, so that it leaves JACK's registry of servers (a killed server's
  // entry stays, and the registry holds eight); killed only when it will not stop.
  // The semaphores of the clients that were still open when the server stopped stay behind in
  // /dev/shm: removed too.
  ~jack_server()
  {
    stop();
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/dev/shm", ec)) {
      const std::string file = e.path().filename().string();
      if (file.rfind("jack_sem.", 0) == 0 && file.find("_" + name_ + "_") != std::string::npos)
        std::filesystem::remove(e.path(), ec);
    }
  }
  const std::string& name() const { return name_; }
  void stop()
  {
    process_.signal(SIGTERM);
    process_.wait(10);
  }
  int wait(double seconds) { return process_.wait(seconds); }

 private:
  std::string name_;
  child process_;
};

// The test's JACK client: two output ports that play `signal` (interleaved stereo at the
// server's rate) from the moment play() is called, silence before and after.
class player {
 public:
  explicit player(std::vector<int16_t> signal) : signal_(std::move(signal))
  {
    jack_set_error_function([](const char*) {});
    jack_set_info_function([](const char*) {});
    // The server takes a moment to come up.
    for (int attempt = 0; attempt < 100 && !client_; ++attempt) {
      client_ = jack_client_open("kadmire-test-player", JackNoStartServer, nullptr);
      if (!client_) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!client_) return;
    ports_[0] = jack_port_register(client_, "out_1", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    ports_[1] = jack_port_register(client_, "out_2", JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    jack_set_process_callback(client_, &player::process, this);
    jack_activate(client_);
  }
  ~player()
  {
    if (client_) jack_client_close(client_);
  }
  bool ready() const { return client_ != nullptr && ports_[0] && ports_[1]; }
  jack_nframes_t rate() const { return jack_get_sample_rate(client_); }

  // Connects the outputs to the meter's inputs once they exist (at most `seconds` of waiting).
  bool connect_to_meter(double seconds)
  {
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < until) {
      // The ports exist before the meter's client is active, and take connections only then.
      if (jack_port_by_name(client_, "kadmire-live:left") && jack_port_by_name(client_, "kadmire-live:right") &&
          jack_connect(client_, jack_port_name(ports_[0]), "kadmire-live:left") == 0 &&
          jack_connect(client_, jack_port_name(ports_[1]), "kadmire-live:right") == 0)
        return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  // Plays the signal from its start.
  void play()
  {
    at_ = 0;
    playing_ = true;
  }
  bool done() const { return at_.load() * 2 >= signal_.size(); }

 private:
  static int process(jack_nframes_t n, void* arg)
  {
    auto* self = static_cast<player*>(arg);
    auto* left = static_cast<float*>(jack_port_get_buffer(self->ports_[0], n));
    auto* right = static_cast<float*>(jack_port_get_buffer(self->ports_[1], n));
    std::size_t at = self->at_.load();
    for (jack_nframes_t i = 0; i < n; ++i) {
      const bool on = self->playing_ && 2 * at + 1 < self->signal_.size();
      left[i] = on ? static_cast<float>(self->signal_[2 * at]) / 32768.0f : 0.0f;
      right[i] = on ? static_cast<float>(self->signal_[2 * at + 1]) / 32768.0f : 0.0f;
      if (on) ++at;
    }
    self->at_ = at;
    return 0;
  }

  std::vector<int16_t> signal_;
  jack_client_t* client_ = nullptr;
  std::array<jack_port_t*, 2> ports_{};
  std::atomic<bool> playing_{false};
  std::atomic<std::size_t> at_{0};
};

}  // namespace live_test
