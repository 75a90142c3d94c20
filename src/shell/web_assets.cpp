#include "shell/web_assets.h"

#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include "core/json_text.h"
#include "platform/web_root.h"

namespace tavix {
namespace {

std::string canonical(const std::string& path) {
  std::unique_ptr<char, decltype(&free)> resolved(realpath(path.c_str(), nullptr), &free);
  return resolved ? std::string(resolved.get()) : std::string();
}

}  // namespace

WebAssets::WebAssets(const std::string& root) : root_(canonical(root)) {
  if (root_.empty()) root_ = root;
}

std::string WebAssets::contentType(std::string_view fileName) {
  const auto dot = fileName.rfind('.');
  const auto slash = fileName.rfind('/');
  std::string ext;
  if (dot != std::string_view::npos && (slash == std::string_view::npos || dot > slash)) {
    ext = std::string(fileName.substr(dot + 1));
  }
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  if (ext == "html") return "text/html; charset=utf-8";
  if (ext == "css") return "text/css; charset=utf-8";
  if (ext == "js") return "text/javascript; charset=utf-8";
  if (ext == "json") return "application/json";
  if (ext == "png") return "image/png";
  if (ext == "woff2") return "font/woff2";
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "webp") return "image/webp";
  if (ext == "svg") return "image/svg+xml";
  if (ext == "txt" || ext == "md") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::optional<WebAssets::File> WebAssets::load(std::string_view path) const {
  // No web folder serves nothing (every absolute path would lie "inside" it).
  if (root_.empty() || path.find('\0') != std::string_view::npos) return std::nullopt;
  std::string rel = (path.empty() || path == "/") ? "/index.html" : std::string(path);
  // Any ".." piece is refused outright; the canonical check below also
  // catches links that lead out of the folder.
  for (std::size_t start = 0; start <= rel.size();) {
    const auto end = rel.find('/', start);
    if (rel.substr(start, end == std::string::npos ? std::string::npos : end - start) == "..") return std::nullopt;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const auto resolved = WebRoot::inside(root_, rel.substr(1));
  if (!resolved) return std::nullopt;
  auto bytes = JsonText::readFile(*resolved);
  if (!bytes) return std::nullopt;
  return File{std::move(*bytes), contentType(*resolved)};
}

}  // namespace tavix
