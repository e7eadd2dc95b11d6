#include "core/settings/model.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "base/embed.h"

TARVIK_EMBEDDED(tarvik_setting_defaults_json)

namespace settings {
namespace {

base::Json J(std::string_view text) { return *base::parse_strict(text); }

SettingsBlock block(std::string_view text) {
  auto b = parse_settings_block(J(text));
  EXPECT_TRUE(b) << text;
  return b.value_or(SettingsBlock{});
}

TEST(SettingsModel, TableKeepsItsOrderAndFlags) {
  std::vector<std::string> keys;
  for (const auto& s : spec_table()) keys.emplace_back(s.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"locale", "locale_explicit", "notify_block", "notify_warn", "notify_update",
                                            "auto_update", "open_links_in", "full_name", "avatar_url", "display_name",
                                            "ownership", "update_channel", "collection_level", "enforcement_mode",
                                            "collection_enforced", "private_use_allowed", "launch_at_login",
                                            "menu_bar_icon", "telemetry_hooks"}));
  EXPECT_EQ(spec_for_key("Locale"), nullptr);
  EXPECT_TRUE(spec_for_key("ownership")->lockable);
  EXPECT_FALSE(spec_for_key("update_channel")->writable);
  EXPECT_EQ(spec_for_key("telemetry_hooks")->scope, Scope::local);
}

TEST(SettingsModel, Validation) {
  const std::string eighty(80, 'a');
  struct Case {
    const char* key;
    std::string value;
    bool ok;
  } cases[] = {
      {"notify_block", "true", true},
      {"notify_block", "\"true\"", false},
      {"notify_block", "1", false},
      {"notify_block", "null", false},
      {"locale", "\"de\"", true},
      {"locale", "\"DE\"", false},
      {"locale", "\"system\"", false},
      {"display_name", "\"" + eighty + "\"", true},
      {"display_name", "\"" + eighty + "a\"", false},
      {"display_name", "\"   \"", false},
      {"display_name", "\"\\u3000\\u00a0\"", false},  // Unicode white space only
      {"display_name", "\"a\\tb\"", false},
      {"display_name", "\"a\\u0085b\"", false},
      {"display_name", "\"\"", false},
      {"display_name", "\" \\u00e9t\\u00e9 \"", true},
      {"display_name", "[\"x\"]", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(validate_value(*spec_for_key(c.key), J(c.value)), c.ok) << c.key << " " << c.value;
  }
  // 80 characters of two bytes each count as 80.
  std::string umlauts;
  for (int i = 0; i < 80; ++i) umlauts += "\xc3\xa4";
  EXPECT_TRUE(validate_value(*spec_for_key("display_name"), base::Json(umlauts)));
  EXPECT_FALSE(validate_value(*spec_for_key("display_name"), base::Json(umlauts + "\xc3\xa4")));
}

TEST(SettingsModel, BlocksThatAreIgnored) {
  const std::string long_etag(129, 'e');
  for (std::string text : {R"({"version":2,"etag":"a"})", R"({"version":1.0,"etag":"a"})", R"({"version":"1","etag":"a"})",
                           R"({"etag":"a"})", R"({"version":1,"etag":""})", R"({"version":1,"etag":5})",
                           R"({"version":1})", R"([1])", R"({"version":-1,"etag":"a"})"}) {
    EXPECT_FALSE(parse_settings_block(J(text))) << text;
  }
  EXPECT_FALSE(parse_settings_block(J(R"({"version":1,"etag":")" + long_etag + "\"}")));
  EXPECT_TRUE(parse_settings_block(J(R"({"version":1,"etag":")" + long_etag.substr(1) + "\"}")));
}

