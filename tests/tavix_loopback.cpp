// The dashboard program for end-to-end tests that reach outside services:
// the same program, with the HTTPS client trusting only a test certificate
// authority and connecting the services' own host names to a loopback
// server, for HTTPS and the voice agent's WSS alike. Options (taken out
// before GTK sees the rest):
//   --test-ca FILE                  the authority's PEM file
//   --test-connect-to HOST:443:127.0.0.1:PORT   (repeatable)

#include <cstring>
#include <string>
#include <vector>

#include "bridge/dispatcher.h"
#include "core/keychain.h"
#include "platform/http_curl.h"
#include "platform/main_thread.h"
#include "shell/app_delegate.h"
#include "shell/gtk/app_gtk.h"

int main(int argc, char** argv) {
  tavix::CurlHttp::Options options;
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (i + 1 < argc && std::strcmp(argv[i], "--test-ca") == 0) {
      options.caFile = argv[++i];
    } else if (i + 1 < argc && std::strcmp(argv[i], "--test-connect-to") == 0) {
      options.connectTo.emplace_back(argv[++i]);
    } else {
      rest.push_back(argv[i]);
    }
  }
  rest.push_back(nullptr);
  tavix::MainThread::adoptCurrentThread();
  static tavix::CurlHttp http(options);
  tavix::Http::useForTesting(&http);
  std::unique_ptr<tavix::Dispatcher> dispatcher;
  return tavix::runApplication(
      static_cast<int>(rest.size()) - 1, rest.data(),
      [&dispatcher](tavix::AppDelegate& app) {
        dispatcher = std::make_unique<tavix::Dispatcher>(app);
        app.setPageMessageHandler([d = dispatcher.get()](const nlohmann::json& body) { d->handle(body); });
      },
      {options.caFile, options.connectTo});
}
