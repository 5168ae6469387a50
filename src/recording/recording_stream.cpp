// A recording read as a stream from a file descriptor, through libsndfile's virtual I/O: a
// file is read where libsndfile asks (pread, the descriptor's own position untouched), a pipe
// in order, its first bytes kept so that the header can be checked as a file's is and so that
// libsndfile may go back over them while it reads the header.
#include "kadmire/recording.h"

#include "recording/decoded_reads.h"
#include "recording/header_check.h"
#include "recording/mpeg_check.h"
#include "recording/sndfile_opening.h"

#include <sndfile.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>

namespace kadmire {

namespace {

// The head of a pipe kept for the header: libsndfile reads a WAV header chunk by chunk and may
// go back within it; a header longer than this (a large chunk of text before the data) is
// checked as far as it is kept.
constexpr std::size_t head_bytes_kept = 1 << 20;

[[noreturn]] void fail(error_kind kind, const std::string& message) { throw error(kind, message + "\n"); }

struct sndfile_closer {
  void operator()(SNDFILE* f) const { sf_close(f); }
};


int raw_subformat(raw_encoding e)
{
  switch (e) {
    case raw_encoding::pcm_16: return SF_FORMAT_PCM_16;
    case raw_encoding::pcm_24: return SF_FORMAT_PCM_24;
    case raw_encoding::pcm_32: return SF_FORMAT_PCM_32;
    case raw_encoding::float_32: return SF_FORMAT_FLOAT;
  }
  return SF_FORMAT_PCM_16;
}

}  // namespace

struct recording_stream::impl {
  int fd = -1;
  std::string label;  // the source as messages name it
  recording_info info;
  std::unique_ptr<SNDFILE, sndfile_closer> file;

  // The bytes: a file (pread from base on, size known) or a pipe (read in order).
  bool seekable = false;
  std::int64_t base = 0, size = 0;
  std::int64_t position = 0;  // where libsndfile reads next, from the stream's start
  std::vector<char> head;     // a pipe's first bytes (from 0), while the header is read
  bool keeping_head = true;
  std::int64_t pipe_at = 0;   // bytes taken from the pipe
  int read_errno = 0;         // a failed read of the descriptor

  std::optional<mpeg_stream_walk> mpeg_walk;  // a pipe of MPEG audio: its frames, walked as they come
  std::optional<std::int64_t> stated;
  std::int64_t frames = 0;
  bool short_end = false;
  bool ended = false;

  // Up to n bytes of the pipe into out (fewer at its end); 0 at the end or on an error.
  std::size_t take(char* out, std::size_t n)
  {
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::read(fd, out + got, n - got);
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) {
        read_errno = errno;
        break;
      }
      if (r == 0) break;
      got += static_cast<std::size_t>(r);
    }
    if (keeping_head && head.size() < head_bytes_kept) {
      const std::size_t keep = std::min(got, head_bytes_kept - head.size());
      head.insert(head.end(), out, out + keep);
    }
    pipe_at += static_cast<std::int64_t>(got);
    if (mpeg_walk) mpeg_walk->feed(out, got);
    return got;
  }

  // Up to n bytes of a file at `at` (from the stream's start) into out (fewer at its end).
  std::size_t read_at(std::int64_t at, char* out, std::size_t n)
  {
    std::size_t got = 0;
    while (got < n) {
      const ssize_t r = ::pread(fd, out + got, n - got, static_cast<off_t>(base + at + static_cast<std::int64_t>(got)));
      if (r < 0 && errno == EINTR) continue;
      if (r < 0) read_errno = errno;
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    return got;
  }

  sf_count_t read(void* ptr, sf_count_t count)
  {
    auto* out = static_cast<char*>(ptr);
    if (count <= 0) return 0;
    const auto n = static_cast<std::size_t>(count);
    if (seekable) {
      const std::size_t got = read_at(position, out, n);
      position += static_cast<std::int64_t>(got);
      return static_cast<sf_count_t>(got);
    }
    std::size_t got = 0;
    // Bytes kept from before (libsndfile went back over the header), then the pipe.
    if (position < pipe_at) {
      if (position >= static_cast<std::int64_t>(head.size())) return 0;  // not kept: cannot happen once opened
      got = std::min(n, static_cast<std::size_t>(pipe_at - position));
      std::copy_n(head.data() + position, got, out);
    }
    got += take(out + got, n - got);
    position += static_cast<std::int64_t>(got);
    if (!keeping_head && position >= static_cast<std::int64_t>(head.size()) && !head.empty()) {
      head.clear();
      head.shrink_to_fit();
    }
    return static_cast<sf_count_t>(got);
  }

  sf_count_t seek(sf_count_t offset, int whence)
  {
    std::int64_t target = offset;
    if (whence == SEEK_CUR) target = position + offset;
    else if (whence == SEEK_END) {
      if (!seekable) return -1;
      target = size + offset;
    }
    if (target < 0) return -1;
    if (seekable) {
      position = target;
      return position;
    }
    // A pipe: back within the bytes kept, or forward by reading.
    if (target < pipe_at) {
      if (target >= static_cast<std::int64_t>(head.size())) return -1;
      position = target;
      return position;
    }
    position = pipe_at;
    char skipped[4096];
    while (position < target) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::int64_t>(target - position, sizeof skipped));
      const std::size_t got = take(skipped, want);
      position += static_cast<std::int64_t>(got);
      if (got < want) return -1;
    }
    return position;
  }

  sf_count_t length() const { return seekable ? size : std::numeric_limits<sf_count_t>::max(); }
};