TEST(SettingsModel, LocksAndLayersOfABlock) {
  const SettingsBlock b = block(R"({"version":1,"etag":"e1","ok":true,
    "locks":{"locale":{"value":"de"},"notify_warn":{"value":"yes"},"notify_block":{"value":false},
             "auto_update":true,"nope":{"value":true},"ownership":{}},
    "user":{"notify_block":true,"locale":"system","unknown":1},
    "device":{"display_name":"   "},"org":"not an object"})");
  EXPECT_EQ(b.etag, "e1");
  ASSERT_EQ(b.locks.size(), 1u);
  EXPECT_EQ(b.locks.at("notify_block"), false);
  EXPECT_EQ(b.user.size(), 3u);  // kept as received
  EXPECT_TRUE(b.org.empty());

  struct Case {
    const char* key;
    base::Json value;
    bool locked;
  } cases[] = {
      {"notify_block", false, true},          // the lock wins over the user layer
      {"locale", "en", false},                // "system" in the layer is not a valid value
      {"display_name", nullptr, false},       // blank text counts as absent
      {"notify_warn", true, false},           // the invalid lock was dropped
      {"launch_at_login", true, false},
      {"telemetry_hooks", nullptr, false},
  };
  for (const auto& c : cases) {
    auto e = effective_value(b, c.key);
    ASSERT_TRUE(e) << c.key;
    EXPECT_TRUE(base::json_equal(e->value, c.value)) << c.key << " " << e->value;
    EXPECT_EQ(e->locked, c.locked) << c.key;
  }
  EXPECT_FALSE(effective_value(b, "unknown"));
  // Local keys never read a layer.
  EXPECT_EQ(effective_value(block(R"({"version":1,"etag":"x","user":{"menu_bar_icon":false},
                                      "device":{"menu_bar_icon":false}})"), "menu_bar_icon")->value, true);
  // A "fr" in the user layer gives the default.
  EXPECT_EQ(effective_value(block(R"({"version":1,"etag":"x","user":{"locale":"fr"}})"), "locale")->value, "en");
  // Without a document: the defaults.
  const SettingsBlock empty;
  for (const auto& s : spec_table()) {
    EXPECT_TRUE(base::json_equal(effective_value(empty, s.key)->value, default_value(s.key))) << s.key;
  }
}

// The defaults document is shared with the settings window's preview data and the settings
// road: it must name every key of the table and no other, each with a value the key accepts.
TEST(SettingsModel, DefaultsDocumentCoversTheTableWithValidValues) {
  auto doc = base::parse_strict(tarvik_setting_defaults_json_view());
  ASSERT_TRUE(doc);
  ASSERT_TRUE(base::find_member(*doc, "version"));
  EXPECT_EQ(*base::find_member(*doc, "version"), 1);
  const base::Json* defaults = base::find_member(*doc, "defaults");
  ASSERT_TRUE(defaults && defaults->is_object());
  std::vector<std::string> table_keys;
  for (const auto& s : spec_table()) table_keys.emplace_back(s.key);
  std::ranges::sort(table_keys);
  std::vector<std::string> doc_keys;
  for (const auto& [k, v] : defaults->items()) doc_keys.push_back(k);
  EXPECT_EQ(doc_keys, table_keys);
  for (const auto& s : spec_table()) {
    const base::Json value = default_value(s.key);
    EXPECT_TRUE(value.is_null() || validate_value(s, value)) << s.key << " " << value;
  }
  EXPECT_TRUE(default_value("unknown").is_null());
  EXPECT_TRUE(default_value("version").is_null());
}

