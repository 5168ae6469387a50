// The frames of an MPEG audio stream, walked by their headers: each header states the frame's
// size, so a stream is a chain of frames from its first to its last, with tags before and
// after. A frame's layer III side information says how its sound is coded; values of it that
// no encoder writes make a frame the decoder cannot decode.
#include "recording/mpeg_check.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <fstream>
#include <string_view>
#include <vector>

namespace kadmire {

namespace {

// The fields of a frame header that stay the same through one stream, and the frame's size.
struct frame_header {
  int version = 0;  // 1 (MPEG-1), 2 (MPEG-2), 25 (MPEG-2.5)
  int layer = 0;    // 1, 2, 3
  int rate_hz = 0;
  bool crc = false;  // a 16-bit CRC follows the header
  bool mono = false;
  std::size_t bytes = 0;  // the whole frame, header included
  int samples = 0;        // sample frames it codes

  bool same_stream(const frame_header& o) const { return version == o.version && layer == o.layer && rate_hz == o.rate_hz; }
  // The bytes of layer III side information after the header (and its CRC).
  std::size_t side_info_bytes() const { return version == 1 ? (mono ? 17 : 32) : (mono ? 9 : 17); }
};

// The header at p (4 bytes), if it is one of a frame of stated size.
std::optional<frame_header> parse_header(const unsigned char* p)
{
  if (p[0] != 0xff || (p[1] & 0xe0) != 0xe0) return std::nullopt;
  const int version_bits = (p[1] >> 3) & 3, layer_bits = (p[1] >> 1) & 3;
  const int bitrate_index = p[2] >> 4, rate_index = (p[2] >> 2) & 3;
  if (version_bits == 1 || layer_bits == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3)
    return std::nullopt;
  frame_header h;
  h.version = version_bits == 3 ? 1 : version_bits == 2 ? 2 : 25;
  h.layer = 4 - layer_bits;
  h.crc = (p[1] & 1) == 0;
  h.mono = (p[3] >> 6) == 3;
  static constexpr std::array<int, 3> rates = {44100, 48000, 32000};
  h.rate_hz = rates[static_cast<std::size_t>(rate_index)] / (h.version == 1 ? 1 : h.version == 2 ? 2 : 4);
  // Bit rates in kbit/s by index (1 to 14): MPEG-1 layers I, II, III; MPEG-2 and 2.5 layer I,
  // layers II and III.
  static constexpr int kbps[5][14] = {
      {32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448},
      {32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384},
      {32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320},
      {32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256},
      {8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160}};
  const int table = h.version == 1 ? h.layer - 1 : (h.layer == 1 ? 3 : 4);
  const long bitrate = kbps[table][bitrate_index - 1] * 1000L;
  const long padding = (p[2] >> 1) & 1;
  if (h.layer == 1) {
    h.samples = 384;
    h.bytes = static_cast<std::size_t>((12 * bitrate / h.rate_hz + padding) * 4);
  } else {
    h.samples = h.layer == 3 && h.version != 1 ? 576 : 1152;
    h.bytes = static_cast<std::size_t>(h.samples / 8 * bitrate / h.rate_hz + padding);
  }
  return h;
}

// Bits of a byte string, most significant first.
class bit_reader {
 public:
  explicit bit_reader(const unsigned char* p) : p_(p) {}
  unsigned take(int n)
  {
    unsigned v = 0;
    for (int i = 0; i < n; ++i, ++at_) v = (v << 1) | ((p_[at_ / 8] >> (7 - at_ % 8)) & 1u);
    return v;
  }

