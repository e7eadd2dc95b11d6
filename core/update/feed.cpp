#include "core/update/feed.h"

#include "base/time_text.h"

namespace update {
namespace {

std::string missing_field(std::string_view key) { return "missing field `" + std::string(key) + "`"; }
std::string invalid_type(std::string_view key, std::string_view expected) {
  return "invalid type for `" + std::string(key) + "`, expected " + std::string(expected);
}

base::Result<std::optional<std::string>> optional_text(const base::Json& doc, std::string_view key) {
  const base::Json* v = base::find_member(doc, key);
  if (!v || v->is_null()) return std::optional<std::string>();
  if (!v->is_string()) return base::fail(invalid_type(key, "a string"));
  return std::optional<std::string>(v->get<std::string>());
}

base::Result<FeedEntry> read_entry(const base::Json& v) {
  if (!v.is_object()) return base::fail(invalid_type("platforms", "an object of entries"));
  auto url = optional_text(v, "url");
  if (!url) return std::unexpected(url.error());
  auto sig = optional_text(v, "signature");
  if (!sig) return std::unexpected(sig.error());
  if (!*url) return base::fail(std::string(kUrlNotSet));
  if (!*sig) return base::fail(std::string(kSignatureNotSet));
  return FeedEntry{**url, **sig};
}

void replace_all(std::string& s, std::string_view what, std::string_view with) {
  if (what.empty()) return;
  for (std::size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + with.size()))
    s.replace(at, what.size(), with);
}

}  // namespace

std::string invalid_pub_date(std::string_view text) { return "invalid value for `pub_date`: " + std::string(text); }

std::string no_fallback_platform(const std::vector<std::string>& keys) {
  std::string list = "[";
  for (std::size_t i = 0; i < keys.size(); ++i) list += (i ? ", \"" : "\"") + keys[i] + "\"";
  list += "]";
  return "None of the fallback platforms `" + list + "` were found in the response `platforms` object";
}

base::Result<Release> read_feed(const base::Json& doc) {
  if (!doc.is_object()) return base::fail("invalid type: the update response is not an object");
  const base::Json* version = base::find_member(doc, "version");
  const base::Json* name = base::find_member(doc, "name");
  if (version && name) return base::fail("duplicate field `version`");
  if (!version) version = name;
  if (!version) return base::fail(missing_field("version"));
  if (!version->is_string()) return base::fail(invalid_type("version", "a string"));
  Release r;
  const auto text = version->get<std::string>();
  auto semver = parse_release_version(text);
  if (!semver) return base::fail("invalid value for `version`: " + text);
  r.version = *semver;

  auto notes = optional_text(doc, "notes");
  if (!notes) return std::unexpected(notes.error());
  r.notes = *notes;
  auto date = optional_text(doc, "pub_date");
  if (!date) return std::unexpected(date.error());
  if (*date && !usage::parse_rfc3339_secs(**date)) return base::fail(invalid_pub_date(**date));
  r.pub_date = *date;

  const base::Json* platforms = base::find_member(doc, "platforms");
  if (platforms && !platforms->is_null()) {
    if (!platforms->is_object()) return base::fail(invalid_type("platforms", "an object"));
    std::map<std::string, FeedEntry> entries;
    for (const auto& [key, value] : platforms->items()) {
      auto entry = read_entry(value);
      if (!entry) return std::unexpected(entry.error());
      entries.emplace(key, std::move(*entry));
    }
    r.platforms = std::move(entries);
    return r;
  }
  auto url = optional_text(doc, "url");
  if (!url) return std::unexpected(url.error());
  auto sig = optional_text(doc, "signature");
  if (!sig) return std::unexpected(sig.error());
  if (!*url) return base::fail(std::string(kUrlNotSet));
  if (!*sig) return base::fail(std::string(kSignatureNotSet));
  r.everywhere = FeedEntry{**url, **sig};
  return r;
}

std::vector<std::string> platform_keys(std::string_view target, std::string_view arch,
                                       const std::optional<std::string>& installer_kind) {
  const std::string short_key = std::string(target) + "-" + std::string(arch);
  if (!installer_kind) return {short_key};
  return {short_key + "-" + *installer_kind, short_key};
}

base::Result<FeedEntry> choose_entry(const Release& release, const std::vector<std::string>& keys) {
  if (!release.platforms) {
    if (release.everywhere) return *release.everywhere;
    return base::fail(no_fallback_platform(keys));
  }
  for (const auto& key : keys) {
    if (auto it = release.platforms->find(key); it != release.platforms->end()) return it->second;
  }
  return base::fail(no_fallback_platform(keys));
}

std::string encode_version(std::string_view version) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (char ch : version) {
    const auto b = static_cast<unsigned char>(ch);
    if (b < 0x20 || b == '+' || b >= 0x7F) {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    } else {
      out += ch;
    }
  }
  return out;
}

std::string request_url(std::string_view endpoint, const EndpointValues& values) {
  std::string url(endpoint);
  const std::string version = encode_version(values.current_version);
  const std::pair<std::string_view, const std::string*> names[] = {
      {"current_version", &version}, {"target", &values.target}, {"arch", &values.arch},
      {"bundle_type", &values.bundle_type}};
  for (const auto& [name, value] : names) replace_all(url, "%7B%7B" + std::string(name) + "%7D%7D", *value);
  for (const auto& [name, value] : names) replace_all(url, "{{" + std::string(name) + "}}", *value);
  return url;
}

bool is_valid_url(std::string_view url) {
  std::string_view rest;
  if (url.starts_with("https://")) rest = url.substr(8);
  else if (url.starts_with("http://")) rest = url.substr(7);
  else return false;
  const auto end = rest.find_first_of("/?#");
  const std::string_view authority = rest.substr(0, end);
  if (authority.empty()) return false;
  for (char c : url)
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  return true;
}

}  // namespace update