TEST(SettingsModel, WriteChecksAnswerTheirCodesInOrder) {
  const SettingsBlock locked = block(R"({"version":1,"etag":"x","locks":{"launch_at_login":{"value":false},
      "ownership":{"value":"corporate"},"menu_bar_icon":{"value":true}}})");
  using W = WriteCheck;
  struct Case {
    bool synced;
    const SettingsBlock* doc;
    const char* key;
    base::Json value;
    W want;
  } cases[] = {
      // local write check
      {false, nullptr, "nope", true, W::unknown_key},
      {false, nullptr, "notify_block", true, W::not_writable},
      {false, &locked, "notify_block", "bad", W::not_writable},  // scope before value
      {false, nullptr, "launch_at_login", "yes", W::invalid_value},
      {false, &locked, "launch_at_login", "yes", W::invalid_value},  // value before lock
      {false, &locked, "launch_at_login", false, W::locked_by_org},
      {false, nullptr, "menu_bar_icon", false, W::allowed},
      {false, nullptr, "telemetry_hooks", true, W::allowed},
      // synced write check
      {true, nullptr, "nope", true, W::unknown_key},
      {true, nullptr, "full_name", "A", W::not_writable},
      {true, nullptr, "launch_at_login", true, W::not_writable},
      {true, nullptr, "update_channel", "beta", W::not_writable},
      {true, nullptr, "locale", "system", W::allowed},
      {true, nullptr, "locale", "fr", W::invalid_value},
      {true, nullptr, "notify_warn", "true", W::invalid_value},
      {true, &locked, "ownership", "bad", W::invalid_value},
      {true, &locked, "ownership", "personal", W::locked_by_org},
      {true, &locked, "auto_update", false, W::allowed},
      {true, nullptr, "display_name", "Laptop", W::allowed},
  };
  for (const auto& c : cases) {
    const W got = c.synced ? check_synced_write(c.doc, c.key, c.value) : check_write(c.doc, c.key, c.value);
    EXPECT_EQ(got, c.want) << (c.synced ? "synced " : "local ") << c.key << " " << c.value;
  }
  EXPECT_EQ(code_text(W::unknown_key), "unknown_key");
  EXPECT_EQ(code_text(W::not_writable), "not_writable");
  EXPECT_EQ(code_text(W::invalid_value), "invalid_value");
  EXPECT_EQ(code_text(W::locked_by_org), "locked_by_org");
}

TEST(SettingsModel, ReconcilingPendingWrites) {
  struct Case {
    const char* name;
    const char* pending;
    const char* block;
    const char* left;
    std::vector<Refusal> refusals;
  } cases[] = {
      {"equal value settles", R"({"auto_update":false,"notify_warn":true})",
       R"({"version":1,"etag":"x","user":{"auto_update":false}})", R"({})", {}},
      {"other value stays", R"({"auto_update":false})", R"({"version":1,"etag":"x"})", R"({"auto_update":false})", {}},
      {"1 is not 1.0", R"({"display_name":"a"})", R"({"version":1,"etag":"x","device":{"display_name":"b"}})",
       R"({"display_name":"a"})", {}},
      {"lock refuses", R"({"auto_update":true,"ownership":"personal"})",
       R"({"version":1,"etag":"x","locks":{"auto_update":{"value":true},"ownership":{"value":"corporate"}}})", R"({})",
       {{"auto_update", "locked_by_org"}, {"ownership", "locked_by_org"}}},
      {"system settles when not explicit", R"({"locale":"system"})",
       R"({"version":1,"etag":"x","user":{"locale":"de","locale_explicit":false}})", R"({})", {}},
      {"system stays while explicit", R"({"locale":"system"})",
       R"({"version":1,"etag":"x","user":{"locale":"de","locale_explicit":true}})", R"({"locale":"system"})", {}},
      {"language settles when explicit and equal", R"({"locale":"de"})",
       R"({"version":1,"etag":"x","user":{"locale":"de","locale_explicit":true}})", R"({})", {}},
      {"language stays when not explicit", R"({"locale":"de"})", R"({"version":1,"etag":"x","user":{"locale":"de"}})",
       R"({"locale":"de"})", {}},
      {"invalid stays", R"({"full_name":"x"})", R"({"version":1,"etag":"x"})", R"({"full_name":"x"})", {}},
  };
  for (const auto& c : cases) {
    Pending pending;
    const base::Json writes = J(c.pending);
    for (const auto& [k, v] : writes.items()) insert_pending(pending, k, v);
    const auto refusals = reconcile_pending(pending, block(c.block));
    base::Json left = base::Json::object();
    for (const auto& [k, v] : pending) left[k] = v;
    EXPECT_TRUE(base::json_equal(left, J(c.left))) << c.name << ": " << left;
    EXPECT_EQ(refusals, c.refusals) << c.name;
  }
}

