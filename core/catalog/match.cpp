#include "core/catalog/match.h"

#include <algorithm>
#include <array>

#include <openssl/evp.h>

#include "base/unicode.h"
#include "base/utf8.h"
#include "core/catalog/text.h"

namespace catalog {
namespace {

using text::ascii_iequal;

std::optional<std::string> trimmed_non_empty(std::optional<std::string_view> s) {
  if (!s) return std::nullopt;
  std::string_view t = text::trim(*s);
  if (t.empty()) return std::nullopt;
  return std::string(t);
}

bool is_separator(char c) { return c == '\n' || c == '\r' || c == '+' || c == ',' || c == ';'; }

void skip_white_space(std::string_view s, std::size_t& pos) {
  while (pos < s.size()) {
    std::size_t next = pos;
    if (!base::unicode::is_white_space(base::utf8::decode(s, next))) return;
    pos = next;
  }
}

void skip_blanks(std::string_view s, std::size_t& pos) {
  while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
}

std::vector<std::string_view> split_any(std::string_view s, std::string_view seps) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = s.find_first_of(seps, start);
    if (at == std::string_view::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    start = at + 1;
  }
}

// The publisher id part of a family, when the family has one of the right length.
std::optional<std::string_view> family_publisher_id(std::string_view family) {
  std::size_t at = family.rfind('_');
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view id = family.substr(at + 1);
  if (id.size() != 13) return std::nullopt;
  return id;
}

bool publisher_id_matches(std::string_view family, std::string_view signer) {
  auto id = family_publisher_id(family);
  return id && ascii_iequal(*id, publisher_id(signer));
}

bool listed(std::span<const std::string> list, std::string_view s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

void push_unique(std::vector<std::string>& list, const std::string& s) {
  if (!listed(list, s)) list.push_back(s);
}

bool same_app(const CatalogRow& a, const CatalogRow& b) {
  return a.signer == b.signer && a.vendor == b.vendor && a.display_name == b.display_name &&
         a.ai_capability == b.ai_capability && a.logo_slug == b.logo_slug;
}

PresenceKind start_kind(const SessionProcess& p) {
  return p.owns_window ? PresenceKind::started_with_window : PresenceKind::started_without_window;
}

}  // namespace

CatalogMatch find_app_by_name_and_publisher(const CatalogIndex& index, std::string_view name,
                                            std::optional<std::string_view> signer) {
  bool name_known = false;
  for (const CatalogRow& row : index.rows) {
    if (row.key != name) continue;
    name_known = true;
    // A row without signer (a Linux executable) is the app of a process without one.
    if (row.signer.empty() ? !signer : signer && row.signer == *signer) return Catalogued{row};
  }
  if (name_known) return Suspected{true};
  if (signer && listed(index.vendor_signers, *signer)) return Suspected{false};
  return NotCatalogued{};
}

std::optional<std::string> publisher_from_subject(std::string_view s) {
  std::vector<std::pair<std::string_view, std::string>> pairs;
  std::size_t pos = 0;
  for (;;) {
    skip_white_space(s, pos);
    if (pos >= s.size()) break;

    std::size_t eq = pos;
    while (eq < s.size() && s[eq] != '=' && !is_separator(s[eq])) ++eq;
    if (eq >= s.size() || s[eq] != '=') return std::nullopt;
    std::string_view type = text::trim(s.substr(pos, eq - pos));
    if (type.empty()) return std::nullopt;
    pos = eq + 1;
    skip_blanks(s, pos);

    std::string value;
    bool more = false;
    if (pos < s.size() && s[pos] == '"') {
      ++pos;
      for (;;) {
        if (pos >= s.size()) return std::nullopt;  // no closing quote
        if (s[pos] == '"') {
          if (pos + 1 < s.size() && s[pos + 1] == '"') {
            value += '"';
            pos += 2;
            continue;
          }
          ++pos;
          break;
        }
        value += s[pos++];
      }
      skip_blanks(s, pos);
      if (pos < s.size()) {
        if (!is_separator(s[pos])) return std::nullopt;
        ++pos;
        more = true;
      }
    } else {
      std::size_t end = pos;
      while (end < s.size() && !is_separator(s[end])) ++end;
      value.assign(s.substr(pos, end - pos));
      more = end < s.size();
      pos = more ? end + 1 : end;
    }
    pairs.emplace_back(type, std::move(value));
    if (!more) break;
  }

  std::optional<std::string_view> common;
  for (const auto& [type, value] : pairs) {
    if (!(ascii_iequal(type, "CN") || type == "2.5.4.3" || ascii_iequal(type, "OID.2.5.4.3"))) continue;
    std::string_view v = text::trim(value);
    if (common && *common != v) return std::nullopt;
    common = v;
  }
  if (!common || common->empty()) return std::nullopt;
  return std::string(*common);
}

std::optional<std::vector<std::string>> split_path_components(std::string_view path) {
  if (path.size() > 3 && path.starts_with(R"(\\?\)")) path.remove_prefix(4);
  std::vector<std::string> out;
  for (std::string_view c : split_any(path, "\\/")) {
    if (c == "." || c == "..") return std::nullopt;
    out.emplace_back(c);
  }
  return out;
}

bool path_is_below(std::string_view path, std::string_view root) {
  auto p = split_path_components(path);
  auto r = split_path_components(root);
  if (!p || !r) return false;
  if (!r->empty() && r->back().empty()) r->pop_back();
  if (std::all_of(r->begin(), r->end(), [](const std::string& c) { return c.empty(); })) return false;
  if (p->size() <= r->size() || p->back().empty()) return false;
  for (std::size_t i = 0; i < r->size(); ++i)
    if (!ascii_iequal((*r)[i], (*p)[i])) return false;
  return true;
}

bool has_package_family_shape(std::string_view s) {
  std::size_t at = s.rfind('_');
  if (at == std::string_view::npos || at == 0) return false;
  for (char c : s.substr(0, at)) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) return false;
  }
  std::string_view id = s.substr(at + 1);
  if (id.size() != 13) return false;
  return std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z' && c != 'i' && c != 'l' && c != 'o' && c != 'u');
  });
}

