// The files of a batch: the arguments walked into one sorted, reproducible list, its shards,
// and the name of each file's output.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace batch {

struct input_file {
  std::string path;         // as named or as found in a named folder, made normal (the summary's "file")
  std::string output_name;  // the per-file CSV, relative to the output folder
  std::string problem;      // why the file cannot be analysed at all (a name that does not exist, ...)
};

// The output name of a file (input_file::output_name): its path as listed, made relative (no
// root, ".." as "_up_"), with ".csv" after its whole name, so that x.wav and x.flac do not meet.
std::string output_name_of(const std::string& path);

// The extensions a folder walk takes when none are given: .wav .wave .flac .aif .aiff .aifc
// .ogg .oga. kadmire-batch gives those of the formats its library reads
// (kadmire::recording_extensions()).
const std::vector<std::string>& default_audio_extensions();

// True when the file name's extension (any case) is one of extensions (lower case, with the dot).
bool is_audio_name(const std::string& path, const std::vector<std::string>& extensions = default_audio_extensions());

// A file a folder walk did not take, and why.
struct skipped_file {
  std::string path;
  std::string reason;
};

// Every file named and every audio file (by extensions) in the folders named and below them,
// sorted by path (byte order) without duplicates; paths are made lexically normal
// ("./a//b.wav" is "a/b.wav"). A name that does not exist, or a folder that cannot be walked,
// is kept as an entry with its problem. Hidden files (a name starting with '.') are left out
// of walks; every other file a walk leaves out is added to *skipped (sorted by path) when
// skipped is given.
std::vector<input_file> list_inputs(const std::vector<std::string>& args,
                                    const std::vector<std::string>& extensions = default_audio_extensions(),
                                    std::vector<skipped_file>* skipped = nullptr);

// The entries of part `part` (from 1) of `parts`: every parts-th entry of the sorted list,
// starting at the part-th, so that each part gets long and short files alike.
std::vector<input_file> shard_of(const std::vector<input_file>& files, int part, int parts);

}  // namespace batch
