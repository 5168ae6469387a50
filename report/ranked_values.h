// The values of one long series for its exact percentiles, in memory that does not grow with
// the series: the values go, 8 bytes each, to an unnamed temporary file (unlinked as it is
// made, so that nothing is left behind however the process ends), and a percentile is found by
// radix selection: a count of the values by the top 16 bits of their order key, kept as they
// come, then up to three passes over the file, each counting the next 16 bits of the values
// that share the key's bits found so far. The value found is one of the values added, bit for
// bit: the same as sorting them all and taking the rank (kadmire::exceeded_rank).
//
// Memory: the counts (512 kB), a buffer of the last values (64 kB by default), and while a
// percentile is found one pass's counts or the few candidates left (at most 512 kB each); a
// series shorter than the buffer needs no file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace records {

// An unnamed file for working data in folder (empty: the temporary folder, TMPDIR else /tmp),
// open for reading and writing: made with O_TMPFILE where the file system has it, else made
// with a name and unlinked at once, so that nothing is left behind however the process ends.
// -1 (errno set) when it cannot be made; `folder` becomes the folder used.
int unnamed_temporary_file(std::filesystem::path& folder);
// All of `size` bytes written at `offset` of the file fd, or read from there; a failure throws
// std::runtime_error "cannot write the temporary file of WHAT: REASON" (a full disk), or "read".
void write_working_file(int fd, const void* data, std::size_t size, std::uint64_t offset, const char* what);
void read_working_file(int fd, void* data, std::size_t size, std::uint64_t offset, const char* what);

class ranked_values {
 public:
  // folder: where the temporary file is made, once more values than buffer_values have come
  // (made there and unlinked at once; the folder of the outputs, whose file system holds them,
  // has room for it too); empty: the temporary folder (TMPDIR, else /tmp).
  explicit ranked_values(std::filesystem::path folder, std::size_t buffer_values = 8192);
  ~ranked_values();
  ranked_values(const ranked_values&) = delete;
  ranked_values& operator=(const ranked_values&) = delete;

  // Adds a finite value (-0 counts as 0). Throws std::runtime_error when the temporary file
  // cannot be made or written (a full disk), with the reason.
  void add(double v);
  std::size_t size() const { return count_; }
  // The value at most percent % of the values exceed (kadmire::exceeded_percentile's rule:
  // the exceeded_rank-th largest, counted from 0), exactly. At least one value; percent 0..100.
  double exceeded(int percent) const;

 private:
  void flush();
  // Calls each(value) for every value added, from the file and the buffer, in order.
  template <typename F>
  void for_each_value(F each) const;

  std::filesystem::path folder_;
  std::size_t buffer_limit_;
  std::vector<std::uint64_t> buffer_;  // order keys of the values not yet in the file
  std::vector<std::uint64_t> top_counts_;  // values by the top 16 bits of their key
  std::size_t count_ = 0;
  std::size_t in_file_ = 0;  // keys in the file
  int fd_ = -1;
};

}  // namespace records
