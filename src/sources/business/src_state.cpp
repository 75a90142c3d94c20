#include "sources/business/src_state.h"

#include <array>
#include <utility>

namespace tavix {
namespace {

constexpr std::array<std::pair<SrcState, const char*>, 9> kRaw = {{
    {SrcState::ok, "ok"},
    {SrcState::notConnected, "not_connected"},
    {SrcState::keyUnreadable, "key_unreadable"},
    {SrcState::keyInvalid, "key_invalid"},
    {SrcState::keyTooPowerful, "key_too_powerful"},
    {SrcState::notFound, "not_found"},
    {SrcState::busy, "busy"},
    {SrcState::noData, "no_data"},
    {SrcState::fileInvalid, "file_invalid"},
}};

}  // namespace

const char* rawValue(SrcState state) {
  for (const auto& [s, raw] : kRaw) {
    if (s == state) return raw;
  }
  return "ok";
}

std::optional<SrcState> srcState(std::string_view raw) {
  for (const auto& [s, text] : kRaw) {
    if (raw == text) return s;
  }
  return std::nullopt;
}

}  // namespace tavix
