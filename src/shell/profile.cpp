#include "shell/profile.h"

namespace tavix::Profile {

// The profile files arrive with the assistant connection.
void write(const nlohmann::json&, const std::string&) {}

}  // namespace tavix::Profile
