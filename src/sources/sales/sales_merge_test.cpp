#include "sources/sales/sales_merge.h"

#include <gtest/gtest.h>

#include "core/config.h"
#include "core/settings.h"
#include "platform/prefs.h"
#include "tests/log_tail.h"
#include "tests/unsaved_prefs.h"

namespace tavix {
namespace {

using nlohmann::json;

TEST(SalesMerge, FoldsTheOldWebsitePanelIntoECommerce) {
  const struct {
    const char* name;
    json before;
    json after;  // null: nothing to merge
  } cases[] = {
      {"no trace", {{"panels", {{"shopify", true}}}}, nullptr},
      {"only a layout entry",
       {{"layout", {{"websales", {{"w", 2}}}}}, {"name", "Al"}},
       {{"layout", json::object()}, {"panels", json::object()}, {"panelOpts", {{"shopify", json::object()}}}, {"name", "Al"}}},
      {"old panel on, E-commerce off",
       {{"panels", {{"websales", true}}},
        {"panelOpts", {{"websales", {{"url", "  https://shop.example/feed \n"}, {"days", "all"}}}}},
        {"layout", {{"websales", {{"w", 2}}}, {"shopify", {{"w", 1}}}}}},
       {{"panels", {{"shopify", true}}},
        {"panelOpts", {{"shopify", {{"src_website_url", "https://shop.example/feed"}, {"src_website_days", "all"},
                                    {"src_website_on", true}, {"src_shopify_on", false}, {"active", "website"}}}}},
        {"layout", {{"shopify", {{"w", 2}}}}}}},
      {"both on, E-commerce keeps its own",
       {{"panels", {{"websales", true}, {"shopify", true}}},
        {"panelOpts", {{"websales", {{"url", "https://old.example"}, {"days", "30"}}},
                       {"shopify", {{"src_website_url", "https://kept.example"}, {"src_website_days", 7},
                                    {"active", "shopify"}}}}},
        {"layout", {{"websales", 1}, {"shopify", 2}}}},
       {{"panels", {{"shopify", true}}},
        {"panelOpts", {{"shopify", {{"src_website_url", "https://kept.example"}, {"src_website_days", 7},
                                    {"active", "shopify"}, {"src_website_on", true}}}}},
        {"layout", {{"shopify", 2}}}}},
      {"old panel off: address carried, nothing switched",
       {{"panels", {{"websales", false}}}, {"panelOpts", {{"websales", {{"url", "   "}, {"days", 3}}}}}},
       {{"panels", json::object()}, {"panelOpts", {{"shopify", json::object()}}}}},
  };
  for (const auto& c : cases) {
    const auto merged = SalesMerge::migrate(c.before);
    if (c.after.is_null()) {
      EXPECT_FALSE(merged) << c.name;
    } else {
      EXPECT_EQ(merged, c.after) << c.name;
    }
  }
}

TEST(SalesMerge, RunStoresOnceAndLogsWhatItDid) {
  Settings::setCurrent({{"panels", {{"websales", true}}}, {"panelOpts", {{"websales", {{"url", "shop.example"}}}}}});
  testing::LogTail log;
  EXPECT_TRUE(SalesMerge::run());
  EXPECT_EQ(Settings::current()["panelOpts"]["shopify"]["active"], "website");
  EXPECT_FALSE(SalesMerge::run());
  EXPECT_EQ(log.lines("sales: "), (std::vector<std::string>{"sales: Website sales merged into E-commerce (website "
                                                            "source on, Shopify off, address carried over)"}));
  Settings::setCurrent({{"layout", {{"websales", 1}}}});
  log.mark();
  EXPECT_TRUE(SalesMerge::run());
  EXPECT_EQ(log.lines("sales: "), (std::vector<std::string>{"sales: Website sales merged into E-commerce (website "
                                                            "source off, Shopify on, address none)"}));
}

TEST(SalesMerge, SettingsThatCannotBeSavedAreNotCalledMerged) {
  Settings::setCurrent({{"panels", {{"websales", true}}}});
  testing::PrefsThatCannotBeSaved unsaved;
  testing::LogTail log;
  const bool merged = SalesMerge::run();
  const json inUse = Settings::current();
  unsaved.lift();
  EXPECT_FALSE(merged);
  EXPECT_EQ(log.lines("sales: "),
            (std::vector<std::string>{"sales: Website sales not merged into E-commerce: the settings could not be saved"}));
  EXPECT_EQ(inUse["panels"], (json{{"websales", true}})) << "the unsaved merge was taken into use";
  // The next save that works writes the record as it was, and the next launch merges it.
  ASSERT_TRUE(Config::prefs().set("lastWakeBriefAt", 1.0));
  EXPECT_TRUE(SalesMerge::run());
  Settings::setCurrent(json::object());
}

}  // namespace
}  // namespace tavix
