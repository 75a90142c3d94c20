// The program entry.

#include "core/config.h"
#include "core/keychain.h"
#include "core/log.h"
#include "platform/main_thread.h"
#include "version.h"

int main(int /*argc*/, char** /*argv*/) {
  // Before anything else, and before any display is touched: the Keychain
  // self-test ends the process here when asked for.
  tavix::Keychain::selfTestIfAsked();
  tavix::MainThread::adoptCurrentThread();
  tavix::log(std::string("launch ") + tavix::Version::string);
  return 0;
}
