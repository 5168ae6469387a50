/*
 * Turns the arguments of a batch into one ordered list of files and deals that list out in shards.
 * Named files and walked folders are first gathered into maps keyed by normal path, which gives
 * the byte order and drops duplicates; a second pass then gives each path its output name and
 * marks clashes. Shards are cut by position, so they fit together only when each is taken from the
 * same full list.
 */
#include "apps/kadmire-batch/file_list.h"

#include "apps/kadmire-batch/output_file.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

namespace batch {

namespace fs = std::filesystem;

namespace {

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lower(std::string s)
{
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

// The output name of a file: its path as listed, made relative (no root, ".." as "_up_"),
// with ".csv" after its whole name, so that x.wav and x.flac do not meet.
std::string output_name_of(const std::string& path)
{
  fs::path out;
  // "/a/x.wav" gives "a/x.wav.csv" and "../x.wav" gives "_up_/x.wav.csv", so the name never climbs
  // out of the folder it is joined to.
  for (const fs::path& part : fs::path(path).lexically_normal().relative_path()) {
    const std::string p = part.string();
    if (p.empty() || p == ".") continue;
    out /= (p == ".." ? "_up_" : p);
  }
  return out.string() + ".csv";
}

}  // namespace

const std::vector<std::string>& default_audio_extensions()
{
  static const std::vector<std::string> extensions = {".wav", ".wave", ".flac", ".aif", ".aiff", ".aifc", ".ogg", ".oga"};
  return extensions;
}

// Only the extension of the name is lowered, so the entries of extensions must be in lower case
// and start with a dot.
bool is_audio_name(const std::string& path, const std::vector<std::string>& extensions)
{
  const std::string ext = lower(fs::path(path).extension().string());
  return !ext.empty() && std::find(extensions.begin(), extensions.end(), ext) != extensions.end();
}

std::vector<input_file> list_inputs(const std::vector<std::string>& args, const std::vector<std::string>& extensions,
                                    std::vector<skipped_file>* skipped)
{
  std::map<std::string, std::string> found;  // path -> problem; sorted by path, no duplicates
  std::map<std::string, std::string> left_out;  // path -> why a walk did not take it
  for (const std::string& given : args) {
    // "./x.wav" and "x.wav" are one file; a walk of "." lists "a.wav", not "./a.wav".
    const std::string arg = fs::path(given).lexically_normal().generic_string();
    std::error_code ec;
    const fs::file_status st = fs::status(arg, ec);
    if (ec || !fs::exists(st)) {
      found.emplace(arg, "no such file or folder");
      continue;
    }
    if (!fs::is_directory(st)) {
      // A file named outright is taken whatever its extension; the filter applies to walks only.
      found.emplace(arg, "");
      continue;
    }
    fs::recursive_directory_iterator it(arg, fs::directory_options::follow_directory_symlink, ec), end;
    if (ec) {
      found.emplace(arg, "cannot read the folder: " + ec.message());
      continue;
    }
    for (; it != end; it.increment(ec)) {
      if (ec) {
        found.emplace(arg, "cannot read the whole folder: " + ec.message());
        break;
      }
      const fs::path& p = it->path();
      const std::string name = p.filename().string();
      // Hidden entries leave no record in left_out. A hidden folder must also be barred from
      // recursion, or the files in it with ordinary names would still be listed.
      if (!name.empty() && name[0] == '.') {
        if (it->is_directory(ec)) it.disable_recursion_pending();
        continue;
      }
      if (is_temporary_name(name)) continue;
      if (it->is_directory(ec)) continue;
      const std::string path = p.lexically_normal().generic_string();
      if (!it->is_regular_file(ec)) left_out.emplace(path, "not a regular file");
      else if (is_audio_name(name, extensions)) found.emplace(path, "");
      else left_out.emplace(path, "not a recording format this build reads (by its extension)");
    }
  }
  // A path that a walk passed over may also have been named outright; it is then in found and is
  // not reported as skipped.
  if (skipped)
    for (const auto& [path, reason] : left_out)
      if (!found.count(path)) skipped->push_back({path, reason});
  std::vector<input_file> files;
  std::map<std::string, std::string> outputs;  // output name -> the file that writes it
  for (const auto& [path, problem] : found) {
    input_file f{path, output_name_of(path), problem};
    // "/a/x.wav" and "a/x.wav" both map to "a/x.wav.csv": the first in path order keeps the name,
    // the later one gets the problem. An earlier problem is not replaced.
    const auto [at, fresh] = outputs.emplace(f.output_name, path);
    if (!fresh && f.problem.empty())
      f.problem = "its output " + f.output_name + " is that of \"" + at->second + "\" too";
    files.push_back(std::move(f));
  }
  return files;
}

// Part 2 of 3 over 7 files takes indexes 1 and 4. Both part and parts must be at least 1; a part
// beyond the list's length is empty.
std::vector<input_file> shard_of(const std::vector<input_file>& files, int part, int parts)
{
  std::vector<input_file> mine;
  for (std::size_t i = static_cast<std::size_t>(part - 1); i < files.size(); i += static_cast<std::size_t>(parts))
    mine.push_back(files[i]);
  return mine;
}

}  // namespace batch