 private:
  const unsigned char* p_;
  std::size_t at_ = 0;
};

// Whether a layer III frame's side information (after its header and CRC) is one a decoder can
// follow: no granule of more than 288 pairs of big values (a granule has 576 lines), no window
// switch to the normal block type, and no more bits of main data than this frame and the
// reservoir it points back into hold.
bool side_info_decodable(const frame_header& h, const unsigned char* side)
{
  bit_reader bits(side);
  const int channels = h.mono ? 1 : 2;
  const bool mpeg1 = h.version == 1;
  const unsigned main_data_begin = bits.take(mpeg1 ? 9 : 8);
  bits.take(mpeg1 ? (h.mono ? 5 : 3) : (h.mono ? 1 : 2));  // private bits
  if (mpeg1) bits.take(4 * channels);                       // scale factor selection
  unsigned long coded_bits = 0;
  for (int granule = 0; granule < (mpeg1 ? 2 : 1); ++granule)
    for (int ch = 0; ch < channels; ++ch) {
      coded_bits += bits.take(12);  // part2_3_length
      if (bits.take(9) > 288) return false;  // big_values
      bits.take(8);                 // global gain
      bits.take(mpeg1 ? 4 : 9);     // scale factor compression
      if (bits.take(1)) {           // window switching
        if (bits.take(2) == 0) return false;  // block type 0 is the normal block, never switched to
        bits.take(1 + 2 * 5 + 3 * 3);
      } else {
        bits.take(3 * 5 + 4 + 3);
      }
      bits.take(mpeg1 ? 3 : 2);
    }
  const std::size_t own = h.bytes - 4 - (h.crc ? 2 : 0) - h.side_info_bytes();
  return coded_bits <= 8ul * (main_data_begin + own);
}

// The bytes of the file through a window that moves forward as the walk does.
class byte_window {
 public:
  byte_window(std::uint64_t size, const byte_reader& read) : size_(size), read_(read) {}
  std::uint64_t size() const { return size_; }
  // The n bytes at `at`, or null when the file ends before them.
  const unsigned char* at(std::uint64_t at, std::size_t n)
  {
    if (at + n > size_) return nullptr;
    if (at < start_ || at + n > start_ + data_.size()) {
      data_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::size_t>(n, window_bytes), size_ - at)));
      const std::size_t got = read_(at, reinterpret_cast<char*>(data_.data()), data_.size());
      data_.resize(got);
      start_ = at;
      if (got < n) return nullptr;
    }
    return data_.data() + (at - start_);
  }

 private:
  static constexpr std::size_t window_bytes = 1 << 18;
  std::uint64_t size_;
  const byte_reader& read_;
  std::vector<unsigned char> data_;
  std::uint64_t start_ = 0;
};

bool starts_with(const unsigned char* p, std::string_view text) { return std::equal(text.begin(), text.end(), p); }

// The end of the stream: the tags that may follow the last frame (ID3v1 "TAG", APEv2, Lyrics3,
// an ID3v2 tag appended), or nothing but zeros (a writer's padding). The last byte found not
// to be zero is kept, so that a long stretch of zeros inside the stream is scanned once.
class stream_end {
 public:
  explicit stream_end(byte_window& f) : f_(f) {}
  bool at(std::uint64_t at)
  {
    const std::uint64_t left = f_.size() - at;
    if (const unsigned char* p = f_.at(at, static_cast<std::size_t>(std::min<std::uint64_t>(11, left))); p && left >= 3) {
      if (starts_with(p, "TAG") || starts_with(p, "ID3")) return true;
      if (left >= 8 && starts_with(p, "APETAGEX")) return true;
      if (left >= 11 && starts_with(p, "LYRICSBEGIN")) return true;
    }
    if (at < nonzero_) return false;
    for (nonzero_ = at; nonzero_ < f_.size(); ++nonzero_)
      if (const unsigned char* p = f_.at(nonzero_, 1); !p || *p != 0) return false;
    return true;
  }

 private:
  byte_window& f_;
  std::uint64_t nonzero_ = 0;  // a byte that is not zero, at or after every position asked before
};

// A frame of the stream at `at` whose next frame (or the end of the stream) follows it where
// its size says: the test by which the stream is found again after bytes that are no frame.
std::optional<frame_header> frame_with_successor(byte_window& f, std::uint64_t at, const frame_header* stream)
{
  const unsigned char* p = f.at(at, 4);
  if (!p) return std::nullopt;
  const auto h = parse_header(p);
  if (!h || (stream && !h->same_stream(*stream))) return std::nullopt;
  const std::uint64_t next = at + h->bytes;
  if (next == f.size()) return h;
  const unsigned char* q = f.at(next, 4);
  if (!q) return std::nullopt;
  const auto n = parse_header(q);
  if (n && n->same_stream(*h)) return h;
  return std::nullopt;
}

std::uint32_t big_endian(const unsigned char* p) { return (std::uint32_t{p[0]} << 24) | (p[1] << 16) | (p[2] << 8) | p[3]; }

}  // namespace

