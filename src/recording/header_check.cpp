// The header of a WAV (RIFF, RIFX) or AIFF (AIFF, AIFC) file, chunk by chunk: the sample width
// and the length of the data it states, against the bytes the file holds.
#include "recording/header_check.h"

#include <array>
#include <cstdio>
#include <cstdint>
#include <fstream>
#include <optional>
#include <span>
#include <vector>
#include <algorithm>

namespace kadmire {

namespace {

// Bytes of a file by position: the whole file (its size known), or the first bytes of a
// stream whose length is not known yet (a pipe), where the data cannot be held against the
// header and only the header's own fields are checked.
class chunk_reader {
 public:
  explicit chunk_reader(const std::string& path) : in_(path, std::ios::binary)
  {
    if (in_) {
      in_.seekg(0, std::ios::end);
      // tellg gives -1 on a failed stream, and the clamp turns that into a size of 0 instead of a
      // huge unsigned number.
      size_ = static_cast<std::uint64_t>(std::max<std::streamoff>(in_.tellg(), 0));
      in_.seekg(0);
    }
    // Taken after the seeks, so a path that opens but cannot be positioned counts as not good
    // either.
    good_ = static_cast<bool>(in_);
  }
  // Only a view of head is kept, so its bytes must outlive the reader. With whole_size the size
  // may exceed the bytes in hand; without it the walk ends where the head does.
  chunk_reader(std::span<const char> head, std::optional<std::uint64_t> whole_size)
      : head_(head), size_(whole_size ? *whole_size : head.size()), good_(true), whole_(whole_size.has_value())
  {
  }
  bool good() const { return good_; }
  // Bytes there are to walk: the file's, or the head's of a stream.
  std::uint64_t size() const { return size_; }
  // The size is the whole file's: the data can be held against the header.
  bool whole() const { return whole_; }
  bool read(std::uint64_t at, char* out, std::size_t n)
  {
    if (at + n > size_) return false;
    // No open file means the bytes come from the head. The second bound is needed because size_
    // may be that of the whole stream: with a 4096-byte head of a 1 MB stream, a read at 5000
    // passes the first test and must fail here.
    if (!in_.is_open()) {
      if (at + n > head_.size()) return false;
      std::copy_n(head_.data() + at, n, out);
      return true;
    }
    // An earlier read that ran short leaves the fail bit set, and seekg would then do nothing.
    in_.clear();
    in_.seekg(static_cast<std::streamoff>(at));
    return static_cast<bool>(in_.read(out, static_cast<std::streamsize>(n)));
  }

