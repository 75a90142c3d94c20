#pragma once
// The "Authorization" value of a stored webhook key. A bare token,
// "Bearer <token>" and a pasted header line "Authorization: Bearer <token>"
// all give "Bearer <token>".

#include <optional>
#include <string>
#include <string_view>

namespace tavix {

// None when the stored text is empty after trimming. A stored
// "Authorization:" with nothing after it gives "Bearer " alone.
std::optional<std::string> bearerAuthorization(std::string_view stored);

}  // namespace tavix
