// The program entry.

#include "bridge/dispatcher.h"
#include "core/keychain.h"
#include "platform/main_thread.h"
#include "platform/new_copy.h"
#include "shell/app_delegate.h"
#include "shell/gtk/app_gtk.h"

int main(int argc, char** argv) {
  // A copy started by the updater says it runs, and waits for the old one to quit.
  tavix::NewCopy::answerIfAsked();
  tavix::MainThread::adoptCurrentThread();
  // Before anything touches a display: the keychain self-test may end the
  // process here.
  tavix::Keychain::selfTestIfAsked();
  std::unique_ptr<tavix::Dispatcher> dispatcher;
  return tavix::runApplication(argc, argv, [&dispatcher](tavix::AppDelegate& app) {
    dispatcher = std::make_unique<tavix::Dispatcher>(app);
    app.setPageMessageHandler([d = dispatcher.get()](const nlohmann::json& body) { d->handle(body); });
  });
}
