#pragma once
// Feedback to the vendor, with an offline queue.

#include <functional>
#include <nlohmann/json.hpp>
#include <string>

namespace tavix::Feedback {

using Send = std::function<void(const std::string& type, const nlohmann::json& data)>;

// Posts queued feedback, one item at a time, until the first failure.
void drain(const Send& send);
// Sends the page's "feedback" message, or queues it.
void send(const nlohmann::json& message, const Send& send);

}  // namespace tavix::Feedback
