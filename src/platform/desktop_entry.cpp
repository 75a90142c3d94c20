#include "platform/desktop_entry.h"

#include "desktop_files.h"
#include "platform/atomic_file.h"
#include "platform/xdg_paths.h"

namespace tavix::DesktopEntry {
namespace {

void replaceAll(std::string& text, std::string_view token, const std::string& with) {
  for (auto at = text.find(token); at != std::string::npos; at = text.find(token, at + with.size())) {
    text.replace(at, token.size(), with);
  }
}

}  // namespace

std::string quoteExec(const std::string& program) {
  std::string out = "\"";
  for (const char c : program) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') {
      // A backslash inside quotes, written once more for the file's string escapes.
      out += "\\\\";
      out += c == '\\' ? "\\\\" : std::string(1, c);
    } else if (c == '%') {
      out += "%%";
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string text(const std::string& program) {
  std::string entry(DesktopFiles::entryTemplate);
  replaceAll(entry, "{EXEC}", quoteExec(program));
  replaceAll(entry, "{ID}", std::string(DesktopFiles::appId));
  replaceAll(entry, "{WMCLASS}", std::string(DesktopFiles::wmClass));
  return entry;
}

std::string installForUser(const std::string& program) {
  const std::string data = XdgPaths::dataHome();
  const std::string id(DesktopFiles::appId);
  const std::string icons = data + "/icons/hicolor/scalable/apps";
  const std::string apps = data + "/applications";
  XdgPaths::makeDirs(icons);
  XdgPaths::makeDirs(apps);
  AtomicFile::write(icons + "/" + id + ".svg", DesktopFiles::iconSvg);
  const std::string entry = apps + "/" + id + ".desktop";
  AtomicFile::write(entry, text(program));
  return entry;
}

}  // namespace tavix::DesktopEntry
