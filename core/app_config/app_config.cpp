#include "core/app_config/app_config.h"

#include <algorithm>
#include <charconv>
#include <set>

#include "core/codec/codec.h"
#include "core/device_key/crypto_util.h"

namespace app_config {
namespace {

base::Result<std::string> text_member(const base::Json& obj, std::string_view key, std::string_view where,
                                      bool allow_empty = false) {
  const std::string* s = base::find_string(obj, key);
  if (!s) return base::fail(std::string(where) + "." + std::string(key) + " must be a text");
  if (s->empty() && !allow_empty) return base::fail(std::string(where) + "." + std::string(key) + " must not be empty");
  return *s;
}

base::Result<std::vector<std::string>> text_list(const base::Json& obj, std::string_view key, std::string_view where) {
  const base::Json* v = base::find_member(obj, key);
  if (!v || !v->is_array()) return base::fail(std::string(where) + "." + std::string(key) + " must be a list of texts");
  std::vector<std::string> out;
  for (const auto& e : *v) {
    if (!e.is_string() || e.get_ref<const std::string&>().empty())
      return base::fail(std::string(where) + "." + std::string(key) + " must be a list of texts");
    out.push_back(e.get<std::string>());
  }
  return out;
}

bool is_number_text(std::string_view s) {
  if (s.empty()) return false;
  if (s.size() > 1 && s[0] == '0') return false;
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool is_ident_list(std::string_view s, bool numeric_rule) {
  if (s.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const auto dot = s.find('.', start);
    const std::string_view part = s.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (part.empty()) return false;
    for (char c : part)
      if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-')) return false;
    const bool all_digits = std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (numeric_rule && all_digits && part.size() > 1 && part[0] == '0') return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

// http(s)://host[:port]/path…, host of letters, digits, dots and hyphens (or 127.0.0.1).
bool is_http_url(std::string_view u, bool https_only) {
  std::string_view rest;
  if (u.starts_with("https://")) rest = u.substr(8);
  else if (!https_only && u.starts_with("http://")) rest = u.substr(7);
  else return false;
  const auto slash = rest.find('/');
  const std::string_view authority = rest.substr(0, slash);
  const auto colon = authority.rfind(':');
  const std::string_view host = authority.substr(0, colon);
  if (host.empty()) return false;
  for (char c : host)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-')) return false;
  if (colon != std::string_view::npos) {
    const std::string_view port = authority.substr(colon + 1);
    unsigned value = 0;
    auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || ec != std::errc() || p != port.data() + port.size() || value == 0 || value > 65535) return false;
  }
  for (char c : u)
    if (static_cast<unsigned char>(c) <= 0x20 || c == '"' || c == '\\' || c == 0x7f) return false;
  return true;
}

bool is_host_name(std::string_view h) {
  if (h.empty() || h.size() > 253 || h.front() == '.' || h.back() == '.' || h.front() == '-') return false;
  for (char c : h)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-')) return false;
  return h.find("..") == std::string_view::npos;
}

bool is_label_pattern(std::string_view p) {
  if (p.empty()) return false;
  for (char c : p)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_' ||
          c == '*' || c == '?'))
      return false;
  return true;
}

std::optional<double> opt_number(const base::Json& w, std::string_view key, bool& bad) {
  const base::Json* v = base::find_member(w, key);
  if (!v) return std::nullopt;
  if (!v->is_number() || v->get<double>() <= 0) {
    bad = true;
    return std::nullopt;
  }
  return v->get<double>();
}

base::Result<WindowConfig> parse_window(const base::Json& w) {
  if (!w.is_object()) return base::fail("each window must be an object");
  WindowConfig c;
  auto label = text_member(w, "label", "window");
  if (!label) return std::unexpected(label.error());
  if (!is_label_pattern(*label) || label->find_first_of("*?") != std::string::npos)
    return base::fail("window label " + *label + " is not a plain label");
  c.label = *label;
  auto url = text_member(w, "url", "window");
  if (!url) return std::unexpected(url.error());
  c.url = *url;
  auto title = text_member(w, "title", "window");
  if (!title) return std::unexpected(title.error());
  c.title = *title;
  bool bad = false;
  auto width = opt_number(w, "width", bad);
  auto height = opt_number(w, "height", bad);
  if (bad || !width || !height) return base::fail("window " + c.label + " needs a positive width and height");
  c.width = *width;
  c.height = *height;
  c.min_width = opt_number(w, "minWidth", bad);
  c.min_height = opt_number(w, "minHeight", bad);
  c.max_width = opt_number(w, "maxWidth", bad);
  c.max_height = opt_number(w, "maxHeight", bad);
  if (bad) return base::fail("window " + c.label + " has a size that is not a positive number");
  if (const base::Json* x = base::find_member(w, "x"); x && x->is_number()) c.x = x->get<double>();
  if (const base::Json* y = base::find_member(w, "y"); y && y->is_number()) c.y = y->get<double>();

  struct Flag {
    std::string_view key;
    bool WindowConfig::*member;
  };
  static constexpr Flag kFlags[] = {
      {"create", &WindowConfig::create},
      {"visible", &WindowConfig::visible},
      {"focus", &WindowConfig::focus},
      {"focusable", &WindowConfig::focusable},
      {"resizable", &WindowConfig::resizable},
      {"maximizable", &WindowConfig::maximizable},
      {"minimizable", &WindowConfig::minimizable},
      {"closable", &WindowConfig::closable},
      {"decorations", &WindowConfig::decorations},
      {"shadow", &WindowConfig::shadow},
      {"center", &WindowConfig::center},
      {"fullscreen", &WindowConfig::fullscreen},
      {"maximized", &WindowConfig::maximized},
      {"transparent", &WindowConfig::transparent},
      {"alwaysOnTop", &WindowConfig::always_on_top},
      {"alwaysOnBottom", &WindowConfig::always_on_bottom},
      {"visibleOnAllWorkspaces", &WindowConfig::visible_on_all_workspaces},
      {"skipTaskbar", &WindowConfig::skip_taskbar},
      {"contentProtected", &WindowConfig::content_protected},
      {"dragDropEnabled", &WindowConfig::drag_drop_enabled},
      {"incognito", &WindowConfig::incognito},
      {"zoomHotkeysEnabled", &WindowConfig::zoom_hotkeys_enabled},
      {"browserExtensionsEnabled", &WindowConfig::browser_extensions_enabled},
      {"acceleratorKeysEnabled", &WindowConfig::accelerator_keys_enabled},
      {"useHttpsScheme", &WindowConfig::use_https_scheme},
      {"javascriptDisabled", &WindowConfig::javascript_disabled},
      {"allowLinkPreview", &WindowConfig::allow_link_preview},
      {"generalAutofill", &WindowConfig::general_autofill},
  };
  static const std::set<std::string_view> kOther = {"label", "url", "title", "width", "height", "minWidth",
                                                     "minHeight", "maxWidth", "maxHeight", "x", "y",
                                                     "titleBarStyle", "theme", "backgroundColor"};
  for (const auto& [key, value] : w.items()) {
    const auto flag = std::find_if(std::begin(kFlags), std::end(kFlags), [&](const Flag& f) { return f.key == key; });
    if (flag != std::end(kFlags)) {
      if (!value.is_boolean()) return base::fail("window " + c.label + "." + key + " must be true or false");
      c.*(flag->member) = value.get<bool>();
    } else if (!kOther.contains(key)) {
      return base::fail("window " + c.label + " has an unknown setting " + key);
    }
  }
  if (const base::Json* s = base::find_member(w, "titleBarStyle")) {
    if (!s->is_string() || (*s != "Visible" && *s != "Transparent" && *s != "Overlay"))
      return base::fail("window " + c.label + ".titleBarStyle must be Visible, Transparent or Overlay");
    c.title_bar_style = s->get<std::string>();
  }
  if (const std::string* t = base::find_string(w, "theme")) c.theme = *t;
  if (const std::string* b = base::find_string(w, "backgroundColor")) c.background_color = *b;
  return c;
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  SemVer v;
  std::string_view core = text;
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    if (!is_ident_list(v.build, false)) return std::nullopt;
    core = core.substr(0, plus);
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    v.pre = std::string(core.substr(dash + 1));
    if (!is_ident_list(v.pre, true)) return std::nullopt;
    core = core.substr(0, dash);
  }
  std::uint64_t* parts[3] = {&v.major, &v.minor, &v.patch};
  std::size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const auto dot = core.find('.', start);
    if ((i < 2) == (dot == std::string_view::npos)) return std::nullopt;
    const std::string_view n = core.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (!is_number_text(n)) return std::nullopt;
    auto [p, ec] = std::from_chars(n.data(), n.data() + n.size(), *parts[i]);
    if (ec != std::errc() || p != n.data() + n.size()) return std::nullopt;
    start = dot + 1;
  }
  return v;
}

