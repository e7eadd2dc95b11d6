#include "app/ui/context/context.h"

#include <gtest/gtest.h>

#include "app/ui/context/service.h"

namespace {

TEST(AppContext, TheBuildsContext) {
  auto c = lib::generated_context(assets::embedded_table());
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->product_name(), "Morvenet");
  EXPECT_EQ(c->version(), "0.1.129");
  EXPECT_EQ(c->package().version, "0.1.129");
  EXPECT_EQ(c->semver(), (lib::SemVer{0, 1, 129, "", ""}));
  EXPECT_EQ(c->identifier(), "ai.welvi.tarvik-desktop");
  const lib::WindowConfig* main = c->window("main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->title, "Morvenet");
  EXPECT_EQ(main->width, 470);
  EXPECT_EQ(main->height, 660);
  EXPECT_EQ(main->min_width, 420);
  EXPECT_EQ(main->min_height, 600);
  EXPECT_FALSE(main->max_width || main->max_height);
  EXPECT_EQ(c->window("settings"), nullptr);  // built at run time, not configured
  EXPECT_EQ(c->windows().size(), 1u);
  EXPECT_TRUE(c->csp().starts_with("default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: https://"));
  EXPECT_EQ(c->dev_url(), "http://127.0.0.1:1420/");
  EXPECT_EQ(c->frontend_dist(), "../dist");
  auto deep = c->component("deep-link");
  ASSERT_TRUE(deep);
  EXPECT_EQ((*deep)["desktop"]["schemes"], base::Json::array({"morvenet"}));
  auto updater = c->component("updater");
  ASSERT_TRUE(updater);
  EXPECT_EQ((*updater)["endpoints"].size(), 1u);
  EXPECT_EQ((*updater)["pubkey"].get<std::string>().size(), 152u);
  EXPECT_FALSE(c->component("window-state"));
  EXPECT_EQ(c->resources().company_name, "welvi");
  EXPECT_EQ(c->resources().file_description, "Morvenet");
  ASSERT_TRUE(c->default_icon_png());
  EXPECT_EQ(c->assets(), &assets::embedded_table());
}

TEST(AppContext, AccessCheck) {
  auto c = lib::generated_context(assets::embedded_table());
  ASSERT_TRUE(c);
  struct Case {
    std::string_view label;
    std::string_view operation;
    bool allowed;
  };
  for (const Case& k : std::initializer_list<Case>{
           {"main", "core:event|listen", true},
           {"settings", "core:event|emit", true},
           {"settings", "core:app|version", true},
           {"main", "core:window|is_fullscreen", true},
           {"other", "core:event|listen", false},  // a window of another label: nothing
           {"", "core:event|listen", false},
           {"main", "core:window|close", false},  // windows are not changed by pages
           {"main", "core:window|set_size", false},
           {"main", "core:window|hide", false},
           {"main", "core:tray|new", false},
           {"main", "core:menu|new", false},
           {"main", "core:image|from_path", false},
           {"main", "core:path|resolve_directory", false},
           {"main", "updater:default", false},
           {"main", "window-state:default", false},
           {"main", "core:event|listen ", false},
       }) {
    EXPECT_EQ(c->allows(k.label, k.operation), k.allowed) << k.label << " " << k.operation;
  }
}

TEST(AppContext, TheServiceInstallsTheContext) {
  auto service = ui_context::make_context_service();
  ASSERT_TRUE(service->generated_context());
  ASSERT_NE(lib::current(), nullptr);
  EXPECT_EQ(lib::current()->version(), "0.1.129");
}

}  // namespace
