// Finding a coefficient file: the current directory first, then the program's own data folder.
#include "prefilter/fir.h"

#include <filesystem>
#include <system_error>

namespace {

namespace fs = std::filesystem;

// A file that can be opened for reading as a coefficient file: anything but a directory.
bool is_file(const fs::path& path)
{
  std::error_code ec;
  const fs::file_status st = fs::status(path, ec);
  return !ec && fs::exists(st) && !fs::is_directory(st);
}

// The folder of the running executable, or empty when the system does not tell.
fs::path program_folder()
{
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

}  // namespace

std::string locate_coefficient_file_in(const std::string& name, const std::string& program_dir)
{
  if (name.empty()) return {};
  if (is_file(name)) return name;
  // A name with a directory part says where the file is; only a bare name is looked up in
  // the folders that come with the program.
  if (name.find('/') != std::string::npos || program_dir.empty()) return {};
  fs::path dir(program_dir);
  if (!dir.has_filename()) dir = dir.parent_path();  // a trailing separator
  // Beside the built program, and in the shared folder of an installed one.
  for (const fs::path& candidate : {dir / "data" / name, dir.parent_path() / "share" / "kadmire" / name})
    if (is_file(candidate)) return candidate.string();
  return {};
}

std::string locate_coefficient_file(const std::string& name)
{
  std::string found = locate_coefficient_file_in(name, program_folder().string());
#ifdef KADMIRE_DATA_DIR
  // A host program (a Python interpreter, say) lives elsewhere than the library's data: the
  // installation's folder is the last place to look.
  if (found.empty() && !name.empty() && name.find('/') == std::string::npos && is_file(fs::path(KADMIRE_DATA_DIR) / name))
    found = (fs::path(KADMIRE_DATA_DIR) / name).string();
#endif
  return found;
}
