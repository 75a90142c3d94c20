#pragma once
// A folder that holds an installed copy of the program, and knows it.
//
// A copy carries a "manifest" file: every path the copy holds, relative to
// its folder, one a line, folders with a trailing "/" (the manifest names
// itself too). A folder is an install only when it holds such a manifest and
// nothing the manifest does not list. Only installs are ever replaced, and
// only listed paths are ever removed: a user's own files that happen to sit
// in the same folder are never touched.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavix::InstallFolder {

inline constexpr const char* manifestName = "manifest";

using Paths = std::vector<std::string>;

// The manifest's paths; none when a line is not a plain relative path
// (empty, absolute, with "." or ".." parts, a NUL, or a backslash), and
// then *why says which line and what is wrong with it ("line 2, “../x/”,
// has a “..” part").
std::optional<Paths> parseManifest(std::string_view text, std::string* why = nullptr);

// The paths the manifest in folder lists; none when it has no readable one
// (a regular file, not a link, of a bounded size).
std::optional<Paths> manifestOf(const std::string& folder);

// Writes the manifest of folder as it is now (files, links, folders, the
// manifest itself). Throws on failure.
void writeManifest(const std::string& folder);

// None when folder is an install of `program`; otherwise why not, as a
// phrase for a sentence: "it also holds “thesis-final.docx”, which isn't
// part of Tavix", "it has no list of Tavix's files" or what is wrong with
// that list.
std::optional<std::string> whyNotAnInstall(const std::string& folder, const std::string& program);

// Like whyNotAnInstall, and also every path the manifest lists is there, a
// folder where the line ends in "/" and no folder where it doesn't: the
// folder holds exactly what its manifest names. A copy just unpacked must,
// since the manifest it keeps decides what a later update removes.
std::optional<std::string> whyNotExactlyAnInstall(const std::string& folder, const std::string& program);

// What replace() did: where the copy that was at the target now is (empty
// when there was none) and the paths its manifest listed.
struct Replaced {
  std::string previous;
  Paths listed;
};

// Puts the folder `fresh` at `target` in one step, when target is absent or
// an install of `program`; none on success, else a phrase and nothing moved.
std::optional<std::string> replace(const std::string& fresh, const std::string& target, const std::string& program,
                                   Replaced* replaced);

// Takes an old copy apart: removes the listed paths under `old` (folders
// only once empty); anything else found there (something that arrived
// after the check) is moved back into `home`, never removed nor put over
// anything there. `old` itself goes once empty. None when all of it went;
// otherwise a phrase that names what couldn't go back, why, and the folder
// where it still is.
std::optional<std::string> clearOut(const std::string& old, const Paths& listed, const std::string& home);

}  // namespace tavix::InstallFolder
