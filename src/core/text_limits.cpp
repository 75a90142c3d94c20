#include "core/text_limits.h"

#include <string_view>
#include <utility>
#include <vector>

namespace tavix::TextLimits {
namespace {

std::size_t limitFor(std::string_view key) {
  if (key == "md") return maxBriefBytes;
  if (key == "dataURL") return maxImageURLBytes;
  return maxTextBytes;
}

}  // namespace

bool fits(const nlohmann::json& command) {
  // Walked with a stack of its own: the command's depth is bounded when it is
  // parsed, but nothing here should depend on that.
  std::vector<std::pair<const nlohmann::json*, std::size_t>> pending{{&command, maxTextBytes}};
  while (!pending.empty()) {
    const auto [value, limit] = pending.back();
    pending.pop_back();
    if (value->is_string()) {
      if (value->get_ref<const std::string&>().size() > limit) return false;
    } else if (value->is_object()) {
      for (const auto& [key, member] : value->items()) {
        // Keys count as texts too.
        if (key.size() > maxTextBytes) return false;
        pending.emplace_back(&member, value == &command ? limitFor(key) : limit);
      }
    } else if (value->is_array()) {
      for (const auto& element : *value) pending.emplace_back(&element, limit);
    }
  }
  return true;
}

}  // namespace tavix::TextLimits