recording_stream::recording_stream(int fd, std::string name, std::optional<raw_layout> raw) : impl_(std::make_unique<impl>())
{
  impl& s = *impl_;
  s.fd = fd;
  s.label = name.empty() ? "standard input" : "\"" + name + "\"";
  struct stat st{};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && at <= st.st_size) {
      s.seekable = true;
      s.base = at;
      s.size = st.st_size - at;
    }
  }

  SF_VIRTUAL_IO io{};
  io.get_filelen = [](void* u) { return static_cast<impl*>(u)->length(); };
  io.seek = [](sf_count_t offset, int whence, void* u) { return static_cast<impl*>(u)->seek(offset, whence); };
  io.read = [](void* p, sf_count_t n, void* u) { return static_cast<impl*>(u)->read(p, n); };
  io.write = [](const void*, sf_count_t, void*) -> sf_count_t { return 0; };
  io.tell = [](void* u) -> sf_count_t { return static_cast<impl*>(u)->position; };

  SF_INFO sf{};
  if (raw) {
    sf.samplerate = raw->rate_hz;
    sf.channels = raw->channels;
    sf.format = SF_FORMAT_RAW | SF_ENDIAN_LITTLE | raw_subformat(raw->encoding);
  }
  {
    std::lock_guard lock(sndfile_opening());
    s.file.reset(sf_open_virtual(&io, SFM_READ, &sf, &s));
    if (!s.file) {
      const std::string why = s.read_errno ? std::strerror(s.read_errno) : sf_strerror(nullptr);
      fail(error_kind::unreadable_input, "cannot read " + s.label + (raw ? " as raw samples: " : " as a WAV stream: ") + why);
    }
  }
  s.info.input_rate_hz = sf.samplerate;
  s.info.input_channels = sf.channels;
  s.info.format = (raw ? "raw, " : "") + sndfile_format_name(sf.format);
  if (sf.samplerate < lowest_rate_hz || sf.samplerate > highest_stream_rate_hz)
    fail(error_kind::unsupported_layout, "cannot read " + s.label + ": a sample rate of " + std::to_string(sf.samplerate) +
                                             " Hz is not taken (" + std::to_string(lowest_rate_hz) + " to " +
                                             std::to_string(highest_stream_rate_hz) + " Hz)");
  if (sf.channels < 1 || sf.channels > most_stream_channels)
    fail(error_kind::unsupported_layout, "cannot read " + s.label + ": " + std::to_string(sf.channels) +
                                             " channels are not taken (1 to " + std::to_string(most_stream_channels) + ")");
  if (!raw) {
    // The header as a file's is checked: from the file itself, or from the pipe's head.
    std::vector<char> whole;
    std::span<const char> head(s.head);
    if (s.seekable) {
      whole.resize(static_cast<std::size_t>(std::min<std::int64_t>(s.size, head_bytes_kept)));
      const ssize_t got = ::pread(fd, whole.data(), whole.size(), static_cast<off_t>(s.base));
      whole.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
      head = whole;
    }
    const header_facts facts =
        stream_header(head, s.seekable ? std::optional<std::uint64_t>(static_cast<std::uint64_t>(s.size)) : std::nullopt);
    if (!facts.fault.empty() && facts.cut_short)
      fail(error_kind::damaged_input, "cannot read " + s.label + ": " + facts.fault +
                                          readable_text(static_cast<std::int64_t>(facts.present_frames),
                                                   static_cast<std::int64_t>(*facts.stated_frames), sf.samplerate));
    if (!facts.fault.empty()) fail(error_kind::unsupported_layout, "cannot read " + s.label + ": " + facts.fault);
    // An MPEG file's count is an estimate unless a Xing or Info header states its frames; its
    // frames say whether it is damaged (the decoder goes on over frames it cannot decode).
    bool exact_count = true;
    if (s.seekable && (sf.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG) {
      const mpeg_facts mpeg = mpeg_stream_facts(static_cast<std::uint64_t>(s.size), [&s](std::uint64_t at, char* out, std::size_t n) {
        return s.read_at(static_cast<std::int64_t>(at), out, n);
      });
      if (const auto why = unread_by_estimate(mpeg, sf.frames))
        fail(error_kind::unsupported_layout, "cannot read " + s.label + ": " + *why);
      if (const auto d = damage_of(mpeg)) {
        const auto readable_frames = std::min<std::int64_t>(static_cast<std::int64_t>(d->readable_frames), std::max<sf_count_t>(sf.frames, 0));
        fail(error_kind::damaged_input, "cannot read " + s.label + ": " + d->why +
                                            readable_text(readable_frames, std::max<std::int64_t>(sf.frames, readable_frames), sf.samplerate));
      }
      exact_count = mpeg.stated_frames.has_value();
    }
    if (facts.stated_frames) s.stated = static_cast<std::int64_t>(*facts.stated_frames);
    else if (s.seekable && exact_count && sf.frames > 0 && sf.frames < SF_COUNT_MAX)
      s.stated = sf.frames;  // a compressed file's own count
    // An Ogg Vorbis file states its length on its last page, whatever garbage lies before it
    // (libsndfile's count can stop at the garbage), as recording_reader reads it.
    if (s.seekable && (sf.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_OGG && (sf.format & SF_FORMAT_SUBMASK) == SF_FORMAT_VORBIS) {
      std::vector<char> tail(static_cast<std::size_t>(std::min<std::int64_t>(s.size, ogg_last_page_bytes)));
      tail.resize(s.read_at(s.size - static_cast<std::int64_t>(tail.size()), tail.data(), tail.size()));
      if (const auto granule = ogg_last_granule_in(tail);
          granule && *granule > static_cast<std::uint64_t>(s.stated.value_or(0)) && *granule < static_cast<std::uint64_t>(SF_COUNT_MAX))
        s.stated = static_cast<std::int64_t>(*granule);
    }
    if (s.stated) s.info.input_frames = *s.stated;
  }
  // A pipe's MPEG frames are walked as they come, from the head kept while the header was read.
  if (!raw && !s.seekable && (sf.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_MPEG && s.pipe_at <= static_cast<std::int64_t>(s.head.size())) {
    s.mpeg_walk.emplace();
    s.mpeg_walk->feed(s.head.data(), static_cast<std::size_t>(s.pipe_at));
  }
  s.keeping_head = false;
  sf_command(s.file.get(), SFC_SET_NORM_DOUBLE, nullptr, SF_TRUE);
}

recording_stream::~recording_stream() = default;
recording_stream::recording_stream(recording_stream&&) noexcept = default;
recording_stream& recording_stream::operator=(recording_stream&&) noexcept = default;

const recording_info& recording_stream::info() const { return impl_->info; }

std::size_t recording_stream::read(std::vector<double>& out, std::size_t max_frames)
{
  impl& s = *impl_;
  out.resize(max_frames * static_cast<std::size_t>(s.info.input_channels));
  if (s.ended || max_frames == 0) {
    out.clear();
    return 0;
  }
  const decoded_read read = read_decoded(s.file.get(), out.data(), static_cast<sf_count_t>(max_frames), s.frames,
                                         s.info.input_channels);
  const sf_count_t got = read.frames;
  if (s.read_errno) fail(error_kind::unreadable_input, "reading " + s.label + " failed: " + std::strerror(s.read_errno));
  // Damage the walk has met: what comes from this read on may be the decoder's guess.
  if (s.mpeg_walk && s.mpeg_walk->damage()) {
    const std::int64_t came = s.frames + got;
    const std::int64_t readable = std::min(static_cast<std::int64_t>(s.mpeg_walk->damage()->readable_frames), came);
    fail(error_kind::damaged_input, "cannot read " + s.label + ": " + s.mpeg_walk->damage()->why +
                                        readable_text(readable, came, s.info.input_rate_hz));
  }
  // A decoder that meets damage (a compressed stream with garbage in it) stops there, as in
  // recording_reader and in its words.
  if (read.failed) {
    const std::int64_t before = s.frames + got;
    fail(error_kind::damaged_input, "cannot read " + s.label + ": " + decoder_damage_text(before, sf_strerror(s.file.get())) +
                                        readable_text(before, std::max(s.stated.value_or(0), before), s.info.input_rate_hz));
  }
  const auto n = static_cast<std::size_t>(got);
  out.resize(n * static_cast<std::size_t>(s.info.input_channels));
  s.frames += got;
  if (n == 0) {
    s.ended = true;
    if (s.stated && s.frames < *s.stated) {
      if (s.seekable)
        fail(error_kind::damaged_input, "cannot read " + s.label + ": it ends after " + std::to_string(s.frames) + " of the " +
                                            std::to_string(*s.stated) + " sample frames it states: it is damaged or cut short" +
                                            readable_text(s.frames, *s.stated, s.info.input_rate_hz));
      s.short_end = true;
    }
  }
  return n;
}

std::int64_t recording_stream::frames_read() const { return impl_->frames; }
std::optional<std::int64_t> recording_stream::frames_stated() const { return impl_->stated; }
bool recording_stream::ended_short() const { return impl_->short_end; }

}  // namespace kadmire
