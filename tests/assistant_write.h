#pragma once
// How the user's assistant writes a data file, for race tests run in a
// child process: it reads the file, appends an entry to a list, writes a
// hidden temporary file beside it and renames that over the file. It checks
// nothing, so it may undo an edit that landed in between.

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>

namespace tavix::testing {

// One write; false when the file held no JSON object or the rename failed.
inline bool assistantAppends(const std::string& path, const std::string& listPointer, const nlohmann::json& entry) {
  std::ifstream in(path);
  std::stringstream buf;
  buf << in.rdbuf();
  auto doc = nlohmann::json::parse(buf.str(), nullptr, false);
  if (!doc.is_object()) return false;
  doc[nlohmann::json::json_pointer(listPointer)].push_back(entry);
  const auto slash = path.rfind('/') + 1;  // npos + 1 is 0: a bare name
  const std::string tmp = path.substr(0, slash) + "." + path.substr(slash) + ".assistant.tmp";
  { std::ofstream(tmp, std::ios::trunc) << doc.dump(); }
  return std::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace tavix::testing
