// Recognising a catalogued AI app from what the operating system reports about a program:
// the name and signer matcher, the publisher of a certificate subject, the path and package
// family tests that decide an installed package's publisher, and the running-process diff.
// None of these fails: malformed input gives none or false.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/catalog/index.h"

namespace catalog {

// The name is a catalogued key and the signer is the one catalogued for it.
struct Catalogued {
  CatalogRow row;
  friend bool operator==(const Catalogued&, const Catalogued&) = default;
};
// name_known: the name is a catalogued key but not with this signer (or no signer was
// given); otherwise the name is unknown but the signer is a catalogued AI vendor.
struct Suspected {
  bool name_known = false;
  friend bool operator==(const Suspected&, const Suspected&) = default;
};
struct NotCatalogued {
  friend bool operator==(const NotCatalogued&, const NotCatalogued&) = default;
};
using CatalogMatch = std::variant<Catalogued, Suspected, NotCatalogued>;

// True for Catalogued and Suspected.
inline bool is_match(const CatalogMatch& m) { return !std::holds_alternative<NotCatalogued>(m); }

// Exact comparisons throughout (no trimming, no case folding). A row without signer (a
// Linux executable's name) is found exactly for a name without signer.
CatalogMatch find_app_by_name_and_publisher(const CatalogIndex& index, std::string_view name,
                                            std::optional<std::string_view> signer);

// The common name of a distinguished name in text form (type=value pairs separated by ",",
// "+", ";", CR or LF; values may be double-quoted with "" for a quote). Types "CN",
// "2.5.4.3" and "OID.2.5.4.3" (any case) count; their trimmed values must agree and not be
// empty. None for a malformed text.
std::optional<std::string> publisher_from_subject(std::string_view subject);

// Components split at "\" and "/" (empty ones kept) after dropping a leading `\\?\`; none
// when any component is "." or "..".
std::optional<std::vector<std::string>> split_path_components(std::string_view path);

// True when `path` lies strictly below `root`, component by component, ASCII letters
// compared without regard to case; a trailing separator of the root is ignored.
bool path_is_below(std::string_view path, std::string_view root);

// The name and publisher by which an installed item or a packaged process is reported.
struct AppIdentity {
  std::string name;
  std::optional<std::string> publisher;
  friend bool operator==(const AppIdentity&, const AppIdentity&) = default;
};

// True for name_publisherid: a last "_" that is not the first character, a name of ASCII
// letters, digits, "-" and ".", and 13 characters of digits and lower-case letters other
// than i, l, o and u.
bool has_package_family_shape(std::string_view text);

// Name: the trimmed primary name when not empty; else the trimmed secondary name when not
// empty and not shaped like a package family name; else the key trimmed and lower-cased.
// Publisher: the trimmed publisher when not empty.
AppIdentity match_package_family_name(std::optional<std::string_view> primary,
                                      std::optional<std::string_view> secondary, std::string_view key,
                                      std::optional<std::string_view> publisher);

// The 13-character Windows package publisher id of the distinguished name "CN=" + publisher.
std::string publisher_id(std::string_view publisher);

// The first family that a folder component of `path` names, either exactly (ASCII case
// ignored) or as a package full name name_version_architecture_resource_publisherid.
std::optional<std::string> package_family_in_path(std::string_view path, std::span<const std::string> families);

// The catalogued package family whose folder `path` lies in, when the catalogue pairs that
// family with the trimmed publisher; none without a publisher.
std::optional<std::string> package_family_for_path(const CatalogIndex& index, std::string_view path,
                                                   std::optional<std::string_view> publisher);

// Windows package origins.
namespace package_origin {
inline constexpr int unknown = 0;
inline constexpr int unsigned_ = 1;
inline constexpr int inbox = 2;
inline constexpr int store = 3;
inline constexpr int developer_unsigned = 4;
inline constexpr int developer_signed = 5;
inline constexpr int line_of_business = 6;
}  // namespace package_origin

// The publisher of an installed package of origin inbox, store or line of business: the
// caller's publisher when it has one, else the one catalogue signer of that family (by its
// publisher id, or else the signer no other package of the same app proves to be its own).
std::optional<std::string> publisher_for_package(const CatalogIndex& index, std::string_view family, int origin,
                                                 std::optional<std::string_view> publisher);

// publisher_for_package for a packaged process, asked only when a publisher is known or the
// image lies below the package's install folder.
std::optional<std::string> match_installed_app(const CatalogIndex& index, std::string_view family, int origin,
                                               std::optional<std::string_view> publisher,
                                               std::string_view image_path,
                                               std::optional<std::string_view> package_root);

enum class PresenceKind : std::uint8_t {
  started_with_window = 1,
  stopped_with_window = 2,
  started_without_window = 3,
  stopped_without_window = 4,
};

struct PresenceEntry {
  std::string lowered_name;  // the image name, full Unicode lower-casing
  std::string image_name;
  PresenceKind start_kind = PresenceKind::started_without_window;  // 1 or 3
  friend bool operator==(const PresenceEntry&, const PresenceEntry&) = default;
};

// Process id -> the process last seen under it. Owned by its caller; one sweep at a time.
using ProcessPresenceTable = std::map<std::uint32_t, PresenceEntry>;

inline constexpr std::uint32_t kUnknownSession = 0xFFFFFFFFu;

// One entry of the detection's process snapshot.
struct SessionProcess {
  std::string image_name;
  std::uint32_t pid = 0;
  std::uint32_t session_id = kUnknownSession;
  std::uint32_t parent_pid = 0;
  bool owns_window = false;  // owns a visible top-level window
};

struct ProcessPresenceChange {
  std::string image_name;
  PresenceKind kind = PresenceKind::started_without_window;
  std::uint32_t pid = 0;
  friend bool operator==(const ProcessPresenceChange&, const ProcessPresenceChange&) = default;
};

// The stops (ascending pid of the table), then the starts (ascending pid) of the given
// session's processes against the table; the table then holds the current processes, a pid
// keeping its first start kind while its lower-cased image name is unchanged. Only the
// names that differ from the table's are lowered (an entry's lowered name is its image
// name lowered, as this function makes it).
std::vector<ProcessPresenceChange> match_running_processes(ProcessPresenceTable& table,
                                                           std::span<const SessionProcess> records,
                                                           std::uint32_t session_id);

// The same from an empty table: every process of the session counts as started.
std::pair<ProcessPresenceTable, std::vector<ProcessPresenceChange>> match_running_processes_default(
    std::span<const SessionProcess> records, std::uint32_t session_id);

}  // namespace catalog
