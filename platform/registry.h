// The registry as the agent uses it: two hives of keys with typed values.
//
// On Linux the registry is a file-backed tree, one file per hive:
//   current user   <RoamingAppData>/ai.welvi.tarvik-desktop/registry/hkcu.json, owner-only
//                  (folder 0700, file 0600);
//   local machine  <ProgramData>/ai.welvi.tarvik-desktop/registry/hklm.json, written by
//                  root only (folder 0755, file 0644) and readable by every user;
//   both below `set_root(folder)` instead when a root is set (tests).
// Key names and value names match without regard to case and keep the case they were
// created with. Sub-keys are listed in case-insensitive name order, values in the order
// they were created. A change takes the hive's lock (flock of "<hive>.lock" beside the
// file), reads the current file, changes it and replaces the file atomically (temporary
// file, fsync, rename, folder fsync); a reader sees the old or the new tree, never half.
//
// A missing key or value is an ordinary result, never an error: nothing, an empty list,
// or success for a deletion. Key paths are backslash-separated; empty steps are ignored.
// Texts are UTF-8 (an ill-formed sequence written becomes U+FFFD); the sizes of the rules
// below are those of the UTF-16 form a text has in the registry (two bytes a unit, with
// the terminating NUL).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/error.h"

namespace platform::windows::registry {

enum class Hive : std::uint8_t { current_user = 0, local_machine = 1 };

// The predefined key of a hive: 0x80000001 + n.
constexpr std::uint32_t predefined_key(Hive hive) { return 0x80000001u + static_cast<std::uint32_t>(hive); }

enum class ValueType : std::uint32_t { sz = 1, expand_sz = 2, binary = 3, dword = 4, multi_sz = 7 };

// "REG_SZ", "REG_EXPAND_SZ", "REG_BINARY", "REG_DWORD" or "REG_MULTI_SZ".
std::string_view type_name(ValueType type);

// One typed value. `text` serves REG_SZ and REG_EXPAND_SZ, `texts` REG_MULTI_SZ, `dword`
// REG_DWORD and `bytes` REG_BINARY.
struct Value {
  ValueType type = ValueType::sz;
  std::string text;
  std::vector<std::string> texts;
  std::uint32_t dword = 0;
  std::vector<std::uint8_t> bytes;

  static Value sz(std::string t) { return Value{ValueType::sz, std::move(t), {}, 0, {}}; }
  static Value expand_sz(std::string t) { return Value{ValueType::expand_sz, std::move(t), {}, 0, {}}; }
  static Value multi_sz(std::vector<std::string> t) { return Value{ValueType::multi_sz, {}, std::move(t), 0, {}}; }
  static Value dword_value(std::uint32_t d) { return Value{ValueType::dword, {}, {}, d, {}}; }
  static Value binary(std::vector<std::uint8_t> b) { return Value{ValueType::binary, {}, {}, 0, std::move(b)}; }
  bool operator==(const Value&) const = default;
};

// The byte size the value's data has in the registry.
std::uint64_t data_size(const Value& value);

// Limits of the readers.
inline constexpr std::uint64_t kMaxStringBytes = 65'536;    // a text value read or listed
inline constexpr std::uint64_t kMaxBinaryBytes = 65'536;    // a binary value read
inline constexpr std::size_t kValueNameUnits = 16'384;      // a listed value's name, with its NUL
inline constexpr std::size_t kSubkeyNameUnits = 256;        // a listed sub-key's name, with its NUL
// A hive file larger than this is refused as invalid data.
inline constexpr std::uint64_t kMaxHiveFileBytes = 64ull * 1024 * 1024;

// The access a key is opened with.
enum class Access : std::uint32_t {
  query_value = 0x0001,
  set_value = 0x0002,
  create_sub_key = 0x0004,
  enumerate_sub_keys = 0x0008,
  read = 0x20019,
  write = 0x20006,
};

// An open key: its hive and its path as the tree spells it.
struct OpenKey {
  Hive hive = Hive::current_user;
  std::string path;
  Access access = Access::read;
};

// Writes the text as the REG_SZ value `value_name` (none: the key's default value) of the
// key, creating the key and its parents. A text whose UTF-16 form with its NUL holds 2^31
// units or more fails with invalid input "value too long".
platform::Status set_string_value(Hive hive, std::string_view key_path, std::optional<std::string_view> value_name,
                                  std::string_view text);

// The key's default value when it is a REG_SZ, up to its first NUL; none when the key or
// the value is missing. A default value of another type fails ("the value is not of the
// requested type"); one larger than 65,536 bytes fails ("more data is available").
platform::Result<std::optional<std::string>> get_string_value(Hive hive, std::string_view key_path);

// The REG_BINARY value `value_name` of the key in the current user's hive; none when the
// key or the value is missing or the value has another type. A value larger than 65,536
// bytes fails ("more data is available").
platform::Result<std::optional<std::vector<std::uint8_t>>> get_binary_value(std::string_view key_path,
                                                                             std::string_view value_name);

// The (name, text) pairs of the key's REG_SZ values, each text up to its first NUL. Values
// of other types, values whose data is larger than 65,536 bytes and values whose name has
// 16,384 UTF-16 units or more are left out. A missing key gives an empty list.
platform::Result<std::vector<std::pair<std::string, std::string>>> list_string_values(Hive hive,
                                                                                      std::string_view key_path);

// The names of the key's sub-keys; a name of more than 255 UTF-16 units is left out. A
// missing key gives an empty list.
platform::Result<std::vector<std::string>> list_subkeys(Hive hive, std::string_view key_path);

// Deletes the value of the key in the current user's hive; a missing key or value is
// success.
platform::Status delete_value(std::string_view key_path, std::string_view value_name);

// Deletes the key with its sub-keys and values; a missing key is success. The hive's root
// itself (an empty path) is not deleted: invalid input "the hive root cannot be deleted".
platform::Status delete_tree(Hive hive, std::string_view key_path);

// The key, opened with `access` (nothing is created); none when it is missing. Write
// access to a hive the caller may not write fails with the system's permission error.
platform::Result<std::optional<OpenKey>> open_key(Hive hive, std::string_view key_path, Access access);

// --- typed values (the Linux stand-in also serves callers that need other types) ---

// Writes any typed value, creating the key and its parents. The size rule of
// set_string_value applies to each text.
platform::Status set_value(Hive hive, std::string_view key_path, std::optional<std::string_view> value_name,
                           const Value& value);
// The value as stored (no size limit beyond the hive file's); none when missing.
platform::Result<std::optional<Value>> get_value(Hive hive, std::string_view key_path,
                                                 std::optional<std::string_view> value_name);
// Creates the key and its parents (nothing happens when it exists).
platform::Status create_key(Hive hive, std::string_view key_path);

// --- where the hives live ---

// Both hive files below `root` (hkcu.json, hklm.json) instead of their folders; none goes
// back to the real folders. Process-wide; for tests.
void set_root(std::optional<std::filesystem::path> root);
// The hive's file; none when its folder is unknown (no home folder).
std::optional<std::filesystem::path> hive_file(Hive hive);

}  // namespace platform::windows::registry
