// Exact percentiles of a long series from a temporary file (report/ranked_values.h).
#include "report/ranked_values.h"

#include "kadmire/kadmire.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace records {

namespace {

constexpr int digit_bits = 16;
constexpr std::size_t digit_values = std::size_t{1} << digit_bits;
constexpr std::uint64_t sign_bit = std::uint64_t{1} << 63;
constexpr std::size_t read_keys = 8192;  // keys read at a time in a pass

// A key whose unsigned order is the order of the doubles: the sign bit set for positive values,
// every bit flipped for negative ones.
std::uint64_t order_key(double v)
{
  if (v == 0.0) v = 0.0;  // -0 and 0 are one value
  const auto bits = std::bit_cast<std::uint64_t>(v);
  return (bits & sign_bit) ? ~bits : bits | sign_bit;
}

double value_of(std::uint64_t key)
{
  return std::bit_cast<double>((key & sign_bit) ? key & ~sign_bit : ~key);
}

std::size_t digit(std::uint64_t key, int level)
{
  return static_cast<std::size_t>((key >> (64 - digit_bits * (level + 1))) & (digit_values - 1));
}

// The bucket of counts where the k-th smallest (from 0) lies; k becomes its place inside it.
std::size_t bucket_of(const std::vector<std::uint64_t>& counts, std::uint64_t& k)
{
  for (std::size_t b = 0; b < counts.size(); ++b) {
    if (k < counts[b]) return b;
    k -= counts[b];
  }
  throw std::logic_error("ranked_values: a rank beyond the values counted");
}

}  // namespace

int unnamed_temporary_file(std::filesystem::path& folder)
{
  if (folder.empty()) {
    std::error_code ec;
    folder = std::filesystem::temp_directory_path(ec);
    if (ec) folder = "/tmp";
  }
#ifdef O_TMPFILE
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string name = (folder / ".kadmire-values-XXXXXX").string();
  const int named = ::mkstemp(name.data());
  if (named >= 0) ::unlink(name.c_str());
  return named;
}

void write_working_file(int fd, const void* data, std::size_t size, std::uint64_t offset, const char* what)
{
  const char* at = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(fd, at, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      throw std::runtime_error(std::string("cannot write the temporary file of ") + what + ": " +
                               std::strerror(n < 0 ? errno : ENOSPC));
    at += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
}

void read_working_file(int fd, void* data, std::size_t size, std::uint64_t offset, const char* what)
{
  char* at = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = ::pread(fd, at, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      throw std::runtime_error(std::string("cannot read the temporary file of ") + what + ": " +
                               (n < 0 ? std::strerror(errno) : "it is shorter than written"));
    at += n;
    size -= static_cast<std::size_t>(n);
    offset += static_cast<std::uint64_t>(n);
  }
}

ranked_values::ranked_values(std::filesystem::path folder, std::size_t buffer_values)
    : folder_(std::move(folder)), buffer_limit_(buffer_values < 1 ? 1 : buffer_values), top_counts_(digit_values, 0)
{
  buffer_.reserve(buffer_limit_);
}

ranked_values::~ranked_values()
{
  if (fd_ >= 0) ::close(fd_);
}

void ranked_values::add(double v)
{
  const std::uint64_t key = order_key(v);
  ++top_counts_[digit(key, 0)];
  buffer_.push_back(key);
  ++count_;
  if (buffer_.size() >= buffer_limit_) flush();
}

void ranked_values::flush()
{
  if (fd_ < 0) {
    fd_ = unnamed_temporary_file(folder_);
    if (fd_ < 0)
      throw std::runtime_error("cannot make a temporary file for the percentiles in \"" + folder_.string() +
                               "\": " + std::strerror(errno));
  }
  write_working_file(fd_, buffer_.data(), buffer_.size() * sizeof(std::uint64_t), in_file_ * sizeof(std::uint64_t),
                     "the percentiles");
  in_file_ += buffer_.size();
  buffer_.clear();
}

template <typename F>
void ranked_values::for_each_value(F each) const
{
  std::vector<std::uint64_t> keys(read_keys);
  std::size_t done = 0;
  while (done < in_file_) {
    const std::size_t want = std::min(read_keys, in_file_ - done);
    read_working_file(fd_, keys.data(), want * sizeof(std::uint64_t), done * sizeof(std::uint64_t), "the percentiles");
    for (std::size_t i = 0; i < want; ++i) each(keys[i]);
    done += want;
  }
  for (const std::uint64_t key : buffer_) each(key);
}

double ranked_values::exceeded(int percent) const
{
  // The exceeded_rank-th largest is the (n - 1 - rank)-th smallest: k, counted from 0 among the
  // candidates, the values whose key begins with the bits of `key` found so far.
  const std::size_t rank = kadmire::exceeded_rank(count_, percent);
  std::uint64_t k = count_ - 1 - rank;
  const std::size_t top = bucket_of(top_counts_, k);
  std::uint64_t key = static_cast<std::uint64_t>(top) << (64 - digit_bits);
  std::uint64_t candidates = top_counts_[top];
  std::vector<std::uint64_t> counts;
  for (int level = 1; level < 64 / digit_bits; ++level) {
    const std::uint64_t mask = ~std::uint64_t{0} << (64 - digit_bits * level);
    if (candidates <= digit_values) {
      // Few enough to hold: the candidates themselves, and the k-th of them.
      std::vector<std::uint64_t> held;
      held.reserve(static_cast<std::size_t>(candidates));
      for_each_value([&](std::uint64_t v) {
        if ((v & mask) == key) held.push_back(v);
      });
      std::nth_element(held.begin(), held.begin() + static_cast<std::ptrdiff_t>(k), held.end());
      return value_of(held[static_cast<std::size_t>(k)]);
    }
    // The candidates counted by their next digit.
    counts.assign(digit_values, 0);
    for_each_value([&](std::uint64_t v) {
      if ((v & mask) == key) ++counts[digit(v, level)];
    });
    const std::size_t b = bucket_of(counts, k);
    key |= static_cast<std::uint64_t>(b) << (64 - digit_bits * (level + 1));
    candidates = counts[b];
  }
  // Every digit found: the key is the value's own.
  return value_of(key);
}

}  // namespace records
