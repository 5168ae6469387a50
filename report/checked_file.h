// Output files whose every write is checked: a stream buffer over a file descriptor that
// checks each write(2) and the close(2), and keeps the first failure. A std::ofstream can lose
// a failed write of its buffer (a full disk) without saying so; here the failure stays until
// the file is closed, and every write after it fails too, so a file that was not written whole
// is always known as such.
//
// For tests only: when the environment variable KADMIRE_TEST_WRITE_LIMIT holds a number of
// bytes, each file written this way takes at most that many bytes, and the write that would
// go beyond fails with ENOSPC, as on a disk that has become full. Nothing else reads it; it
// stands for a full disk where a test cannot make one.
#pragma once

#include <array>
#include <ostream>
#include <streambuf>
#include <string>

class checked_filebuf : public std::streambuf {
 public:
  checked_filebuf() = default;
  ~checked_filebuf() override;  // closes the file, ignoring failures (call close() to see them)
  checked_filebuf(const checked_filebuf&) = delete;
  checked_filebuf& operator=(const checked_filebuf&) = delete;

  // Creates (or truncates) the file for writing; false, with error() set, when it cannot.
  bool open(const std::string& path);
  // Writes to a descriptor already open (standard output), which close() leaves open. The
  // test hook's limit is for files opened by name only.
  void attach(int fd);
  bool is_open() const { return fd_ >= 0; }
  // Writes what is buffered and closes the file; true when every write and the close
  // succeeded since open().
  bool close();
  // The errno of the first failure (0 when none).
  int error() const { return error_; }
  // "No space left on device" and the like; empty when nothing failed.
  std::string error_text() const;
  // The bytes that have reached the file (not those still buffered).
  long long bytes_written() const { return written_; }

 protected:
  int_type overflow(int_type ch) override;
  std::streamsize xsputn(const char* s, std::streamsize n) override;
  int sync() override;

 private:
  bool write_all(const char* data, std::size_t size);
  bool drain();

  int fd_ = -1;
  bool owned_ = true;  // closed by close(); an attached descriptor is not
  int error_ = 0;
  long long written_ = 0;
  long long limit_ = -1;  // the test hook's limit, or -1
  std::array<char, 1 << 16> buffer_{};
};

// An output stream on a checked file.
class checked_ofstream : public std::ostream {
 public:
  checked_ofstream() : std::ostream(&buf_) {}
  explicit checked_ofstream(const std::string& path) : checked_ofstream() { open(path); }
  bool open(const std::string& path)
  {
    clear();
    const bool ok = buf_.open(path);
    if (!ok) setstate(std::ios::failbit);
    return ok;
  }
  void attach(int fd)
  {
    clear();
    buf_.attach(fd);
  }
  bool is_open() const { return buf_.is_open(); }
  // Flushes and closes; true when every byte written reached the file.
  bool close()
  {
    const bool ok = buf_.close();
    if (!ok) setstate(std::ios::badbit);
    return ok;
  }
  int error() const { return buf_.error(); }
  std::string error_text() const { return buf_.error_text(); }
  long long bytes_written() const { return buf_.bytes_written(); }

 private:
  checked_filebuf buf_;
};
