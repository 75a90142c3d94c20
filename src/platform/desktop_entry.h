#pragma once
// The program as a desktop application: its desktop entry and icon, named
// by its application id, so menus and docks list it and match its window.
// `cmake --install` installs the same two files system-wide; a copy the
// user moves into place gets them in the user's own data folder.

#include <string>
#include <string_view>

namespace tavix::DesktopEntry {

// The program path as the entry's Exec line wants it: in double quotes,
// with `"`, `` ` ``, `$` and `\` escaped and `%` doubled.
std::string quoteExec(const std::string& program);

// The desktop entry of the program at `program`.
std::string text(const std::string& program);

// Writes the entry and the icon for this user, under
// ${XDG_DATA_HOME}/applications and .../icons/hicolor/scalable/apps, so the
// copy at `program` is in the applications menu. Returns the entry's path;
// throws on failure.
std::string installForUser(const std::string& program);

}  // namespace tavix::DesktopEntry
