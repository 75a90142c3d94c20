#pragma once
// Where the page's files are: the "web" folder installed with the program.

#include <optional>
#include <string>
#include <vector>

namespace tavix::WebRoot {

// The folders the page is looked for in, in order: TAVIX_WEB_ROOT alone when
// it is set and not empty (tests, page work); else the "web" folder beside
// the program (the build tree's copy when run from build/), the installed
// folder found from the program (its bin/ beside share/tavix/web, whatever
// prefix it was installed under) and the installed folder of the prefix the
// build was configured with. Read afresh on every call.
std::vector<std::string> places();

// The first of places() that holds the page (a regular index.html); none
// when none does.
std::optional<std::string> path();

// The real path of `rel` in the folder, every link followed; none when
// nothing is there or it leads out of the folder (nothing outside the web
// folder is ever served).
std::optional<std::string> inside(const std::string& folder, const std::string& rel);

// What a folder holds of the page: a regular index.html that stays inside
// it, none, or one that leads out of it (which is never served).
enum class Page { held, missing, leadsOut };
Page pageIn(const std::string& folder);

// The rules of places() and path() on given inputs. fromProgram: the
// installed folder relative to the program's folder.
std::vector<std::string> places(const char* overridePath, const std::string& programDir,
                                const std::string& fromProgram, const std::string& installedPath);
std::optional<std::string> choose(const std::vector<std::string>& places);

}  // namespace tavix::WebRoot
