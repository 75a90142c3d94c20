#pragma once
// Processor, memory, disk and battery figures for the page, each a fraction
// from 0 to 1. Read from the kernel's text files, so a test points the
// sampler at a folder tree of its own in place of /proc and /sys.
//
// Used from one queue only ("vdb.work"): the previous processor sample is
// not locked.

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tavix {

class SystemStats {
 public:
  // Processor tick counters summed over all processors, kept as unsigned
  // 32-bit counts so that a difference is taken modulo 2^32.
  struct Ticks {
    std::uint32_t user = 0;
    std::uint32_t system = 0;
    std::uint32_t idle = 0;
    std::uint32_t nice = 0;
  };

  // The running system: /proc, /sys and the volume of "/".
  SystemStats();
  // procDir stands for /proc, sysDir for /sys; disk() measures the volume
  // that holds diskPath.
  SystemStats(std::string procDir, std::string sysDir, std::string diskPath = "/");

  // {"cpu", "mem", "disk", "bat"}, each to the hundredth; "bat" is null
  // without a battery.
  nlohmann::json snapshot();

  // Busy share of the processor ticks since the previous sample; 0 on the
  // first sample and when the counters cannot be read (the previous sample
  // is then kept).
  double cpu();
  // Share of physical memory in use; 0 when unknown.
  double memory() const;
  // Used share of the volume, counting the space available to unprivileged
  // users as free; 0 when unknown.
  double disk() const;
  // Charge of the first battery that reports both its present and its full
  // charge; none without one. Not clamped: a worn battery may read above 1.
  std::optional<double> battery() const;

 private:
  std::string procDir_;
  std::string sysDir_;
  std::string diskPath_;
  std::optional<Ticks> prev_;
};

}  // namespace tavix
