/*
 * Checks that the interface's files are found by name with the right content type, and that other
 * names find nothing.
 */
#include "framework/ui_assets.hpp"

#include <gtest/gtest.h>

namespace ambrelle {
namespace {

TEST(UiAssets, TheDocumentIsEmbedded) {
  const auto page = ui_asset("index.html");
  ASSERT_TRUE(page);
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  EXPECT_NE(page->bytes.find("<main id=\"app\">"), std::string_view::npos);
  EXPECT_NE(page->bytes.find("app.js"), std::string_view::npos);
  // One leading slash is dropped, so a request path works as a name, and the returned path has
  // none.
  const auto script = ui_asset("/app.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->path, "app.js");
  EXPECT_EQ(script->content_type, "text/javascript; charset=utf-8");
  EXPECT_GT(script->bytes.size(), 1000u);
  ASSERT_TRUE(ui_asset("app.css"));
  EXPECT_EQ(ui_asset("app.css")->content_type, "text/css; charset=utf-8");
}

TEST(UiAssets, NothingElse) {
  EXPECT_FALSE(ui_asset(""));
  // Only one slash is dropped, so this name still starts with one.
  EXPECT_FALSE(ui_asset("//app.js"));
  EXPECT_FALSE(ui_asset("../ui/index.html"));
  EXPECT_FALSE(ui_asset("scripts/build.mjs"));
}

}  // namespace
}  // namespace ambrelle