mpeg_facts mpeg_stream_facts(std::uint64_t size, const byte_reader& read)
{
  mpeg_facts facts;
  byte_window f(size, read);
  std::uint64_t at = 0;
  // ID3v2 tags: "ID3", version, flags, a size of 4 bytes of 7 bits, a footer of 10 bytes when flagged.
  while (const unsigned char* p = f.at(at, 10)) {
    if (!starts_with(p, "ID3")) break;
    const std::uint64_t tag = (std::uint64_t{p[6]} << 21) | (p[7] << 14) | (p[8] << 7) | p[9];
    at += 10 + tag + ((p[5] & 0x10) ? 10 : 0);
  }
  // The first frame: where one follows another (a decoder skips what lies before it).
  constexpr std::uint64_t search_bytes = 1 << 20;
  std::optional<frame_header> first;
  for (const std::uint64_t end = std::min(size, at + search_bytes); at < end; ++at)
    if ((first = frame_with_successor(f, at, nullptr))) break;
  if (!first) return facts;
  facts.walked = true;
  facts.rate_hz = first->rate_hz;
  facts.samples_per_frame = first->samples;
  // A Xing or Info header in the first frame, where layer III side information would be: the
  // frame holds no sound, and states the stream's frames when its flags say so.
  if (first->layer == 3) {
    const std::uint64_t tag_at = at + 4 + (first->crc ? 2 : 0) + first->side_info_bytes();
    if (const unsigned char* p = f.at(tag_at, 12); p && tag_at + 12 <= at + first->bytes &&
                                                    (starts_with(p, "Xing") || starts_with(p, "Info"))) {
      if (big_endian(p + 4) & 1u) facts.stated_frames = big_endian(p + 8);
      at += first->bytes;
    }
  }
  stream_end end(f);
  const auto damage = [&](std::uint64_t& count) {
    if (facts.undecodable + facts.junk == 0) facts.frames_before_damage = facts.frames;
    ++count;
  };
  while (at < size) {
    const unsigned char* p = f.at(at, 4);
    const auto h = p ? parse_header(p) : std::nullopt;
    if (h && h->same_stream(*first)) {
      if (at + h->bytes > size) {
        facts.cut_last = true;
        break;
      }
      if (h->layer == 3) {
        const unsigned char* side = f.at(at + 4 + (h->crc ? 2 : 0), h->side_info_bytes());
        if (!side || !side_info_decodable(*h, side)) damage(facts.undecodable);
      }
      ++facts.frames;
      at += h->bytes;
      continue;
    }
    if (end.at(at)) break;
    // Bytes that are no frame: damage, up to where the stream is found again.
    damage(facts.junk);
    ++at;
    while (at < size && !frame_with_successor(f, at, &*first) && !end.at(at)) ++at;
  }
  return facts;
}

mpeg_facts mpeg_file_facts(const std::string& path)
{
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  in.seekg(0, std::ios::end);
  const auto size = static_cast<std::uint64_t>(std::max<std::streamoff>(in.tellg(), 0));
  return mpeg_stream_facts(size, [&in](std::uint64_t at, char* out, std::size_t n) -> std::size_t {
    in.clear();
    in.seekg(static_cast<std::streamoff>(at));
    in.read(out, static_cast<std::streamsize>(n));
    return static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0));
  });
}

namespace {

std::string seconds_of(std::uint64_t sample_frames, int rate_hz)
{
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", static_cast<double>(sample_frames) / rate_hz);
  return text;
}

}  // namespace

std::optional<std::string> unread_by_estimate(const mpeg_facts& facts, std::int64_t estimated_frames)
{
  if (!facts.walked || facts.stated_frames) return std::nullopt;
  const auto spf = static_cast<std::uint64_t>(facts.samples_per_frame);
  // The decoder's delay and a last frame's padding make up less than a frame.
  const std::uint64_t held = facts.frames * spf;
  if (estimated_frames < 0 || held <= static_cast<std::uint64_t>(estimated_frames) + spf) return std::nullopt;
  return "its MPEG stream holds " + std::to_string(facts.frames) + " frames (" + seconds_of(held, facts.rate_hz) +
         ") and states no length, and the decoder would read " + seconds_of(static_cast<std::uint64_t>(estimated_frames), facts.rate_hz) +
         " of it (a stream of varying bit rate is read whole only with a Xing or Info header)";
}

std::optional<mpeg_damage> damage_of(const mpeg_facts& facts)
{
  if (!facts.walked) return std::nullopt;
  const auto spf = static_cast<std::uint64_t>(facts.samples_per_frame);
  const auto seconds = [&](std::uint64_t frames) { return seconds_of(frames * spf, facts.rate_hz); };
  if (facts.undecodable + facts.junk > 0) {
    std::string why;
    if (facts.undecodable > 0)
      why = std::to_string(facts.undecodable) + " of its " + std::to_string(facts.frames) + " MPEG frames cannot be decoded";
    if (facts.junk > 0)
      why += (why.empty() ? "its MPEG stream holds " : " and it holds ") + std::to_string(facts.junk) +
             (facts.junk == 1 ? " stretch" : " stretches") + " of bytes that are no frame";
    return mpeg_damage{why + ", the first at " + seconds(facts.frames_before_damage) + ": it is damaged",
                       facts.frames_before_damage > 0 ? (facts.frames_before_damage - 1) * spf : 0};
  }
  // A stream that states its frames is held to them by the count of the frames decoded, which
  // knows the decoder's delay.
  if (facts.cut_last && !facts.stated_frames)
    return mpeg_damage{"it ends inside its MPEG frame at " + seconds(facts.frames) + ": it is cut short",
                       facts.frames * spf};
  return std::nullopt;
}

