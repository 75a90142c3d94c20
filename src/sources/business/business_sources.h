#pragma once
// The business sources' front door: key states ("srcKeys"), key saves and
// removals, forgetting a business, cached records, tests and fetches of
// each source ("srcResult"). Keys live in the keychain, records in cache
// files; nothing is kept in memory. Every "srcResult" reaches the reply on
// the main thread after handle() returns; "srcKeys" is sent at once.

#include <chrono>
#include <functional>
#include <nlohmann/json.hpp>

#include "platform/serial_queue.h"
#include "sources/sales/sales_api.h"
#include "sources/sales/sales_fetch.h"

namespace tavix {

struct BusinessEnv {
  Http* http = nullptr;  // none: Http::shared()
  // Wall-clock time (windows, stamps); none: the system clock.
  std::function<std::chrono::system_clock::time_point()> now;
  double timeoutSeconds = 20.0;
};

class BusinessSources {
 public:
  explicit BusinessSources(BusinessEnv env = {});
  BusinessSources(const BusinessSources&) = delete;
  BusinessSources& operator=(const BusinessSources&) = delete;

  // A "sales" message that names a business, or asks "srcStatus" or "forgetBiz".
  void handle(const nlohmann::json& message, const Reply& reply);

 private:
  void keyStates(const nlohmann::json& pairs, const Reply& reply);
  void run(const std::string& op, const std::string& kind, const std::string& id, const std::string& source,
           const nlohmann::json& message, const Reply& reply);

  SerialQueue queue_{"tavix.business.http"};
  SalesSession session_;
};

}  // namespace tavix
