#include "shell/web_assets.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "tests/temp_dir.h"

namespace tavix {
namespace {

using testing::TempDir;

TEST(WebAssets, ServesFilesOfTheWebFolderOnly) {
  TempDir dir;
  dir.write("web/index.html", "<!doctype html>");
  dir.write("web/a/b.css", "body{}");
  dir.write("web/IMG.PNG", "png");
  dir.write("web/LICENSE", "text");
  dir.write("secret.txt", "outside");
  dir.write("outside/x.js", "outside");
  ASSERT_EQ(::symlink((dir / "secret.txt").c_str(), (dir / "web/link.txt").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "outside").c_str(), (dir / "web/out").c_str()), 0);
  const WebAssets assets(dir / "web");

  struct Case {
    std::string path;
    std::optional<std::string> bytes;  // none: refused
    std::string type;
  };
  const Case cases[] = {
      {"/", "<!doctype html>", "text/html; charset=utf-8"},
      {"", "<!doctype html>", "text/html; charset=utf-8"},
      {"/a/b.css", "body{}", "text/css; charset=utf-8"},
      {"/IMG.PNG", "png", "image/png"},
      {"/LICENSE", "text", "application/octet-stream"},
      {"/../secret.txt", std::nullopt, ""},
      {"/a/../../secret.txt", std::nullopt, ""},
      {"/a/../index.html", std::nullopt, ""},  // any ".." piece is refused
      {"/..", std::nullopt, ""},
      {std::string("/index.html\0.png", 16), std::nullopt, ""},
      {"/link.txt", std::nullopt, ""},
      {"/out/x.js", std::nullopt, ""},
      {"/missing.js", std::nullopt, ""},
      {"/a", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    const auto file = assets.load(c.path);
    if (!c.bytes) {
      EXPECT_FALSE(file) << c.path;
      continue;
    }
    ASSERT_TRUE(file) << c.path;
    EXPECT_EQ(file->bytes, *c.bytes) << c.path;
    EXPECT_EQ(file->contentType, c.type) << c.path;
  }
}

TEST(WebAssets, NoWebFolderServesNothing) {
  TempDir dir;
  const std::string secret = dir.write("secret.txt", "outside");
  const WebAssets none("");
  for (const std::string& path : {secret, std::string("/"), std::string("/index.html")}) {
    EXPECT_FALSE(none.load(path)) << path;
  }
}

TEST(WebAssets, ContentTypeFollowsTheLowerCasedExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"index.HTML", "text/html; charset=utf-8"},
      {"app.js", "text/javascript; charset=utf-8"},
      {"data.json", "application/json"},
      {"f.woff2", "font/woff2"},
      {"p.jpg", "image/jpeg"},
      {"p.JPEG", "image/jpeg"},
      {"p.webp", "image/webp"},
      {"i.svg", "image/svg+xml"},
      {"t.txt", "text/plain; charset=utf-8"},
      {"m.md", "text/plain; charset=utf-8"},
      {"archive.tar.gz", "application/octet-stream"},
      {"v1.css/readme", "application/octet-stream"},  // a dot in a folder name is no extension
      {"trailing.", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(WebAssets::contentType(name), type) << name;
}

}  // namespace
}  // namespace tavix
