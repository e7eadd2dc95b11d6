// The user's Path, two faces.
//
// The registry value HKCU\<key>\Path (the registry stand-in of platform/registry.h) is
// edited as text with the Windows rules: entries split at ";", empty ones kept, compared
// in the Windows normal form (same_windows_path), types REG_SZ and REG_EXPAND_SZ kept,
// at most 32767 UTF-16 units for an appended entry, the value deleted when it would be
// empty. A change is followed by the injected notifier (the environment broadcast, a
// no-op on Linux). The machine-wide Path is read for the status only.
//
// What a Linux shell reads is the other face, the managed blocks of the shell start-up
// files (cli/user_path/profile.h). Linux paths compare with same_path: byte for byte,
// case-sensitive, trailing "/" removed.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/registry.h"

namespace shims {

// True when the PATH entry `a` names the folder `b`: Linux paths, compared byte for byte
// (case-sensitive) after removing trailing "/"; an entry that is empty, or only "/",
// names no folder.
bool same_path(std::string_view a, std::string_view b);

// The same under the Windows rules of a Path entry: white space and double quotes
// trimmed at both ends, "/" read as "\", trailing "\" removed, lower-cased; an entry that
// normalises to nothing names no folder.
bool same_windows_path(std::string_view a, std::string_view b);

// The Windows normal form of an entry, used only for comparisons.
std::string normalise_path_entry(std::string_view entry);

// The outcome of one step that may change one file or value.
struct StepOutcome {
  enum class Kind { changed, unchanged, failed };
  Kind kind = Kind::unchanged;
  std::string message;  // set for failed

  static StepOutcome changed() { return {Kind::changed, {}}; }
  static StepOutcome unchanged() { return {Kind::unchanged, {}}; }
  static StepOutcome failed(std::string m) { return {Kind::failed, std::move(m)}; }
};

// Told after every write or deletion of the user Path.
using ChangeNotifier = std::function<void()>;

// The environment-change broadcast for `key`. Nothing listens for it on Linux: a no-op.
void broadcast_environment_change(std::string_view key);

inline constexpr std::size_t kMaxUserPathUnits = 32767;
inline constexpr std::string_view kMachinePathKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Environment";

// The Path value as read: its text and whether it is REG_EXPAND_SZ.
struct PathValue {
  std::string text;
  bool expand = false;
};

// "HKCU\<key>\Path".
std::string user_path_name(std::string_view key);

// The value "Path" of `subkey` in `hive`; none when the key or value is missing. A
// value of another type fails with "the Path value is neither REG_SZ nor REG_EXPAND_SZ".
base::Result<std::optional<PathValue>> read_path_value(platform::windows::registry::Hive hive, std::string_view subkey);
// Writes the user Path (REG_EXPAND_SZ when `value.expand`, else REG_SZ).
base::Status write_path_value(std::string_view subkey, const PathValue& value);
// Deletes the user Path; a missing value is success.
base::Status delete_path_value(std::string_view subkey);

// The entries of a Path text: split at every ";", empty entries included.
std::vector<std::string_view> split_entries(std::string_view text);
// True when `entry` names one of `forms` (Windows rules).
bool names_any(std::string_view entry, const std::vector<std::string>& forms);

std::string with_entry_first(std::string_view old_text, std::string_view entry, const std::vector<std::string>& forms);
std::string with_entry_appended(std::string_view old_text, std::string_view entry,
                                const std::vector<std::string>& forms);
std::string without_entries(std::string_view old_text, const std::vector<std::string>& forms);

// The number of UTF-16 code units of a UTF-8 text.
std::size_t utf16_units(std::string_view text);

// The folder as a Path entry: "{} is not a UTF-8 path", "{} holds a ';' and cannot be a
// Path entry".
base::Result<std::string> path_entry_text(std::string_view folder);

// The shims folder as the Path steps see it: its text and whether it came from
// LOCALAPPDATA (then the literal "%LOCALAPPDATA%\Morvenet\bin" names it too).
struct ShimsFolderForms {
  std::string text;
  bool from_localappdata = false;
};

inline constexpr std::string_view kLiteralShimsEntry = "%LOCALAPPDATA%\\Morvenet\\bin";

std::vector<std::string> entry_forms(const ShimsFolderForms& folder);

// The shims folder first in the user Path (install-shims).
StepOutcome put_shims_first_in_user_path(const ShimsFolderForms& folder, std::string_view key,
                                         const ChangeNotifier& notify);
// Every entry naming the shims folder removed from the user Path (uninstall-shims).
StepOutcome remove_shims_from_user_path(const ShimsFolderForms& folder, std::string_view key,
                                        const ChangeNotifier& notify);

// The program's folder appended to / removed from the user Path; whether it changed.
base::Result<bool> install_path(std::string_view folder, std::string_view key, const ChangeNotifier& notify);
base::Result<bool> uninstall_path(std::string_view folder, std::string_view key, const ChangeNotifier& notify);

// %NAME% references replaced through `lookup`; unknown names and lone "%" stay as text.
std::string expand_env_refs(std::string_view text,
                            const std::function<std::optional<std::string>(std::string_view)>& lookup);

// The entries of a machine-wide Path text, split at ";" and at ":" (the registry value
// and /etc/environment): trimmed, unquoted, empty ones and those naming `folder_text`
// (Linux rules) left out.
std::vector<std::string> path_entries_without_dir(std::string_view text, std::string_view folder_text);

// The machine-wide Path as entries text for the status: the HKLM stand-in's value
// (expanded when REG_EXPAND_SZ) when present, else the PATH of `etc_environment`. Never
// fails: anything unreadable gives an empty text.
std::string machine_path_text(const std::function<std::optional<std::string>(std::string_view)>& lookup,
                              const std::string& etc_environment = "/etc/environment");

// The value of PATH in an /etc/environment text (KEY=VALUE lines, optional quotes).
std::optional<std::string> path_from_environment_file(std::string_view text);

}  // namespace shims
