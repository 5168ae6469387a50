// The reader of ordinary recordings in a build without libsndfile and libsoxr: every file is
// refused, with the reason, so that a host built against the same header links and says what
// is missing instead of failing to link.
#include "kadmire/recording.h"

namespace kadmire {

// An empty list agrees with the constructors below, which refuse every path whatever its
// extension.
std::vector<std::string> recording_extensions() { return {}; }

std::string sndfile_format_name(int) { return "unknown format"; }

// Holds just the two fields whose accessors return references; the other members answer with
// constants.
struct recording_reader::impl {
  recording_info info;
  std::optional<std::string> damage;
};

// Throws before the file is opened or an impl is made, so a path that does not exist gets this
// same message. The options are ignored.
recording_reader::recording_reader(const std::string& path, recording_options)
{
  throw error(error_kind::unreadable_input, "cannot read \"" + path + "\": this build of the library reads no recordings "
              "(it was built without libsndfile and libsoxr)\n");
}

// Samples already in memory are refused as well, even at a rate that would need no resampling.
recording_reader::recording_reader(std::span<const double>, int, int, recording_options)
{
  throw error(error_kind::unreadable_input, "cannot resample samples: this build of the library reads no recordings "
                                            "(it was built without libsndfile and libsoxr)\n");
}

// Defaulted here and not earlier because impl has to be a complete type where it is destroyed or
// moved.
recording_reader::~recording_reader() = default;
recording_reader::recording_reader(recording_reader&&) noexcept = default;
recording_reader& recording_reader::operator=(recording_reader&&) noexcept = default;

// Goes through impl_, which neither constructor above fills, as both throw; the definition is
// there for the linker.
const recording_info& recording_reader::info() const { return impl_->info; }
// Leaves the vector as it was and reports no frames.
std::size_t recording_reader::read(std::vector<std::int16_t>&, std::size_t) { return 0; }
std::array<std::int64_t, 2> recording_reader::clipped() const { return {0, 0}; }
std::int64_t recording_reader::input_frames_read() const { return 0; }
const std::optional<std::string>& recording_reader::damage() const { return impl_->damage; }
broadcast_meter* recording_reader::broadcast() { return nullptr; }

// The refusal field stays empty: in this build the constructor throws its error at once and stores
// nothing to be asked for later.
struct sample_converter::impl {
  recording_info info;
  std::optional<error> refusal;
};

// Unlike the full converter, it checks neither rate nor channels first, so bad settings also end
// in this error.
sample_converter::sample_converter(int, int, recording_options, std::string name)
{
  throw error(error_kind::unreadable_input, "cannot convert \"" + name + "\": this build of the library reads no recordings "
                                            "(it was built without libsndfile and libsoxr)\n");
}

sample_converter::~sample_converter() = default;
sample_converter::sample_converter(sample_converter&&) noexcept = default;
sample_converter& sample_converter::operator=(sample_converter&&) noexcept = default;

const recording_info& sample_converter::info() const { return impl_->info; }
// The four overloads and finish do nothing, so they append nothing to the output and report no
// error themselves.
void sample_converter::add(std::span<const std::int16_t>, std::vector<std::int16_t>&) {}
void sample_converter::add(std::span<const std::int32_t>, std::vector<std::int16_t>&) {}
void sample_converter::add(std::span<const float>, std::vector<std::int16_t>&) {}
void sample_converter::add(std::span<const double>, std::vector<std::int16_t>&) {}
void sample_converter::finish(std::vector<std::int16_t>&) {}
const std::optional<error>& sample_converter::refusal() const { return impl_->refusal; }
std::array<std::int64_t, 2> sample_converter::clipped() const { return {0, 0}; }
std::int64_t sample_converter::input_frames() const { return 0; }
broadcast_meter* sample_converter::broadcast() { return nullptr; }

struct recording_stream::impl {
  recording_info info;
};

// An empty name is reported as standard input, the same wording the full stream uses. The
// descriptor is neither read nor closed here, so it stays as the caller passed it.
recording_stream::recording_stream(int, std::string name, std::optional<raw_layout>)
{
  throw error(error_kind::unreadable_input, "cannot read " + (name.empty() ? std::string("standard input") : "\"" + name + "\"") +
                                                ": this build of the library reads no recordings (it was built without libsndfile and libsoxr)\n");
}

recording_stream::~recording_stream() = default;
recording_stream::recording_stream(recording_stream&&) noexcept = default;
recording_stream& recording_stream::operator=(recording_stream&&) noexcept = default;

const recording_info& recording_stream::info() const { return impl_->info; }
// Zero is also what the full stream returns at its end.
std::size_t recording_stream::read(std::vector<double>&, std::size_t) { return 0; }
std::int64_t recording_stream::frames_read() const { return 0; }
std::optional<std::int64_t> recording_stream::frames_stated() const { return std::nullopt; }
// Agrees with frames_stated: where no length is stated, no end can fall short of it.
bool recording_stream::ended_short() const { return false; }

}  // namespace kadmire
