#include "sources/sales/sales_merge.h"

#include "core/log.h"
#include "core/settings.h"
#include "core/text.h"
#include "sources/sales/sales_number.h"

namespace tavix::SalesMerge {
namespace {

using nlohmann::json;
namespace N = SalesNumber;

json objectAt(const json& record, const char* key) {
  const auto* o = N::object(record, key);
  return o ? *o : json::object();
}

bool isTrue(const json& object, const char* key) {
  const auto* v = N::member(object, key);
  return v && v->is_boolean() && v->get<bool>();
}

}  // namespace

std::optional<json> migrate(const json& settings) {
  json panels = objectAt(settings, "panels");
  json opts = objectAt(settings, "panelOpts");
  json layout = objectAt(settings, "layout");
  if (!panels.contains("websales") && !opts.contains("websales") && !layout.contains("websales")) return std::nullopt;

  const json old = objectAt(opts, "websales");
  const bool websiteOn = isTrue(panels, "websales");
  const bool shopifyOn = isTrue(panels, "shopify");
  json shop = objectAt(opts, "shopify");

  const std::string address = Text::trim(N::text(old, "url").value_or(""));
  if (!address.empty() && N::text(shop, "src_website_url").value_or("").empty()) shop["src_website_url"] = address;
  if (auto days = N::text(old, "days"); days && !shop.contains("src_website_days")) shop["src_website_days"] = *days;

  if (websiteOn) {
    panels["shopify"] = true;
    shop["src_website_on"] = true;
    if (!shopifyOn) {
      shop["src_shopify_on"] = false;
      shop["active"] = "website";
      if (layout.contains("websales")) layout["shopify"] = layout["websales"];
    }
  }
  panels.erase("websales");
  opts.erase("websales");
  layout.erase("websales");

  json merged = settings.is_object() ? settings : json::object();
  opts["shopify"] = shop;
  merged["panels"] = panels;
  merged["panelOpts"] = opts;
  if (merged.contains("layout")) merged["layout"] = layout;
  return merged;
}

bool run() {
  auto merged = migrate(Settings::current());
  if (!merged) return false;
  if (!Settings::setCurrent(*merged)) {
    log("sales: Website sales not merged into E-commerce: the settings could not be saved");
    return false;
  }
  const json& shop = (*merged)["panelOpts"]["shopify"];
  const auto* shopifyOn = N::member(shop, "src_shopify_on");
  const bool shopifyOff = shopifyOn && shopifyOn->is_boolean() && !shopifyOn->get<bool>();
  log(std::string("sales: Website sales merged into E-commerce (website source ") +
      (isTrue(shop, "src_website_on") ? "on" : "off") + ", Shopify " + (shopifyOff ? "off" : "on") + ", address " +
      (N::text(shop, "src_website_url").value_or("").empty() ? "none" : "carried over") + ")");
  return true;
}

}  // namespace tavix::SalesMerge
