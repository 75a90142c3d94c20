#include "shell/system_stats.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string_view>
#include <vector>

namespace tavix {
namespace {

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return out.str();
}

std::string_view trimmed(std::string_view s) {
  const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  while (!s.empty() && blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && blank(s.back())) s.remove_suffix(1);
  return s;
}

template <typename Int>
std::optional<Int> parseWhole(std::string_view s) {
  Int value{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
  return value;
}

// The aggregate "cpu" line of /proc/stat: user, nice, system, idle, iowait,
// irq, softirq, steal, guest, guest_nice (older kernels stop after idle).
// Folded into the four counters the share is computed from:
//   user   = user           (guest time is already inside user)
//   nice   = nice           (guest_nice is already inside nice)
//   system = system + irq + softirq + steal
//            (interrupt work is kernel work; stolen time is time this
//            machine wanted to run and could not, so it counts as busy)
//   idle   = idle + iowait  (a processor waiting on I/O runs nothing)
// Each sum is cut to its low 32 bits; the difference of two samples is then
// taken modulo 2^32.
std::optional<SystemStats::Ticks> parseTicks(const std::string& text) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    if (line.rfind("cpu ", 0) != 0) continue;
    std::vector<std::uint64_t> fields;
    std::istringstream words(line.substr(4));
    std::string word;
    while (words >> word) {
      const auto v = parseWhole<std::uint64_t>(word);
      if (!v) return std::nullopt;
      fields.push_back(*v);
    }
    if (fields.size() < 4) return std::nullopt;
    fields.resize(std::max<std::size_t>(fields.size(), 8), 0);
    SystemStats::Ticks t;
    t.user = static_cast<std::uint32_t>(fields[0]);
    t.nice = static_cast<std::uint32_t>(fields[1]);
    t.system = static_cast<std::uint32_t>(fields[2] + fields[5] + fields[6] + fields[7]);
    t.idle = static_cast<std::uint32_t>(fields[3] + fields[4]);
    return t;
  }
  return std::nullopt;
}

// A "Name:   123 kB" value of /proc/meminfo.
std::optional<std::uint64_t> memValue(const std::string& text, std::string_view key) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const auto colon = line.find(':');
    if (colon == std::string::npos || std::string_view(line).substr(0, colon) != key) continue;
    std::istringstream rest(line.substr(colon + 1));
    std::string number;
    rest >> number;
    return parseWhole<std::uint64_t>(number);
  }
  return std::nullopt;
}

std::optional<std::int64_t> readWhole(const std::string& path) {
  const auto text = readFile(path);
  if (!text) return std::nullopt;
  return parseWhole<std::int64_t>(trimmed(*text));
}

}  // namespace

SystemStats::SystemStats() : SystemStats("/proc", "/sys", "/") {}

SystemStats::SystemStats(std::string procDir, std::string sysDir, std::string diskPath)
    : procDir_(std::move(procDir)), sysDir_(std::move(sysDir)), diskPath_(std::move(diskPath)) {}

nlohmann::json SystemStats::snapshot() {
  // To the hundredth, as the page shows them: a change too small to see
  // gives the same snapshot, which is then not sent again.
  const auto hundredth = [](double share) { return std::round(share * 100) / 100; };
  const auto bat = battery();
  return {{"cpu", hundredth(cpu())},
          {"mem", hundredth(memory())},
          {"disk", hundredth(disk())},
          {"bat", bat ? nlohmann::json(hundredth(*bat)) : nullptr}};
}

double SystemStats::cpu() {
  const auto text = readFile(procDir_ + "/stat");
  const auto now = text ? parseTicks(*text) : std::nullopt;
  if (!now) return 0;
  if (!prev_) {
    prev_ = now;
    return 0;
  }
  // Unsigned 32-bit subtraction: a counter that wrapped still gives its step.
  const std::uint32_t dUser = now->user - prev_->user;
  const std::uint32_t dSystem = now->system - prev_->system;
  const std::uint32_t dIdle = now->idle - prev_->idle;
  const std::uint32_t dNice = now->nice - prev_->nice;
  prev_ = now;
  const std::uint64_t busy = std::uint64_t{dUser} + dSystem + dNice;
  const std::uint64_t total = busy + dIdle;
  return total > 0 ? static_cast<double>(busy) / static_cast<double>(total) : 0;
}

// Memory that cannot be handed out without evicting or swapping: everything
// but MemAvailable, over MemTotal.
double SystemStats::memory() const {
  const auto text = readFile(procDir_ + "/meminfo");
  if (!text) return 0;
  const auto total = memValue(*text, "MemTotal");
  const auto available = memValue(*text, "MemAvailable");
  if (!total || !available || *total == 0) return 0;
  const std::uint64_t used = *total > *available ? *total - *available : 0;
  return std::min(1.0, static_cast<double>(used) / static_cast<double>(*total));
}

double SystemStats::disk() const {
  struct statvfs vfs {};
  if (statvfs(diskPath_.c_str(), &vfs) != 0) return 0;
  const double total = static_cast<double>(vfs.f_blocks) * static_cast<double>(vfs.f_frsize);
  const double available = static_cast<double>(vfs.f_bavail) * static_cast<double>(vfs.f_frsize);
  if (total <= 0) return 0;
  return std::clamp(1.0 - available / total, 0.0, 1.0);
}

// Power supplies in name order. A battery counts when it reports its charge
// in one unit family, present and full, with the full charge at least 1:
// charge_now/charge_full (µAh), else energy_now/energy_full (µWh). Batteries
// of attached devices (scope "Device": mice, keyboards) are not this
// machine's power source.
std::optional<double> SystemStats::battery() const {
  namespace fs = std::filesystem;
  const fs::path root = fs::path(sysDir_) / "class" / "power_supply";
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  for (const auto& name : names) {
    const std::string dir = (root / name).string();
    const auto type = readFile(dir + "/type");
    if (!type || trimmed(*type) != "Battery") continue;
    const auto scope = readFile(dir + "/scope");
    if (scope && trimmed(*scope) == "Device") continue;
    for (const char* unit : {"charge", "energy"}) {
      const auto now = readWhole(dir + "/" + unit + "_now");
      const auto full = readWhole(dir + "/" + unit + "_full");
      if (now && full && *full >= 1) return static_cast<double>(*now) / static_cast<double>(*full);
    }
  }
  return std::nullopt;
}

}  // namespace tavix
