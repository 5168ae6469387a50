// Outputs that would overwrite an input: one file is the same as another when both exist and
// have the same device and inode, whatever names lead to them (a second name of a hard link, a
// symbolic link, "./x" beside "x"). Every program that writes a file beside what it reads
// (kadmire-table's outputs and its report, kadmire-batch's outputs and its recordings and
// summaries, the Python module's writers, kadmire-live's log and its source) asks this before it
// opens anything for writing, and refuses the output.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

// True when a and b both exist and are one file (links followed).
bool same_file(const std::string& a, const std::string& b);

// The files of many inputs, by device and inode, each with the name it was given by: asking
// whether an output is one of them costs one stat(2) of the output, however many inputs.
class file_identities {
 public:
  // Adds an input; one that does not exist (or cannot be looked at) is left out.
  void add(const std::string& path);
  // The name of the input that output is, or nothing (also when output does not exist).
  std::optional<std::string> find(const std::string& output) const;

 private:
  std::map<std::pair<unsigned long long, unsigned long long>, std::string> inputs_;
};
