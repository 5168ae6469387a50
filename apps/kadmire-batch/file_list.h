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

// True for the file name extensions walked into: .wav .wave .flac .aif .aiff .aifc .ogg .oga
// (any case).
bool is_audio_name(const std::string& path);

// Every file named and every audio file in the folders named and below them, sorted by path
// (byte order) without duplicates; paths are made lexically normal ("./a//b.wav" is "a/b.wav"). A name that does not exist, or a folder that cannot be
// walked, is kept as an entry with its problem. Hidden files (a name starting with '.') are
// left out of walks.
std::vector<input_file> list_inputs(const std::vector<std::string>& args);

// The entries of part `part` (from 1) of `parts`: every parts-th entry of the sorted list,
// starting at the part-th, so that each part gets long and short files alike.
std::vector<input_file> shard_of(const std::vector<input_file>& files, int part, int parts);

}  // namespace batch