bool is_minisign_pubkey(std::string_view text) {
  if (text.size() != 152) return false;
  auto decoded = crypto_util::base64_decode_canonical(text);
  if (!decoded) return false;
  const std::string plain(decoded->begin(), decoded->end());
  const auto lf = plain.find('\n');
  if (lf == std::string::npos || !plain.starts_with("untrusted comment: ")) return false;
  std::string key_line = plain.substr(lf + 1);
  if (!key_line.empty() && key_line.back() == '\n') key_line.pop_back();
  if (key_line.find('\n') != std::string::npos) return false;
  auto key = crypto_util::base64_decode_canonical(key_line);
  return key && key->size() == 42 && (*key)[0] == 'E' && (*key)[1] == 'd';
}

bool label_matches(std::string_view pattern, std::string_view label) {
  // Iterative glob with backtracking over the last "*".
  std::size_t p = 0, l = 0, star = std::string_view::npos, mark = 0;
  while (l < label.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == label[l])) {
      ++p;
      ++l;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      mark = l;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      l = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

base::Result<std::string> fill_deployment_values(std::string_view document, const DeploymentValues& values) {
  if (values.csp_image_hosts.size() != 3) return base::fail("the content security policy needs exactly three image hosts");
  std::string sources;
  for (const auto& h : values.csp_image_hosts) {
    if (!is_host_name(h)) return base::fail("the image host " + h + " is not a host name");
    if (!sources.empty()) sources += ' ';
    sources += "https://" + h;
  }
  if (!is_http_url(values.update_feed_url, true)) return base::fail("the update feed address must be an https address");
  if (!is_minisign_pubkey(values.update_pubkey))
    return base::fail("the updater public key must be 152 Base64 characters of a minisign public key");
  std::string out(document);
  const std::pair<std::string_view, std::string_view> subs[] = {
      {"@CSP_IMAGE_SOURCES@", sources},
      {"@UPDATE_FEED_URL@", values.update_feed_url},
      {"@UPDATE_PUBKEY@", values.update_pubkey},
  };
  for (const auto& [placeholder, value] : subs) {
    const auto at = out.find(placeholder);
    if (at == std::string::npos) return base::fail("the configuration has no " + std::string(placeholder));
    out.replace(at, placeholder.size(), value);
  }
  return out;
}

base::Result<AppConfig> parse_config(std::string_view text) {
  auto doc = base::parse_strict(text);
  if (!doc) return base::fail("the configuration is not JSON: " + doc.error().message);
  if (!doc->is_object()) return base::fail("the configuration must be an object");
  const base::Json& d = *doc;
  for (std::string_view placeholder : {"@CSP_IMAGE_SOURCES@", "@UPDATE_FEED_URL@", "@UPDATE_PUBKEY@"})
    if (text.find(placeholder) != std::string_view::npos) return base::fail("the configuration still holds " + std::string(placeholder));
  AppConfig c;
#define TAKE(dst, expr)                                   \
  do {                                                    \
    auto taken = (expr);                                  \
    if (!taken) return std::unexpected(taken.error());    \
    dst = std::move(*taken);                              \
  } while (0)
  TAKE(c.product_name, text_member(d, "productName", "config"));
  TAKE(c.version, text_member(d, "version", "config"));
  auto semver = parse_semver(c.version);
  if (!semver) return base::fail("the version " + c.version + " is not a semantic version");
  c.semver = *semver;
  TAKE(c.identifier, text_member(d, "identifier", "config"));
  if (!is_ident_list(c.identifier, false) || c.identifier.find('.') == std::string::npos)
    return base::fail("the identifier " + c.identifier + " is not in reverse-domain form");

  const base::Json* pkg = base::find_member(d, "package");
  if (!pkg || !pkg->is_object()) return base::fail("config.package must be an object");
  c.package.name = c.product_name;
  c.package.version = c.version;
  c.package.semver = c.semver;
  TAKE(c.package.package_name, text_member(*pkg, "name", "package"));
  TAKE(c.package.authors, text_member(*pkg, "authors", "package", true));
  TAKE(c.package.description, text_member(*pkg, "description", "package"));

  const base::Json* build = base::find_member(d, "build");
  if (!build || !build->is_object()) return base::fail("config.build must be an object");
  TAKE(c.dev_url, text_member(*build, "devUrl", "build"));
  if (!is_http_url(c.dev_url, false)) return base::fail("the development address " + c.dev_url + " is not an address");
  TAKE(c.frontend_dist, text_member(*build, "frontendDist", "build"));

  const base::Json* app = base::find_member(d, "app");
  if (!app || !app->is_object()) return base::fail("config.app must be an object");
  const base::Json* windows = base::find_member(*app, "windows");
  if (!windows || !windows->is_array() || windows->empty()) return base::fail("config.app.windows must list the windows");
  std::set<std::string> labels;
  for (const auto& w : *windows) {
    auto win = parse_window(w);
    if (!win) return std::unexpected(win.error());
    if (!labels.insert(win->label).second) return base::fail("two windows have the label " + win->label);
    c.windows.push_back(std::move(*win));
  }
  const base::Json* security = base::find_member(*app, "security");
  if (!security || !security->is_object()) return base::fail("config.app.security must be an object");
  TAKE(c.csp, text_member(*security, "csp", "security"));
  if (c.csp.find('@') != std::string::npos) return base::fail("the content security policy still holds a placeholder");

  const base::Json* bundle = base::find_member(d, "bundle");
  if (!bundle || !bundle->is_object()) return base::fail("config.bundle must be an object");
  TAKE(c.bundle_icons, text_list(*bundle, "icon", "bundle"));

  const base::Json* plugins = base::find_member(d, "plugins");
  if (!plugins || !plugins->is_object()) return base::fail("config.plugins must be an object");
  c.components = *plugins;
  if (const base::Json* deep = base::find_member(*plugins, "deep-link")) {
    const base::Json* desktop = base::find_member(*deep, "desktop");
    if (!desktop) return base::fail("plugins.deep-link.desktop must be an object");
    auto schemes = text_list(*desktop, "schemes", "deep-link.desktop");
    if (!schemes) return std::unexpected(schemes.error());
    for (const auto& s : *schemes)
      if (!is_host_name(s) || s.find('.') != std::string::npos) return base::fail("the link scheme " + s + " is not a scheme");
  }
  if (const base::Json* updater = base::find_member(*plugins, "updater")) {
    auto endpoints = text_list(*updater, "endpoints", "updater");
    if (!endpoints) return std::unexpected(endpoints.error());
    for (const auto& e : *endpoints)
      if (!is_http_url(e, true)) return base::fail("the update feed address " + e + " is not an https address");
    auto key = text_member(*updater, "pubkey", "updater");
    if (!key) return std::unexpected(key.error());
    if (!is_minisign_pubkey(*key)) return base::fail("the updater public key is not a minisign public key");
  }

  const base::Json* res = base::find_member(d, "resources");
  if (!res || !res->is_object()) return base::fail("config.resources must be an object");
  TAKE(c.resources.company_name, text_member(*res, "companyName", "resources"));
  TAKE(c.resources.file_description, text_member(*res, "fileDescription", "resources"));
  TAKE(c.resources.product_name, text_member(*res, "productName", "resources"));

  const base::Json* access = base::find_member(d, "access");
  if (!access || !access->is_object()) return base::fail("config.access must be an object");
  TAKE(c.access_windows, text_list(*access, "windows", "access"));
  for (const auto& p : c.access_windows)
    if (!is_label_pattern(p)) return base::fail("the window pattern " + p + " does not compile");
  TAKE(c.access_operations, text_list(*access, "operations", "access"));
  std::sort(c.access_operations.begin(), c.access_operations.end());
  c.access_operations.erase(std::unique(c.access_operations.begin(), c.access_operations.end()), c.access_operations.end());
#undef TAKE
  return c;
}

base::Status check_png(std::string_view png, std::uint32_t size) {
  static constexpr std::string_view kSig("\x89PNG\r\n\x1a\n", 8);
  if (!png.starts_with(kSig)) return base::fail("not a PNG image");
  auto be32 = [&](std::size_t at) {
    return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
  };
  std::size_t at = kSig.size();
  std::string idat;
  std::uint32_t width = 0, height = 0;
  unsigned depth = 0, colour = 0;
  bool seen_header = false, seen_end = false;
  while (at + 12 <= png.size()) {
    const std::uint32_t len = be32(at);
    if (len > png.size() - at - 12) return base::fail("a chunk runs past the end of the image");
    const std::string_view type = png.substr(at + 4, 4);
    const std::string_view data = png.substr(at + 8, len);
    const std::uint32_t crc = be32(at + 8 + len);
    if (codec::crc32(png.substr(at + 4, 4 + len)) != crc) return base::fail("the " + std::string(type) + " chunk is damaged");
    if (!seen_header) {
      if (type != "IHDR" || len != 13) return base::fail("the image does not begin with its header");
      width = be32(at + 8);
      height = be32(at + 12);
      depth = std::uint8_t(data[8]);
      colour = std::uint8_t(data[9]);
      if (data[10] != 0 || data[11] != 0 || data[12] != 0) return base::fail("the image uses an unusual compression, filter or interlace");
      seen_header = true;
    } else if (type == "IDAT") {
      idat.append(data);
    } else if (type == "IEND") {
      seen_end = true;
      break;
    }
    at += 12 + len;
  }
  if (!seen_header || !seen_end) return base::fail("the image is cut short");
  if (width != size || height != size) return base::fail("the image is not " + std::to_string(size) + " pixels square");
  if (depth != 8 || colour != 6) return base::fail("the image is not 8-bit RGBA");
  const std::size_t expected = std::size_t(height) * (std::size_t(width) * 4 + 1);
  auto rows = codec::inflate_deflate(idat, expected);
  if (!rows) return base::fail("the image data does not inflate: " + rows.error().message);
  if (rows->size() != expected) return base::fail("the image data has the wrong length");
  for (std::size_t r = 0; r < height; ++r)
    if (std::uint8_t((*rows)[r * (std::size_t(width) * 4 + 1)]) > 4) return base::fail("a row has an unknown filter");
  return {};
}


}  // namespace app_config
