// Checked output files (report/checked_file.h).
#include "report/checked_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

// The bytes each file may take under the test hook (KADMIRE_TEST_WRITE_LIMIT), or -1.
long long write_limit()
{
  // The environment is read once, on the first call; a change to the variable after that has no
  // effect in this process.
  static const long long limit = [] {
    const char* text = std::getenv("KADMIRE_TEST_WRITE_LIMIT");
    if (text == nullptr || *text == '\0') return -1LL;
    char* end = nullptr;
    const long long v = std::strtoll(text, &end, 10);
    // Anything left after the number, or a negative number, means no limit: "100" gives 100, while
    // "100k" and "-5" give -1. Zero is a limit, under which the first byte already fails.
    return *end == '\0' && v >= 0 ? v : -1LL;
  }();
  return limit;
}

}  // namespace

checked_filebuf::~checked_filebuf()
{
  if (fd_ >= 0 && owned_) ::close(fd_);
}

bool checked_filebuf::open(const std::string& path)
{
  // A file still open is finished first. Its result is dropped and error_ then starts afresh, so a
  // caller who needs that result calls close() before opening again.
  if (fd_ >= 0) close();
  error_ = 0;
  owned_ = true;
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    error_ = errno;
    return false;
  }
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  written_ = 0;
  limit_ = write_limit();
  return true;
}

void checked_filebuf::attach(int fd)
{
  if (fd_ >= 0) close();
  error_ = 0;
  fd_ = fd;
  owned_ = false;
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  written_ = 0;
  limit_ = -1;
}

bool checked_filebuf::write_all(const char* data, std::size_t size)
{
  if (error_ != 0) return false;
  if (fd_ < 0) {
    error_ = EBADF;
    return false;
  }
  while (size > 0) {
    // Under the test hook a write gets as far as the limit, and then fails as on a full disk.
    std::size_t take = size;
    if (limit_ >= 0) {
      take = static_cast<std::size_t>(std::min<long long>(limit_ - written_, static_cast<long long>(size)));
      // With a limit of 10 and 16 bytes to write, the first pass takes 10 and the second finds
      // nothing left, so the file keeps its first 10 bytes. Since take never exceeds what is left,
      // written_ cannot pass limit_.
      if (take == 0) {
        error_ = ENOSPC;
        return false;
      }
    }
    const ssize_t n = ::write(fd_, data, take);
    if (n < 0) {
      if (errno == EINTR) continue;
      error_ = errno;
      return false;
    }
    if (n == 0) {  // no progress: treat as a full device rather than loop
      error_ = ENOSPC;
      return false;
    }
    // write(2) may take fewer bytes than asked, so the loop goes on with the rest.
    data += n;
    size -= static_cast<std::size_t>(n);
    written_ += n;
  }
  return true;
}

bool checked_filebuf::drain()
{
  // The count must be taken before setp, which moves pptr back to the start. The bytes themselves
  // stay in buffer_ for write_all.
  const std::size_t pending = static_cast<std::size_t>(pptr() - pbase());
  setp(buffer_.data(), buffer_.data() + buffer_.size());
  return write_all(buffer_.data(), pending);
}

checked_filebuf::int_type checked_filebuf::overflow(int_type ch)
{
  if (!drain()) return traits_type::eof();
  // A call with eof asks only for the flush, and not_eof turns it into a value that does not read
  // as failure.
  if (traits_type::eq_int_type(ch, traits_type::eof())) return traits_type::not_eof(ch);
  *pptr() = traits_type::to_char_type(ch);
  pbump(1);
  return ch;
}

std::streamsize checked_filebuf::xsputn(const char* s, std::streamsize n)
{
  if (error_ != 0) return 0;
  const auto room = epptr() - pptr();
  if (n <= room) {
    std::memcpy(pptr(), s, static_cast<std::size_t>(n));
    pbump(static_cast<int>(n));
    return n;
  }
  // What is buffered goes out first, to keep the bytes in order. With 60000 bytes held, 10000 more
  // do not fit the 5536 left, so the buffer is drained and they start it anew; a block of 65536 or
  // more skips the buffer.
  if (!drain()) return 0;
  if (n < static_cast<std::streamsize>(buffer_.size())) {
    std::memcpy(pptr(), s, static_cast<std::size_t>(n));
    pbump(static_cast<int>(n));
    return n;
  }
  return write_all(s, static_cast<std::size_t>(n)) ? n : 0;
}

int checked_filebuf::sync() { return drain() ? 0 : -1; }

bool checked_filebuf::close()
{
  if (fd_ < 0) return error_ == 0;
  // The result can be ignored because write_all keeps the failure in error_. The descriptor is
  // closed even then, and an error from closing it is recorded only when none came before.
  drain();
  if (owned_ && ::close(fd_) != 0 && error_ == 0) error_ = errno;
  fd_ = -1;
  return error_ == 0;
}

std::string checked_filebuf::error_text() const { return error_ == 0 ? std::string() : std::strerror(error_); }
