// Cost of the signature image on the paths that run often or hold the user:
//   build/bench/signature_bench
// Choosing the image runs on every data reload and lists the data folder
// (here with many files and a few candidates); an upload decodes, turns and
// scales a large photo.

#include <benchmark/benchmark.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "integrations/signature_art.h"
#include "platform/upright_png.h"

namespace {

struct Folder {
  std::string root;
  explicit Folder(int files) {
    char tmpl[] = "/tmp/tavix-bench-XXXXXX";
    root = mkdtemp(tmpl);
    for (int i = 0; i < files; ++i) std::ofstream(root + "/note" + std::to_string(i) + ".md") << "x";
    for (const char* name : {"signature.png", "signature.jpg", "Signature-Logo.png"}) std::ofstream(root + "/" + name) << "x";
  }
  ~Folder() { std::filesystem::remove_all(root); }
};

void ChooseImage(benchmark::State& state) {
  Folder folder(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tavix::SignatureArt::chosenImagePath(folder.root));
}
BENCHMARK(ChooseImage)->Arg(100)->Arg(2000)->Unit(benchmark::kMicrosecond);

std::string photo(int width, int height) {
  GdkPixbuf* p = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  gdk_pixbuf_fill(p, 0x4080c0ff);
  gchar* buffer = nullptr;
  gsize size = 0;
  gdk_pixbuf_save_to_buffer(p, &buffer, &size, "jpeg", nullptr, nullptr);
  std::string out(buffer, size);
  g_free(buffer);
  g_object_unref(p);
  return out;
}

void UploadPhoto(benchmark::State& state) {
  const std::string jpeg = photo(6000, 4000);
  for (auto _ : state) benchmark::DoNotOptimize(tavix::UprightPng::fromBytes(jpeg));
}
BENCHMARK(UploadPhoto)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
