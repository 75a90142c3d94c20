#pragma once
// The one way a business source calls its web service: a prepared request
// with a 20-second limit and "Accept: application/json", every transport
// failure and unwelcome status turned into a state and a sentence.

#include <string>
#include <utility>
#include <vector>

#include "platform/http.h"
#include "sources/business/src_state.h"
#include "sources/sales/sales_fetch.h"

namespace tavix::Universal {

// Sends the request through the session; done runs once, on the session's
// queue, with the parsed answer (an object or an array) or a failure named
// after `service`. `kind` says whether the user typed the address.
void request(const SalesSession& session, const std::string& service, HttpRequest request, SrcDone done,
             AddressKind kind = AddressKind::typed);

// The outcome of one answer (exposed for tests of the table).
SrcOutcome outcomeOf(const HttpResponse& response, const std::string& service, const std::string& url,
                     AddressKind kind = AddressKind::typed);

// Whether a failure is the service's own refusal of the request (401, 403,
// or a status outside the table), as opposed to no answer, a busy service
// or an answer that could not be read.
bool refusedByService(const SrcErr& failure);

}  // namespace tavix::Universal

namespace tavix::Universal {

using QueryItems = std::vector<std::pair<std::string, std::string>>;
// "?a=1&b=2" with names and values percent-encoded; "" for no items.
std::string queryString(const QueryItems& items);
// A GET with "Authorization: Bearer <key>".
HttpRequest bearerGet(const std::string& url, const std::string& key);

}  // namespace tavix::Universal
