#include "sources/sales/sales_cache.h"

#include <exception>
#include <filesystem>

#include "core/config.h"
#include "core/json_text.h"
#include "platform/atomic_file.h"

namespace tavix::SalesCache {

std::string path(const std::string& stem) {
  const auto& suite = Config::sandboxSuite();
  return Config::supportDir() + "/" + stem + (suite ? "-" + *suite : "") + ".json";
}

bool save(const std::string& file, const nlohmann::json& record) {
  if (!record.is_object()) return false;
  try {
    // The address is worked out once; the support folder is made again if
    // it went in the meantime.
    std::filesystem::create_directories(std::filesystem::path(file).parent_path());
    AtomicFile::write(file, JsonText::compact(record));
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

std::optional<nlohmann::json> load(const std::string& file) {
  const auto text = JsonText::readFile(file);
  if (!text) return std::nullopt;
  return JsonText::parseObject(*text);
}

}  // namespace tavix::SalesCache
