#pragma once
// File names of a data file and of the copies a sync client makes of it:
// "<base>.json", "<base> (2).json", each optionally with ".enc".

#include <string_view>

namespace tavix::CopyName {

// True when fileName is base, optionally " (<digits>)", then extension
// (".json", ".md"), then optionally ".enc".
bool matches(std::string_view fileName, std::string_view base, std::string_view extension);

bool isEncrypted(std::string_view path);  // ends in ".enc"

// The last path component.
std::string_view fileName(std::string_view path);

}  // namespace tavix::CopyName
