#include "shell/gtk/render_mode_gtk.h"

#include <gtest/gtest.h>

namespace tavix {
namespace {

TEST(RenderMode, SoftwareRenderersAreRecognised) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"llvmpipe (LLVM 15.0.6, 256 bits)", true},
      {"Mesa softpipe", true},
      {"Software Rasterizer", true},
      {"swrast", true},
      {"Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false},
      {"AMD Radeon RX 6600 (radeonsi, navi23, LLVM 15.0.6, DRM 3.49)", false},
      {"NVIDIA GeForce RTX 3060/PCIe/SSE2", false},
  };
  for (const auto& [name, soft] : cases) EXPECT_EQ(RenderMode::isSoftwareRenderer(name), soft) << name;
}

}  // namespace
}  // namespace tavix
