// The settings model: the built-in key table, the settings block the control plane sends,
// validation, the effective value of a key (organisation lock, else the owner's stored
// value, else the default), the two write checks, the pending writes and how a new block
// settles them, the body and answer of the settings PATCH, and the language helpers.
//
// Everything here is pure: no lock, no clock, no I/O. The process-wide store that holds
// the current block and the pending writes is app/account/settings/store.h; the records
// the settings commands answer are written by views.h beside this file.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"

namespace settings {

enum class Kind : std::uint8_t { boolean, enumeration, text };
enum class Scope : std::uint8_t { org, user, device, local };

struct SettingSpec {
  std::string_view key;
  Kind kind = Kind::boolean;
  // Enumerations: the allowed texts, in their order (empty entries unused).
  std::array<std::string_view, 2> allowed{};
  // Texts: the most Unicode characters a value may have.
  std::size_t max_chars = 0;
  Scope scope = Scope::user;
  bool lockable = false;
  bool writable = false;
};

inline constexpr std::size_t kSettingCount = 19;

// The 19 keys in their fixed order.
const std::array<SettingSpec, kSettingCount>& spec_table();

// The spec of a key (exact, case-sensitive match), or nullptr.
const SettingSpec* spec_for_key(std::string_view key);

// The built-in default of a key of the table (JSON null for the keys without one), as
// web/src/settings/setting-defaults.json declares it for the agent and the settings window.
base::Json default_value(std::string_view key);

// True when the value fits the key's kind: a JSON boolean; a text equal to one of the
// allowed ones; a text that is not empty after trimming Unicode white space, has at most
// max_chars characters and holds no control character (below U+0020, U+007F to U+009F).
bool validate_value(const SettingSpec& spec, const base::Json& value);

// Maps from key to JSON value, keys in byte order.
using Layer = std::map<std::string, base::Json>;

struct SettingsBlock {
  // The version is always 1; a block of another version is never read.
  std::string etag;  // 1 to 128 bytes, opaque
  Layer org, user, device;
  Layer locks;  // only the locks that passed the checks of parse_settings_block
  bool operator==(const SettingsBlock& o) const;
};

// The block of a JSON value, or none: an object whose "version" is the integer 1 and whose
// "etag" is a text of 1 to 128 bytes. Locks are kept when the key is lockable and the
// entry is {"value": <valid value>}; the three layers are copied as they stand.
std::optional<SettingsBlock> parse_settings_block(const base::Json& value);

struct EffectiveValue {
  base::Json value;
  bool locked = false;
};

// The lock, else the valid value of the key's owner layer (never for a local key), else the
// default. None for a key outside the table. A caller without a document passes an empty one.
std::optional<EffectiveValue> effective_value(const SettingsBlock& document, std::string_view key);

// The answer of a write check: allowed or one of the four refusals, numbered as their codes.
enum class WriteCheck : std::int8_t { allowed = -1, unknown_key = 0, not_writable = 1, invalid_value = 2, locked_by_org = 3 };

// "unknown_key", "not_writable", "invalid_value", "locked_by_org" ("" for allowed).
std::string_view code_text(WriteCheck check);

// The local write check (the keys of scope local).
WriteCheck check_write(const SettingsBlock* document, std::string_view key, const base::Json& value);
// The synced write check (writable keys of scope user or device; "system" for `locale`).
WriteCheck check_synced_write(const SettingsBlock* document, std::string_view key, const base::Json& value);

// The last write that was refused.
struct Refusal {
  std::string key;
  std::string code;
  bool operator==(const Refusal&) const = default;
};

// Writes not yet confirmed by the server: at most one per key.
using Pending = std::map<std::string, base::Json>;

void insert_pending(Pending& pending, const std::string& key, const base::Json& value);
std::vector<std::string> pending_keys(const Pending& pending);
void drop_pending(Pending& pending, std::string_view key);
// Drops the pending writes the block settles (a lock refuses them, or the block shows the
// written value) and answers the refusals, in key order.
std::vector<Refusal> reconcile_pending(Pending& pending, const SettingsBlock& block);

// {"client_updated_at":<time text>,"device_id":<id>,"set":{<pending, key order>}}
base::Json build_patch_body(const Pending& pending, std::string_view time_text, std::string_view device_id);

struct PatchAnswer {
  enum class Kind : std::uint8_t { applied, refused, other };
  Kind kind = Kind::other;
  std::optional<SettingsBlock> block;  // applied
  std::string code;                    // refused: at most 64 characters
  std::optional<std::string> key;      // refused: the answer's "key" text, when it has one
};

// An answer of the settings PATCH; `body` is JSON null when the body was not JSON.
PatchAnswer parse_patch_answer(long status, const base::Json& body);

// The first `max_chars` Unicode characters of a valid UTF-8 text.
std::string cut_chars(std::string_view text, std::size_t max_chars);

// Language helpers of the settings window.
// "system", "en" or "de" as the one write of `locale`; none for any other choice.
std::optional<std::vector<std::pair<std::string, base::Json>>> locale_value(std::string_view choice);
// (explicit, locale text) to show while a `locale` write is pending.
std::pair<bool, std::string> locale_view_override(const base::Json& pending, const std::string& current);
// "en" or "de".
std::string language_for_view(bool explicit_locale, std::string_view locale,
                              const std::optional<std::string>& host_language);

}  // namespace settings
