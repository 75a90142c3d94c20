// Test main shared by every test program: each test process gets a private
// HOME and XDG folders, so paths, preferences, the log and the data folder
// never touch the real user's files.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/main_thread.h"
#include "platform/xdg_paths.h"

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  char tmpl[] = "/tmp/tavix-test-home-XXXXXX";
  const char* home = mkdtemp(tmpl);
  if (!home) return 2;
  const std::string h = home;
  setenv("HOME", h.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (h + "/.config").c_str(), 1);
  setenv("XDG_DATA_HOME", (h + "/.local/share").c_str(), 1);
  setenv("XDG_STATE_HOME", (h + "/.local/state").c_str(), 1);
  setenv("XDG_CACHE_HOME", (h + "/.cache").c_str(), 1);
  // user-dirs.dirs is absent, so the documents folder is ~/Documents.
  tavix::MainThread::adoptCurrentThread();
  const int rc = RUN_ALL_TESTS();
  if (!getenv("TAVIX_KEEP_TEST_HOME")) {
    const std::string cmd = "rm -rf '" + h + "'";
    if (system(cmd.c_str()) != 0) {
    }
  }
  return rc;
}
