// Finding a coefficient file: the name itself (the current directory), then the data folders
// of the library: KADMIRE_DATA_DIR of the environment when set, else the folder of the
// program or shared object that holds the library (its data/ and ../share/kadmire/, and the
// folder itself, where a Python package keeps its copies) and the installation's share/kadmire
// compiled in (that of the install prefix and, when it differs, that of the Debian package).
#include "prefilter/fir.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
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

// The folder of the executable or shared object this code was linked into (a program, or the
// Python module), or empty when the system does not tell.
fs::path object_folder()
{
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&object_folder), &info) != 0 && info.dli_fname && info.dli_fname[0] == '/') {
    std::error_code ec;
    const fs::path p = fs::canonical(info.dli_fname, ec);
    if (!ec) return p.parent_path();
  }
  std::error_code ec;
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.parent_path();
}

}  // namespace

std::vector<std::string> coefficient_folders_of(const std::string& program_dir)
{
  std::vector<std::string> folders;
  const auto add = [&folders](const fs::path& p) {
    const std::string s = p.lexically_normal().string();
    if (!s.empty() && std::find(folders.begin(), folders.end(), s) == folders.end()) folders.push_back(s);
  };
  if (!program_dir.empty()) {
    fs::path dir(program_dir);
    if (!dir.has_filename()) dir = dir.parent_path();  // a trailing separator
    // Beside the built program, in the shared folder of an installed one.
    add(dir / "data");
    add(dir.parent_path() / "share" / "kadmire");
  }
  return folders;
}

std::string locate_coefficient_file_in(const std::string& name, const std::string& program_dir)
{
  if (name.empty()) return {};
  if (is_file(name)) return name;
  // A name with a directory part says where the file is; only a bare name is looked up in
  // the folders that come with the program.
  if (name.find('/') != std::string::npos) return {};
  for (const std::string& folder : coefficient_folders_of(program_dir)) {
    const fs::path candidate = fs::path(folder) / name;
    if (is_file(candidate)) return candidate.string();
  }
  return {};
}

std::vector<std::string> coefficient_folders()
{
  if (const char* env = std::getenv("KADMIRE_DATA_DIR"); env && *env) return {fs::path(env).lexically_normal().string()};
  const fs::path here = object_folder();
  std::vector<std::string> folders = coefficient_folders_of(here.string());
  const auto add = [&folders](const std::string& s) {
    if (!s.empty() && std::find(folders.begin(), folders.end(), s) == folders.end()) folders.push_back(s);
  };
  // A host program (a Python interpreter, say) lives elsewhere than the library's data: the
  // Python package keeps its copies beside its compiled module, and the installation's
  // folders are the last places to look.
  if (!here.empty()) add(here.lexically_normal().string());
#ifdef KADMIRE_DATA_DIR
  add(fs::path(KADMIRE_DATA_DIR).lexically_normal().string());
#endif
#ifdef KADMIRE_PACKAGE_DATA_DIR
  add(fs::path(KADMIRE_PACKAGE_DATA_DIR).lexically_normal().string());
#endif
  return folders;
}

std::string locate_coefficient_file(const std::string& name)
{
  if (name.empty()) return {};
  if (is_file(name)) return name;
  if (name.find('/') != std::string::npos) return {};
  for (const std::string& folder : coefficient_folders()) {
    const fs::path candidate = fs::path(folder) / name;
    if (is_file(candidate)) return candidate.string();
  }
  return {};
}
