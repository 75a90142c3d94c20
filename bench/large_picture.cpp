// Writes a large picture, made a row at a time, for the inputs of
// bench/host_memory.sh:
//   build/bench/large_picture jpeg|interlaced-png WIDTH HEIGHT FILE

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/image_fixtures.h"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: large_picture jpeg|interlaced-png WIDTH HEIGHT FILE\n");
    return 2;
  }
  const std::string kind = argv[1];
  const int width = std::atoi(argv[2]), height = std::atoi(argv[3]);
  if (width <= 0 || height <= 0 || (kind != "jpeg" && kind != "interlaced-png")) {
    std::fprintf(stderr, "large_picture: no such picture\n");
    return 2;
  }
  const std::string bytes = kind == "jpeg" ? tavix::testing::patternedJpeg(width, height, tavix::testing::JpegKind::colour, 70)
                                           : tavix::testing::pngByRows(width, height, true);
  std::ofstream out(argv[4], std::ios::binary);
  out << bytes;
  return out.good() ? 0 : 1;
}