 private:
  std::ifstream in_;
  std::span<const char> head_;
  std::uint64_t size_ = 0;
  bool good_ = false;
  bool whole_ = true;
};

// Reads an unsigned number of up to 4 bytes, most significant byte first into v. The bytes 10 00
// (hex) give 16 as little-endian and 4096 as big-endian.
std::uint32_t number(const char* p, int bytes, bool big_endian)
{
  std::uint32_t v = 0;
  for (int i = 0; i < bytes; ++i) {
    // The cast comes before the widening: where char is signed, a byte of 0x80 or more would
    // otherwise fill the upper bits with ones.
    const auto b = static_cast<std::uint8_t>(p[big_endian ? i : bytes - 1 - i]);
    v = (v << 8) | b;
  }
  return v;
}

bool integer_width(std::uint32_t bits) { return bits == 8 || bits == 16 || bits == 24 || bits == 32; }
bool float_width(std::uint32_t bits) { return bits == 32 || bits == 64; }

std::string width_fault(std::uint32_t bits, bool floating)
{
  return "a sample width of " + std::to_string(bits) + " bits" + (floating ? " (floating point)" : "") +
         ": only 8, 16, 24 and 32 bit integer and 32 and 64 bit floating-point samples are read as they are stored";
}

std::string short_fault(std::uint64_t stated, std::uint64_t present)
{
  return "its header states " + std::to_string(stated) + " sample frames, the file holds " + std::to_string(present) +
         ": it is cut short";
}

bool open_size(std::uint32_t size) { return size == 0 || size == 0xffffffffu; }

std::string wav_fault(chunk_reader& f, bool big_endian, header_facts& facts)
{
  // The first chunk follows the 12 bytes of container id, size and form type, which header_of has
  // already read.
  std::uint64_t at = 12;
  std::optional<std::uint32_t> block_align;
  bool uncompressed = false;
  while (at + 8 <= f.size()) {
    std::array<char, 8> head{};
    if (!f.read(at, head.data(), head.size())) return "";
    const std::string id(head.data(), 4);
    const std::uint32_t size = number(head.data() + 4, 4, big_endian);
    if (id == "fmt ") {
      std::array<char, 26> fmt{};
      const std::size_t n = std::min<std::size_t>(size, fmt.size());
      // 16 bytes reach the end of the bits field, the least that is needed; the 26 of the buffer
      // reach just past the sub-format's tag at 24. A shorter chunk gives no verdict.
      if (n < 16 || !f.read(at + 8, fmt.data(), n)) return "";
      std::uint32_t tag = number(fmt.data(), 2, big_endian);
      const std::uint32_t bits = number(fmt.data() + 14, 2, big_endian);
      block_align = number(fmt.data() + 12, 2, big_endian);
      if (tag == 0xfffe && n >= 26) tag = number(fmt.data() + 24, 2, big_endian);  // the sub-format's tag
      if (tag == 1) {
        if (!integer_width(bits)) return width_fault(bits, false);
        uncompressed = true;
      } else if (tag == 3) {
        if (!float_width(bits)) return width_fault(bits, true);
        uncompressed = true;
      }
    } else if (id == "data") {
      // A data chunk met before a usable fmt chunk, or after one of another encoding, is not
      // judged, and stated_frames stays empty. The zero test also guards the divisions below.
      if (!uncompressed || !block_align || *block_align == 0 || open_size(size)) return "";
      // Set before the test for a whole file, so that the reader of a pipe still learns the length
      // to expect.
      facts.stated_frames = size / *block_align;
      if (!f.whole()) return "";
      const std::uint64_t present = f.size() - (at + 8);
      // Whole frames: a last byte or two short of the stated size loses no frame.
      if (size / *block_align > present / *block_align) {
        // With 4-byte frames, 4002 bytes stated and 4000 present are both 1000 frames and pass;
        // 4000 stated and 3000 present are 1000 against 750, a fault.
        facts.cut_short = true;
        facts.present_frames = present / *block_align;
        return short_fault(size / *block_align, present / *block_align);
      }
      return "";
    }
    // The sum is made in 64 bits, so a size near 4 GiB cannot wrap and send the walk backwards. A
    // chunk of 5 bytes moves it by 8 + 5 + 1 = 14.
    at += 8 + static_cast<std::uint64_t>(size) + (size & 1u);  // chunks are padded to even sizes
  }
  return "";
}

std::string aiff_fault(chunk_reader& f, bool aifc, header_facts& facts)
{
  std::uint64_t at = 12;
  std::optional<std::uint32_t> frames;
  std::uint32_t frame_bytes = 0;
  while (at + 8 <= f.size()) {
    std::array<char, 8> head{};
    if (!f.read(at, head.data(), head.size())) return "";
    const std::string id(head.data(), 4);
    const std::uint32_t size = number(head.data() + 4, 4, true);
    if (id == "COMM") {
      std::array<char, 22> comm{};
      const std::size_t n = std::min<std::size_t>(size, comm.size());
      // The plain AIFF fields take 18 bytes; AIFC adds the 4 of the compression type, which makes
      // the 22 of the buffer.
      if (n < 18 || !f.read(at + 8, comm.data(), n)) return "";
      const std::uint32_t channels = number(comm.data(), 2, true);
      const std::uint32_t bits = number(comm.data() + 6, 2, true);
      const std::string kind = aifc && n >= 22 ? std::string(comm.data() + 18, 4) : "NONE";
      if (kind == "NONE" || kind == "twos" || kind == "sowt" || kind == "raw ") {
        if (!integer_width(bits)) return width_fault(bits, false);
      } else if (kind == "fl32" || kind == "FL32" || kind == "fl64" || kind == "FL64") {
        if (!float_width(bits)) return width_fault(bits, true);
      } else {
        return "";  // compressed: its own frames
      }
      frames = number(comm.data() + 2, 4, true);
      // The width has passed its check, so the division by 8 is exact: 24-bit stereo gives 2 x 3 =
      // 6 bytes. Zero channels give 0, which the SSND branch turns away before dividing.
      frame_bytes = channels * (bits / 8);
    } else if (id == "SSND") {
      // The frame count and size come from COMM, so an SSND chunk that precedes it is passed
      // without a verdict.
      if (!frames || frame_bytes == 0 || *frames == 0) return "";
      facts.stated_frames = *frames;
      if (!f.whole()) return "";
      std::array<char, 4> offset{};
      facts.cut_short = true;  // unless the frames are there
      if (!f.read(at + 8, offset.data(), offset.size())) return short_fault(*frames, 0);
      // The samples start after the 8-byte chunk head, the 4-byte offset, the 4-byte block size
      // and as many bytes as the offset says.
      const std::uint64_t start = at + 16 + number(offset.data(), 4, true);
      // A start beyond the end of the file counts as no frames; the subtraction would wrap around
      // otherwise.
      const std::uint64_t present = f.size() > start ? (f.size() - start) / frame_bytes : 0;
      facts.present_frames = present;
      if (*frames > present) return short_fault(*frames, present);
      facts.cut_short = false;
      return "";
    }
    at += 8 + static_cast<std::uint64_t>(size) + (size & 1u);
  }
  return "";
}

// Picks the walk by the container's ids; RIFX is RIFF with big-endian numbers. The walks fill the
// other facts through the reference and return the fault. An unreadable or unknown file gives the
// default facts, the same as one without a fault.
header_facts header_of(chunk_reader& f)
{
  header_facts facts;
  std::array<char, 12> head{};
  if (!f.good() || !f.read(0, head.data(), head.size())) return facts;
  const std::string riff(head.data(), 4), form(head.data() + 8, 4);
  if ((riff == "RIFF" || riff == "RIFX") && form == "WAVE") facts.fault = wav_fault(f, riff == "RIFX", facts);
  else if (riff == "FORM" && (form == "AIFF" || form == "AIFC")) facts.fault = aiff_fault(f, form == "AIFC", facts);
  return facts;
}

}  // namespace

std::string header_fault(const std::string& path) { return file_header(path).fault; }

std::optional<std::uint64_t> ogg_last_granule(const std::string& path)
{
  chunk_reader f(path);
  if (!f.good()) return std::nullopt;
  // For a file of 100000 bytes the tail starts at 34693; a file no longer than one largest page is
  // read whole.
  const std::uint64_t from = f.size() > ogg_last_page_bytes ? f.size() - ogg_last_page_bytes : 0;
  std::vector<char> tail(static_cast<std::size_t>(f.size() - from));
  if (!f.read(from, tail.data(), tail.size())) return std::nullopt;
  return ogg_last_granule_in(tail);
}

std::optional<std::uint64_t> ogg_last_granule_in(std::span<const char> tail)
{
  constexpr std::size_t page_header_bytes = 27;
  if (tail.size() < page_header_bytes) return std::nullopt;
  // Goes backwards from the last place where a full 27-byte page header fits, so the first match
  // is the last page. The decrement inside the test lets position 0 be tried without the unsigned
  // index wrapping.
  for (std::size_t at = tail.size() - page_header_bytes + 1; at-- > 0;) {
    if (tail[at] != 'O' || tail[at + 1] != 'g' || tail[at + 2] != 'g' || tail[at + 3] != 'S' || tail[at + 4] != 0) continue;
    std::uint64_t granule = 0;
    // The granule is 8 bytes, least significant first, from byte 6 of the page, so it is put
    // together from byte 13 down.
    for (int i = 7; i >= 0; --i) granule = (granule << 8) | static_cast<std::uint8_t>(tail[at + 6 + static_cast<std::size_t>(i)]);
    if (granule == ~std::uint64_t{0}) continue;  // a page on which no packet ends
    return granule;
  }
  return std::nullopt;
}

header_facts file_header(const std::string& path)
{
  chunk_reader f(path);
  return header_of(f);
}

std::string readable_text(std::int64_t frames, std::int64_t stated, int rate_hz)
{
  char text[96];
  // The division is made in floating point and does not check the rate, so rate_hz must not be 0.
  std::snprintf(text, sizeof text, " (%.3f of %.3f s can be read)", static_cast<double>(frames) / rate_hz,
                static_cast<double>(stated) / rate_hz);
  return text;
}

std::string decoder_damage_text(std::int64_t frames, const std::string& why)
{
  return "the decoder reports damage after " + std::to_string(frames) + " sample frames (" + why + ")";
}

header_facts stream_header(std::span<const char> head, std::optional<std::uint64_t> whole_size)
{
  chunk_reader f(head, whole_size);
  return header_of(f);
}

}  // namespace kadmire
