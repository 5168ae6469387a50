#include "apps/common/batch_run/file_list.h"

#include "apps/common/batch_run/output_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>
#include <utility>

namespace batch {

namespace fs = std::filesystem;

namespace {

std::string lower(std::string s)
{
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}

}  // namespace

std::string output_name_of(const std::string& path)
{
  fs::path out;
  for (const fs::path& part : fs::path(path).lexically_normal().relative_path()) {
    const std::string p = part.string();
    if (p.empty() || p == ".") continue;
    out /= (p == ".." ? "_up_" : p);
  }
  return out.string() + ".csv";
}

const std::vector<std::string>& default_audio_extensions()
{
  static const std::vector<std::string> extensions = {".wav", ".wave", ".flac", ".aif", ".aiff", ".aifc", ".ogg", ".oga"};
  return extensions;
}

bool is_audio_name(const std::string& path, const std::vector<std::string>& extensions)
{
  const std::string ext = lower(fs::path(path).extension().string());
  return !ext.empty() && std::find(extensions.begin(), extensions.end(), ext) != extensions.end();
}

namespace {

// A folder walk: every folder once, by device and inode, however many names (links) lead to
// it; the folders reached through links are walked after every real folder below the
// argument, so that a file keeps the name of its real folder when it has one. Entries are
// taken in sorted order, so the walk is the same on every run.
class folder_walk {
 public:
  folder_walk(const std::vector<std::string>& extensions, std::map<std::string, std::string>& found,
              std::map<std::string, std::string>& left_out)
      : extensions_(extensions), found_(found), left_out_(left_out)
  {
  }

  void walk(const std::string& root)
  {
    visit_folder(root, true);
    // Folders reached through links, breadth first: each one not yet walked under any name.
    while (!linked_.empty()) {
      std::vector<std::string> links;
      links.swap(linked_);
      std::sort(links.begin(), links.end());
      for (const std::string& link : links) visit_folder(link, false);
    }
  }

 private:
  // Lists the folder and takes its entries; the real sub-folders at once, the linked ones
  // later. A folder that cannot be read is an entry with its reason.
  void visit_folder(const std::string& folder, bool is_argument)
  {
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
      found_.emplace(folder, std::string("cannot read the folder: ") + std::strerror(errno));
      return;
    }
    if (!seen_.insert({st.st_dev, st.st_ino}).second) {
      if (!is_argument) left_out_.emplace(folder, "a folder already walked under another name (a link)");
      return;
    }
    std::vector<std::pair<std::string, fs::file_type>> entries;  // path, type of the entry itself
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    if (ec) {
      found_.emplace(folder, "cannot read the folder: " + ec.message());
      return;
    }
    for (; it != end; it.increment(ec)) {
      std::error_code type_ec;
      entries.emplace_back(it->path().lexically_normal().generic_string(), it->symlink_status(type_ec).type());
    }
    if (ec) found_.emplace(folder, "cannot read the whole folder: " + ec.message());
    std::sort(entries.begin(), entries.end());
    for (const auto& [path, own_type] : entries) {
      const std::string name = fs::path(path).filename().string();
      // Hidden files and folders, and the batch's own working files, are no part of a walk.
      if ((!name.empty() && name[0] == '.') || is_temporary_name(name)) continue;
      std::error_code status_ec;
      const fs::file_status target = fs::status(path, status_ec);
      const bool link = own_type == fs::file_type::symlink;
      if (status_ec) {
        if (link && status_ec == std::errc::no_such_file_or_directory) {
          if (is_audio_name(name, extensions_)) found_.emplace(path, "a link to nothing: " + status_ec.message());
          else left_out_.emplace(path, "a link to nothing");
        } else {
          found_.emplace(path, "cannot read: " + status_ec.message());
        }
        continue;
      }
      if (fs::is_directory(target)) {
        if (link) linked_.push_back(path);
        else visit_folder(path, false);
      } else if (!fs::is_regular_file(target)) {
        left_out_.emplace(path, "not a regular file");
      } else if (is_audio_name(name, extensions_)) {
        found_.emplace(path, "");
      } else {
        left_out_.emplace(path, "not a recording format this build reads (by its extension)");
      }
    }
  }

  const std::vector<std::string>& extensions_;
  std::map<std::string, std::string>& found_;
  std::map<std::string, std::string>& left_out_;
  std::set<std::pair<dev_t, ino_t>> seen_;
  std::vector<std::string> linked_;
};

}  // namespace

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
      found.emplace(arg, ec && ec != std::errc::no_such_file_or_directory ? "cannot read: " + ec.message()
                                                                          : "no such file or folder");
      continue;
    }
    if (!fs::is_directory(st)) {
      found.emplace(arg, "");
      continue;
    }
    // Each argument is a walk of its own: a folder named twice, or inside another named
    // folder, is listed under each name (the list has each path once).
    folder_walk(extensions, found, left_out).walk(arg);
  }
  if (skipped)
    for (const auto& [path, reason] : left_out)
      if (!found.count(path)) skipped->push_back({path, reason});
  std::vector<input_file> files;
  std::map<std::string, std::string> outputs;  // output name -> the file that writes it
  for (const auto& [path, problem] : found) {
    input_file f{path, output_name_of(path), problem};
    const auto [at, fresh] = outputs.emplace(f.output_name, path);
    if (!fresh && f.problem.empty())
      f.problem = "its output " + f.output_name + " is that of \"" + at->second + "\" too";
    files.push_back(std::move(f));
  }
  return files;
}

std::vector<input_file> shard_of(const std::vector<input_file>& files, int part, int parts)
{
  std::vector<input_file> mine;
  for (std::size_t i = static_cast<std::size_t>(part - 1); i < files.size(); i += static_cast<std::size_t>(parts))
    mine.push_back(files[i]);
  return mine;
}

}  // namespace batch
