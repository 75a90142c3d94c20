#pragma once
// The tests' way to tests/private_home.sh, which starts a program of the
// dashboard in a home of its own (the benchmarks run the script directly).

#include <unistd.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace tavix::testing {

struct PrivateHome {
  std::string home;                        // the folder that stands for the user's home
  std::optional<nlohmann::json> settings;  // the stored settings record; none: a first run
  std::string suite;                       // the preferences suite; "": the standard one
  std::string web;                         // the page's folder; "": the program's own
  std::vector<std::string> env;            // more variables, "NAME=value"
  std::string out;                         // standard output and error; "": the test's

  // The command that starts program with args there.
  std::vector<std::string> command(const std::string& program, const std::vector<std::string>& args = {}) const {
    std::vector<std::string> argv = {"bash", std::string(TAVIX_SOURCE_DIR) + "/tests/private_home.sh"};
    const auto option = [&argv](const char* name, const std::string& value) {
      if (!value.empty()) argv.insert(argv.end(), {name, value});
    };
    if (settings) option("--settings", settings->dump());
    option("--suite", suite);
    option("--web", web);
    for (const auto& pair : env) option("--env", pair);
    option("--out", out);
    argv.push_back("--");
    argv.push_back(home);
    argv.push_back(program);
    argv.insert(argv.end(), args.begin(), args.end());
    return argv;
  }
};

// Starts argv (the program found on PATH) in a child process; its id, which
// the program keeps.
inline pid_t spawn(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::execvp(args[0], args.data());
    ::_exit(127);
  }
  return pid;
}

}  // namespace tavix::testing