AppIdentity match_package_family_name(std::optional<std::string_view> primary,
                                      std::optional<std::string_view> secondary, std::string_view key,
                                      std::optional<std::string_view> publisher) {
  AppIdentity id;
  if (auto p = trimmed_non_empty(primary)) {
    id.name = std::move(*p);
  } else if (auto s = trimmed_non_empty(secondary); s && !has_package_family_shape(*s)) {
    id.name = std::move(*s);
  } else {
    id.name = text::lower(text::trim(key));
  }
  id.publisher = trimmed_non_empty(publisher);
  return id;
}

std::string publisher_id(std::string_view publisher) {
  // UTF-16LE of "CN=" + publisher.
  std::string dn = "CN=";
  dn.append(publisher);
  std::string utf16;
  utf16.reserve(dn.size() * 2);
  auto put = [&](std::uint16_t u) {
    utf16.push_back(static_cast<char>(u & 0xFF));
    utf16.push_back(static_cast<char>(u >> 8));
  };
  for (std::size_t pos = 0; pos < dn.size();) {
    char32_t cp = base::utf8::decode(dn, pos);
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(static_cast<std::uint16_t>(0xD800 + (cp >> 10)));
      put(static_cast<std::uint16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      put(static_cast<std::uint16_t>(cp));
    }
  }

  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int len = 0;
  if (EVP_Digest(utf16.data(), utf16.size(), digest.data(), &len, EVP_sha256(), nullptr) != 1 || len < 8)
    return {};
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | digest[static_cast<std::size_t>(i)];
  // 65 bits: the 64 of v followed by one zero bit, cut into 13 groups of 5.
  static constexpr char kAlphabet[] = "0123456789abcdefghjkmnpqrstvwxyz";
  const unsigned __int128 bits = static_cast<unsigned __int128>(v) << 1;
  std::string out(13, '0');
  for (int i = 0; i < 13; ++i)
    out[static_cast<std::size_t>(i)] = kAlphabet[static_cast<unsigned>((bits >> (60 - 5 * i)) & 31)];
  return out;
}

std::optional<std::string> package_family_in_path(std::string_view path, std::span<const std::string> families) {
  auto parts = split_any(path, "\\/");
  if (parts.size() < 2) return std::nullopt;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    std::string_view comp = parts[i];
    for (const std::string& family : families) {
      if (ascii_iequal(comp, family)) return family;
      std::size_t at = family.rfind('_');
      if (at == std::string::npos) continue;
      std::string_view name = std::string_view(family).substr(0, at);
      std::string_view id = std::string_view(family).substr(at + 1);
      auto pieces = split_any(comp, "_");
      if (pieces.size() == 5 && ascii_iequal(pieces[0], name) && ascii_iequal(pieces[4], id)) return family;
    }
  }
  return std::nullopt;
}

std::optional<std::string> package_family_for_path(const CatalogIndex& index, std::string_view path,
                                                   std::optional<std::string_view> publisher) {
  auto pub = trimmed_non_empty(publisher);
  if (!pub) return std::nullopt;
  auto family = package_family_in_path(path, index.package_families);
  if (!family) return std::nullopt;
  bool paired = std::any_of(index.rows.begin(), index.rows.end(),
                            [&](const CatalogRow& r) { return r.key == *family && r.signer == *pub; });
  if (!paired) return std::nullopt;
  return family;
}

