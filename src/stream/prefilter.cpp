// The prefilter of the library: coefficient files and the filter as a stream.
#include "kadmire/kadmire.h"

#include "prefilter/fir.h"
#include "support/messages.h"
#include "support/parallel.h"
#include "wav/wav.h"

#include <cstdlib>

namespace kadmire {

namespace {

constexpr auto misuse = error_kind::invalid_call;

}  // namespace

// ---- prefilter --------------------------------------------------------------------------------

fir_filter read_fir_filter(const std::string& path)
{
  // An empty path is what locate_coefficient_file gives for a name it cannot find.
  if (path.empty())
    fir_quit(error_kind::not_found, "Can't open FILTER file:", "(no path: the coefficient file was not found)");
  file_handle in(std::fopen(path.c_str(), "r"));
  if (!in) fir_quit(missing_or_unreadable(path), "Can't open FILTER file:", path);
  std::vector<float> c;
  const int n = read_fir_coeffs(in.get(), c, fir_gain);
  // A negative count has to stop here as well: the cast below would turn it into a huge size.
  if (n < 1)
    fir_quit(error_kind::unreadable_input, "filter file incorrect size:", "0 but needs at least 1 coefficient");
  c.resize(static_cast<std::size_t>(n));
  // The title is the first line, as the reader keeps it.
  std::rewind(in.get());
  std::string title;
  // At most 79 characters are kept, so a longer first line is cut. An empty file or a blank first
  // line gives an empty title.
  for (int ch = std::getc(in.get()); ch != EOF && ch != '\n' && title.size() < 79; ch = std::getc(in.get()))
    title += static_cast<char>(ch);
  if (!title.empty() && title.back() == '\r') title.pop_back();
  return fir_filter{title, std::move(c)};
}

// The leading :: picks the global function; without it the call would find this one and recurse
// without end.
std::string locate_coefficient_file(const std::string& name) { return ::locate_coefficient_file(name); }

std::vector<std::string> data_folders() { return ::coefficient_folders(); }

// Gives no filter for "none", otherwise the filter read from the file found; an empty or unknown
// name throws. "none" is tested before any search, so a file of that name needs a path such as
// ./none.
std::optional<fir_filter> prefilter_by_name(const std::string& name)
{
  if (name == "none") return std::nullopt;
  if (name.empty()) throw error(error_kind::bad_settings, "no coefficient file named: give df.32k, ff.32k, none or a path\n");
  const std::string path = ::locate_coefficient_file(name);
  if (path.empty()) {
    std::string message = "cannot find the coefficient file \"" + name + "\": ";
    if (name.find('/') != std::string::npos) {
      message += "no such file";
    } else {
      const std::vector<std::string> folders = ::coefficient_folders();
      message += "looked in the current folder";
      // The last folder is joined with "and", the others with commas: two folders read "the
      // current folder, A and B", one reads "the current folder and A".
      for (std::size_t i = 0; i < folders.size(); ++i) message += (i + 1 == folders.size() ? " and " : ", ") + folders[i];
      if (std::getenv("KADMIRE_DATA_DIR") && *std::getenv("KADMIRE_DATA_DIR")) message += " (KADMIRE_DATA_DIR)";
    }
    throw error(error_kind::not_found, message + "\n");
  }
  return read_fir_filter(path);
}

struct fir_stream::impl {
  fir_engine engine;
  clip_count clipped;
  bool finished = false;
  impl(const std::vector<float>& c, int threads) : engine(c, threads) {}
};

fir_stream::fir_stream(fir_filter filter, int threads)
    : impl_(std::make_unique<impl>(filter.coefficients, threads_for_request(threads)))
{
}

// Destructor and moves are defaulted here, where impl is complete, as its owning pointer needs.
fir_stream::~fir_stream() = default;
fir_stream::fir_stream(fir_stream&&) noexcept = default;
fir_stream& fir_stream::operator=(fir_stream&&) noexcept = default;

void fir_stream::add(std::span<const std::int16_t> samples, std::vector<std::int16_t>& out)
{
  if (impl_->finished) fail(misuse, "fir_stream: samples added after finish()\n");
  impl_->engine.add(samples, out);
}

void fir_stream::finish(std::vector<std::int16_t>& out)
{
  if (impl_->finished) fail(misuse, "fir_stream: finish() called twice\n");
  // Set before the engine runs, so a finish() that throws cannot be repeated.
  impl_->finished = true;
  impl_->engine.finish(out);
  // Read after the engine's finish, so that clipping in the last samples is counted too.
  const clip_record& c = impl_->engine.clips();
  impl_->clipped = clip_count{c.overflows, c.underflows, c.largest, c.smallest};
}

// The counts are copied only by finish(); until then this does not show the clipping of samples
// already added.
const clip_count& fir_stream::clipped() const { return impl_->clipped; }

}  // namespace kadmire