void mpeg_stream_walk::feed(const char* bytes, std::size_t n)
{
  if (gave_up_ || damage_ || n == 0) return;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes);
  if (skip_ > 0) {
    const auto dropped = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, n));
    skip_ -= dropped;
    p += dropped;
    n -= dropped;
  }
  pending_.insert(pending_.end(), p, p + n);
  walk();
}

void mpeg_stream_walk::damaged(const std::string& why, std::uint64_t frames_before)
{
  const auto spf = static_cast<std::uint64_t>(facts_.samples_per_frame);
  damage_ = mpeg_damage{why + ": it is damaged", frames_before > 0 ? (frames_before - 1) * spf : 0};
}

void mpeg_stream_walk::walk()
{
  constexpr std::size_t search_bytes = 1 << 20;
  std::size_t at = 0;
  const auto here = [&](std::size_t n) -> const unsigned char* { return at + n <= pending_.size() ? pending_.data() + at : nullptr; };
  if (!started_) {
    // ID3v2 tags first, then the first frame that another of the stream follows.
    while (skip_ == 0) {
      const unsigned char* p = here(10);
      if (!p) return;
      if (!starts_with(p, "ID3")) break;
      const std::uint64_t tag = 10 + ((std::uint64_t{p[6]} << 21) | (p[7] << 14) | (p[8] << 7) | p[9]) + ((p[5] & 0x10) ? 10 : 0);
      const auto dropped = static_cast<std::size_t>(std::min<std::uint64_t>(tag, pending_.size()));
      pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(dropped));
      skip_ = tag - dropped;
    }
    if (skip_ > 0) return;
    for (; at + 4 <= pending_.size(); ++at) {
      const auto h = parse_header(pending_.data() + at);
      if (!h) continue;
      const std::size_t next = at + h->bytes;
      if (next + 4 > pending_.size()) break;  // wait for the next header
      if (const auto n = parse_header(pending_.data() + next); n && n->same_stream(*h)) {
        started_ = true;
        facts_.walked = true;
        facts_.rate_hz = h->rate_hz;
        facts_.samples_per_frame = h->samples;
        version_ = h->version;
        layer_ = h->layer;
        break;
      }
    }
    if (!started_) {
      if (pending_.size() > search_bytes) gave_up_ = true;
      else pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(at));
      return;
    }
  }
  const auto spf = static_cast<std::uint64_t>(facts_.samples_per_frame);
  for (;;) {
    const unsigned char* p = here(11);  // a header, or the longest tag name
    if (!p) break;
    const auto h = parse_header(p);
    if (!h || h->version != version_ || h->layer != layer_ || h->rate_hz != facts_.rate_hz) {
      // Tags end the stream; zeros may be a writer's padding, unless a frame follows them.
      if (starts_with(p, "TAG") || starts_with(p, "ID3") || starts_with(p, "APETAGEX") || starts_with(p, "LYRICSBEGIN")) {
        gave_up_ = true;
        break;
      }
      if (std::all_of(pending_.begin() + static_cast<std::ptrdiff_t>(at), pending_.end(), [](unsigned char c) { return c == 0; }))
        break;
      damaged("the bytes at " + seconds_of(facts_.frames * spf, facts_.rate_hz) + " are no MPEG frame", facts_.frames);
      break;
    }
    if (!here(h->bytes)) break;  // the rest of the frame is still to come
    // The first frame may be a Xing or Info frame, which holds no sound.
    if (!info_checked_) {
      info_checked_ = true;
      const std::size_t tag = 4 + (h->crc ? 2 : 0) + h->side_info_bytes();
      if (h->layer == 3 && tag + 12 <= h->bytes && (starts_with(p + tag, "Xing") || starts_with(p + tag, "Info"))) {
        at += h->bytes;
        continue;
      }
    }
    if (h->layer == 3 && !side_info_decodable(*h, p + 4 + (h->crc ? 2 : 0))) {
      damaged("its MPEG frame at " + seconds_of(facts_.frames * spf, facts_.rate_hz) + " cannot be decoded", facts_.frames);
      break;
    }
    ++facts_.frames;
    at += h->bytes;
  }
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(std::min(at, pending_.size())));
}

}  // namespace kadmire
