#pragma once
// The HTTPS client over libcurl: one background thread drives every
// transfer; completions are handed to the queue each request named.
// Automatic redirects are off; the client follows them itself under the
// rules of http.h.
//
// Its configuration is passed in, never read from the environment.

#include <memory>
#include <string>
#include <vector>

#include "platform/http.h"

namespace tavix {

class CurlHttp final : public Http {
 public:
  struct Options {
    // PEM file of the only certificate authorities to trust; "" trusts the
    // system's store.
    std::string caFile;
    // Where to connect instead of the address's host, as
    // "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" (tests reach a loopback
    // server this way while the certificate is checked for HOST).
    std::vector<std::string> connectTo;
    int maxRedirects = 10;
    // A host the program always talks to, never one the user typed: when a
    // name can't be found and this one can't either, the failure is the
    // machine's connection ("No internet connection."), not the address.
    std::string knownHost = "api.open-meteo.com";
  };

  CurlHttp();
  explicit CurlHttp(Options options);
  // Requests still running complete with an error.
  ~CurlHttp() override;

  CurlHttp(const CurlHttp&) = delete;
  CurlHttp& operator=(const CurlHttp&) = delete;

  void send(HttpRequest request, Completion done, SerialQueue* queue = nullptr) override;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace tavix