TEST(SettingsModel, PendingWritesKeepOneEntryPerKey) {
  Pending p;
  insert_pending(p, "notify_warn", true);
  insert_pending(p, "auto_update", true);
  insert_pending(p, "auto_update", false);
  EXPECT_EQ(pending_keys(p), (std::vector<std::string>{"auto_update", "notify_warn"}));
  EXPECT_EQ(p.at("auto_update"), false);
  drop_pending(p, "auto_update");
  drop_pending(p, "absent");
  EXPECT_EQ(pending_keys(p), std::vector<std::string>{"notify_warn"});
}

TEST(SettingsModel, PatchBodyMembersInByteOrder) {
  Pending p;
  insert_pending(p, "notify_warn", true);
  insert_pending(p, "auto_update", false);
  EXPECT_EQ(base::dump_compact(build_patch_body(p, "2023-11-14T22:13:20Z", "")),
            R"({"client_updated_at":"2023-11-14T22:13:20Z","device_id":"","set":{"auto_update":false,"notify_warn":true}})");
}

TEST(SettingsModel, PatchAnswers) {
  using K = PatchAnswer::Kind;
  const std::string long_error(70, 'x');
  const std::string valid = R"({"version":1,"etag":"e2"})";
  struct Case {
    long status;
    std::string body;  // "" stands for a body that is not JSON
    K kind;
    std::string code;
    std::optional<std::string> key;
  } cases[] = {
      {409, R"({"error":"locked_by_org","key":"notify_warn"})", K::refused, "locked_by_org", "notify_warn"},
      {409, R"({})", K::refused, "locked_by_org", std::nullopt},
      {422, "", K::refused, "invalid_value", std::nullopt},
      {403, R"({"error":5,"key":7})", K::refused, "invalid_value", std::nullopt},
      {422, R"({"error":")" + long_error + "\"}", K::refused, std::string(64, 'x'), std::nullopt},
      {200, R"({"ok":true,"settings":)" + valid + "}", K::applied, "", std::nullopt},
      {204, valid, K::applied, "", std::nullopt},
      {200, R"({"ok":true,"settings":{"version":2,"etag":"e"}})", K::other, "", std::nullopt},
      {500, R"({"error":"boom"})", K::other, "", std::nullopt},
      {401, R"({"error":"unauthorized"})", K::other, "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto a = parse_patch_answer(c.status, c.body.empty() ? base::Json(nullptr) : J(c.body));
    EXPECT_EQ(a.kind, c.kind) << c.status << " " << c.body;
    EXPECT_EQ(a.code, c.code) << c.status << " " << c.body;
    EXPECT_EQ(a.key, c.key) << c.status << " " << c.body;
    if (c.kind == K::applied) {
      EXPECT_EQ(a.block->etag, "e2");
    }
  }
  // The code is cut by characters, not bytes.
  std::string umlauts;
  for (int i = 0; i < 70; ++i) umlauts += "\xc3\xa4";
  EXPECT_EQ(parse_patch_answer(422, base::Json{{"error", umlauts}}).code, umlauts.substr(0, 128));
}

TEST(SettingsModel, LanguageHelpers) {
  EXPECT_FALSE(locale_value("fr"));
  EXPECT_EQ(locale_value("system")->front().second, "system");
  EXPECT_EQ(locale_value("de")->front().first, "locale");

  EXPECT_EQ(locale_view_override("de", "en"), (std::pair<bool, std::string>{true, "de"}));
  EXPECT_EQ(locale_view_override("system", "de"), (std::pair<bool, std::string>{false, "de"}));
  EXPECT_EQ(locale_view_override(5, "en"), (std::pair<bool, std::string>{false, "en"}));

  struct Case {
    bool explicit_locale;
    const char* locale;
    std::optional<std::string> host;
    const char* want;
  } cases[] = {
      {false, "en", "DE-at", "de"}, {false, "en", "d", "en"},  {false, "en", "", "en"},
      {false, "de", std::nullopt, "en"}, {false, "de", "fr-FR", "en"}, {true, "en", "de-DE", "en"},
      {true, "de", std::nullopt, "de"}, {true, "DE", "de", "en"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(language_for_view(c.explicit_locale, c.locale, c.host), c.want)
        << c.explicit_locale << " " << c.locale << " " << c.host.value_or("-");
  }
}

}  // namespace
}  // namespace settings