std::optional<std::string> publisher_for_package(const CatalogIndex& index, std::string_view family, int origin,
                                                 std::optional<std::string_view> publisher) {
  if (origin != package_origin::inbox && origin != package_origin::store &&
      origin != package_origin::line_of_business)
    return std::nullopt;
  if (auto pub = trimmed_non_empty(publisher)) return pub;
  if (!listed(index.package_families, family)) return std::nullopt;

  std::vector<const CatalogRow*> candidates;
  for (const CatalogRow& r : index.rows)
    if (r.key == family) candidates.push_back(&r);

  auto single = [](const std::vector<std::string>& signers) -> std::optional<std::string> {
    if (signers.size() == 1) return signers.front();
    return std::nullopt;
  };

  // First pass: the signer whose publisher id the family carries.
  std::vector<std::string> by_id;
  for (const CatalogRow* c : candidates)
    if (publisher_id_matches(family, c->signer)) push_unique(by_id, c->signer);
  if (!by_id.empty()) return single(by_id);

  // Second pass: pass over a signer that another package of the same app proves its own.
  std::vector<std::string> rest;
  for (const CatalogRow* c : candidates) {
    bool proven_elsewhere = std::any_of(index.rows.begin(), index.rows.end(), [&](const CatalogRow& r) {
      return same_app(r, *c) && r.key != c->key && listed(index.package_families, r.key) &&
             publisher_id_matches(r.key, r.signer);
    });
    if (!proven_elsewhere) push_unique(rest, c->signer);
  }
  return single(rest);
}

std::optional<std::string> match_installed_app(const CatalogIndex& index, std::string_view family, int origin,
                                               std::optional<std::string_view> publisher,
                                               std::string_view image_path,
                                               std::optional<std::string_view> package_root) {
  if (trimmed_non_empty(publisher)) return publisher_for_package(index, family, origin, publisher);
  if (package_root && path_is_below(image_path, *package_root))
    return publisher_for_package(index, family, origin, publisher);
  return std::nullopt;
}

std::vector<ProcessPresenceChange> match_running_processes(ProcessPresenceTable& table,
                                                           std::span<const SessionProcess> records,
                                                           std::uint32_t session_id) {
  // The session's records by ascending pid, the first of a pid counting.
  std::vector<const SessionProcess*> current;
  current.reserve(records.size());
  bool ascending = true;
  for (const SessionProcess& p : records) {
    if (p.session_id != session_id) continue;
    if (!current.empty() && current.back()->pid >= p.pid) ascending = false;
    current.push_back(&p);
  }
  if (!ascending) {
    // The records lie in one span, so their addresses keep their order among equal pids.
    const auto by_pid = [](const SessionProcess* a, const SessionProcess* b) {
      return a->pid != b->pid ? a->pid < b->pid : a < b;
    };
    std::sort(current.begin(), current.end(), by_pid);
    current.erase(std::unique(current.begin(), current.end(),
                              [](const SessionProcess* a, const SessionProcess* b) { return a->pid == b->pid; }),
                  current.end());
  }

  // One walk through both in pid order. An entry's lowered name is its image name lowered,
  // so a record of the same image name keeps the entry without lowering anything.
  std::vector<ProcessPresenceChange> changes;
  std::vector<ProcessPresenceChange> starts;
  const auto stop = [&](ProcessPresenceTable::iterator at) {
    const PresenceEntry& entry = at->second;
    PresenceKind kind = entry.start_kind == PresenceKind::started_with_window ? PresenceKind::stopped_with_window
                                                                              : PresenceKind::stopped_without_window;
    changes.push_back({entry.image_name, kind, at->first});
  };
  auto at = table.begin();
  for (const SessionProcess* proc : current) {
    for (; at != table.end() && at->first < proc->pid; at = table.erase(at)) stop(at);
    if (at != table.end() && at->first == proc->pid) {
      PresenceEntry& entry = at->second;
      if (proc->image_name != entry.image_name) {
        std::string lowered = text::lower(proc->image_name);
        if (lowered != entry.lowered_name) {
          stop(at);
          starts.push_back({proc->image_name, start_kind(*proc), proc->pid});
          entry = PresenceEntry{std::move(lowered), proc->image_name, start_kind(*proc)};
        }
      }
      ++at;
      continue;
    }
    starts.push_back({proc->image_name, start_kind(*proc), proc->pid});
    table.emplace_hint(at, proc->pid, PresenceEntry{text::lower(proc->image_name), proc->image_name, start_kind(*proc)});
  }
  for (; at != table.end(); at = table.erase(at)) stop(at);
  changes.insert(changes.end(), std::make_move_iterator(starts.begin()), std::make_move_iterator(starts.end()));
  return changes;
}

std::pair<ProcessPresenceTable, std::vector<ProcessPresenceChange>> match_running_processes_default(
    std::span<const SessionProcess> records, std::uint32_t session_id) {
  ProcessPresenceTable table;
  auto changes = match_running_processes(table, records, session_id);
  return {std::move(table), std::move(changes)};
}

}  // namespace catalog
