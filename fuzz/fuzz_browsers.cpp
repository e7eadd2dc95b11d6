// The readers of the browsers' and IDEs' files on any bytes; the first byte picks the
// reader: Chromium `Preferences` (with and without a `Secure Preferences` that repeats it),
// an extension's manifest.json with its messages, Firefox `extensions.json` and
// `profiles.ini`, the VS Code family's `extensions.json`. Every row's JSON form is valid
// UTF-8 and strict JSON; names, ids (but Chromium's) and versions stay within 128
// characters (and are valid UTF-8 when the input is); lists are sorted, without duplicates and at most 100 long;
// install types are the four known ones.
// A `Secure Preferences` equal to `Preferences` changes nothing, nor does one that is not
// JSON; the rows `.obsolete` leaves are some of those without it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/utf8.h"
#include "core/browsers/browsers.h"
#include "core/browsers/chromium.h"
#include "core/browsers/firefox.h"
#include "core/browsers/ide.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace browsers;

constexpr std::string_view kSalt = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// Whether the input was valid UTF-8: only then must the texts read from it be.
bool g_valid_input = true;

bool short_text(std::string_view s) {
  return (!g_valid_input || base::utf8::valid(s)) && base::utf8::count_scalars(s) <= kMaxNameChars;
}
bool short_opt(const std::optional<std::string>& s) { return !s || short_text(*s); }

bool good_list(const std::vector<std::string>& list) {
  return list.size() <= kMaxListEntries && std::adjacent_find(list.begin(), list.end(), std::greater_equal<>()) == list.end();
}
bool good_list(const std::optional<std::vector<std::string>>& list) { return !list || good_list(*list); }

bool strict_json(const std::string& text) { return base::utf8::valid(text) && base::parse_strict(text).has_value(); }

// Chromium ids are the settings' keys as they stand (a name may fall back to one); every
// other id and name is cut.
void check_row(const BrowserExtensionRow& row, bool cut_id = true) {
  if (cut_id || row.name != row.extension_id) FUZZ_CHECK(short_text(row.name));
  if (cut_id) FUZZ_CHECK(short_text(row.extension_id));
  FUZZ_CHECK(short_opt(row.version));
  FUZZ_CHECK(good_list(row.permissions) && good_list(row.host_permissions));
  if (row.install_type) {
    const auto& t = *row.install_type;
    FUZZ_CHECK(t == "normal" || t == "sideload" || t == "development" || t == "admin");
  }
  FUZZ_CHECK(strict_json(extension_row_json(row)));
}

void chromium(std::string_view text) {
  const auto info = read_chromium_profile(text, kSalt);
  const auto same = read_chromium_profile(text, std::string(text), kSalt);
  const auto not_json = read_chromium_profile(text, std::string("{"), kSalt);
  FUZZ_CHECK(info == same && info == not_json);
  if (!info) return;
  FUZZ_CHECK(short_opt(info->profile_name));
  for (std::size_t i = 0; i < info->settings.size(); ++i) {
    const auto& s = info->settings[i];
    if (i) FUZZ_CHECK(info->settings[i - 1].id < s.id);
    FUZZ_CHECK(good_list(s.permissions) && good_list(s.host_permissions));
  }
  const auto [profile, rows] = chromium_profile_rows("chrome", "Default", *info, companion_extension_ids());
  FUZZ_CHECK(short_opt(profile.profile_name));
  FUZZ_CHECK(strict_json(profile_row_json(profile)));
  for (const auto& row : rows) check_row(row, false);
}

void manifest(std::string_view text) {
  const auto m = read_extension_manifest(text);
  const auto message = localized_manifest_text("__MSG_appName__", text);
  FUZZ_CHECK(short_opt(message));
  if (!m) return;
  FUZZ_CHECK(good_list(m->permissions) && good_list(m->host_permissions));
  BrowserExtensionRow row;
  row.browser = "chrome";
  row.profile_dir = "Default";
  row.extension_id = row.name = std::string(32, 'a');
  apply_folder_manifest(row, *m, std::string(text));
  check_row(row);
  BrowserExtensionRow named = row;
  named.name = named.extension_id;
  resolve_localized_name(named, *m, std::string(text));
  check_row(named);
}

void firefox(std::string_view text) {
  for (const auto& row : read_firefox_extensions(text, "abcd.default")) check_row(row);
  for (const auto& entry : parse_profiles_ini(text)) {
    FUZZ_CHECK(short_opt(entry.name));
    if (!entry.name) continue;
    const auto shown = profile_display_name(*entry.name);
    FUZZ_CHECK(short_opt(shown));
    if (shown) FUZZ_CHECK(shown->find('@') == std::string::npos && !shown->empty());
  }
  FUZZ_CHECK(short_opt(read_firefox_account(text, kSalt)));
}

void ide(std::string_view text) {
  const auto all = read_ide_extensions_json("vscode", text, std::nullopt);
  const auto left = read_ide_extensions_json("vscode", text, std::string(text));
  for (const auto& row : all) {
    FUZZ_CHECK(short_text(row.extension_id) && short_opt(row.version));
    FUZZ_CHECK(strict_json(ide_row_json(row)));
  }
  for (const auto& row : left) FUZZ_CHECK(std::find(all.begin(), all.end(), row) != all.end());
  if (auto folder = parse_ide_extension_folder_name(text)) {
    FUZZ_CHECK(short_text(folder->first) && short_text(folder->second));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  g_valid_input = base::utf8::valid(text);
  switch (data[0] % 4) {
    case 0: chromium(text); break;
    case 1: manifest(text); break;
    case 2: firefox(text); break;
    case 3: ide(text); break;
  }
  return 0;
}
