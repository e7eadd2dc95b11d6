#include "app/ui/deep_link/deep_link.h"

#include <cctype>
#include <cstdio>

namespace deep_link {
namespace {

bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

void percent(std::string& out, unsigned char c) {
  char buf[4];
  std::snprintf(buf, sizeof buf, "%%%02X", c);
  out += buf;
}

bool c0_control(unsigned char c) { return c <= 0x1f; }
bool in_fragment_set(unsigned char c) {
  return c0_control(c) || c > 0x7e || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`';
}
bool in_query_set(unsigned char c) {
  return c0_control(c) || c > 0x7e || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>';
}
bool in_path_set(unsigned char c) { return in_query_set(c) || c == '?' || c == '^' || c == '`' || c == '{' || c == '}'; }
bool in_userinfo_set(unsigned char c) {
  return in_path_set(c) || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' || (c >= '[' && c <= ']') ||
         c == '|';
}

std::string encode(std::string_view s, bool (*in_set)(unsigned char)) {
  std::string out;
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (in_set(c)) {
      percent(out, c);
    } else {
      out += ch;
    }
  }
  return out;
}

bool forbidden_host(unsigned char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == '#' || c == '/' || c == ':' ||
         c == '<' || c == '>' || c == '?' || c == '@' || c == '[' || c == '\\' || c == ']' || c == '^' || c == '|';
}

bool single_dot(std::string_view s) {
  return s == "." || s == "%2e" || s == "%2E";
}
bool double_dot(std::string_view s) {
  if (s.size() == 2) return s == "..";
  std::string lower(s);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower == ".%2e" || lower == "%2e." || lower == "%2e%2e";
}

bool special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

}  // namespace

std::optional<std::string> serialise_url(std::string_view text) {
  // Leading and trailing C0 controls and spaces go, tabs and newlines anywhere.
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= 0x20) text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= 0x20) text.remove_suffix(1);
  std::string in;
  for (char c : text)
    if (c != '\t' && c != '\n' && c != '\r') in += c;

  std::size_t colon = in.find(':');
  if (colon == std::string::npos || colon == 0 || !is_alpha(in[0])) return std::nullopt;
  std::string scheme;
  for (std::size_t i = 0; i < colon; ++i) {
    const char c = in[i];
    if (!(is_alpha(c) || is_digit(c) || c == '+' || c == '-' || c == '.')) return std::nullopt;
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  if (special(scheme)) return std::nullopt;
  std::string_view rest = std::string_view(in).substr(colon + 1);

  std::optional<std::string> fragment;
  if (auto h = rest.find('#'); h != std::string_view::npos) {
    fragment = encode(rest.substr(h + 1), in_fragment_set);
    rest = rest.substr(0, h);
  }
  std::optional<std::string> query;
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    query = encode(rest.substr(q + 1), in_query_set);
    rest = rest.substr(0, q);
  }

  std::string out = scheme + ":";
  std::optional<std::string> host;
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    const std::size_t end = std::min(rest.find('/'), rest.size());
    std::string_view authority = rest.substr(0, end);
    rest = rest.substr(end);
    std::string userinfo;
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      std::string_view ui = authority.substr(0, at);
      authority = authority.substr(at + 1);
      const auto c = ui.find(':');
      const std::string user = encode(ui.substr(0, c), in_userinfo_set);
      const std::string pass = c == std::string_view::npos ? "" : encode(ui.substr(c + 1), in_userinfo_set);
      if (!user.empty() || !pass.empty()) userinfo = user + (pass.empty() ? "" : ":" + pass) + "@";
    }
    std::string port;
    if (auto c = authority.rfind(':'); c != std::string_view::npos && authority.find('[') == std::string_view::npos) {
      std::string_view p = authority.substr(c + 1);
      authority = authority.substr(0, c);
      for (char d : p)
        if (!is_digit(d)) return std::nullopt;
      if (!p.empty()) {
        while (p.size() > 1 && p.front() == '0') p.remove_prefix(1);
        if (p.size() > 5 || std::stoul(std::string(p)) > 65535) return std::nullopt;
        port = ":" + std::string(p);
      }
    }
    if (authority.empty() && (!userinfo.empty() || !port.empty())) return std::nullopt;
    for (char ch : authority)
      if (forbidden_host(static_cast<unsigned char>(ch))) return std::nullopt;
    host = encode(authority, [](unsigned char c) { return c0_control(c) || c > 0x7e; });
    out += "//" + userinfo + *host + port;
  }

  // The path: segments with dot segments resolved, or an opaque path without a host.
  if (host || (!rest.empty() && rest.front() == '/')) {
    std::vector<std::string> segments;
    if (!rest.empty()) {
      std::string_view p = rest.substr(1);  // after the leading slash
      for (;;) {
        const std::size_t s = p.find('/');
        const std::string_view seg = p.substr(0, s);
        const bool last = s == std::string_view::npos;
        if (double_dot(seg)) {
          if (!segments.empty()) segments.pop_back();
          if (last) segments.emplace_back();
        } else if (single_dot(seg)) {
          if (last) segments.emplace_back();
        } else {
          segments.push_back(encode(seg, in_path_set));
        }
        if (last) break;
        p = p.substr(s + 1);
      }
    }
    // "/." keeps a path that starts with an empty segment from reading as a host.
    if (!host && segments.size() > 1 && segments[0].empty()) out += "/.";
    for (const std::string& seg : segments) out += "/" + seg;
  } else {
    out += encode(rest, [](unsigned char c) { return c0_control(c) || c > 0x7e; });
  }
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

std::vector<std::string> urls_from_args(const std::vector<std::string>& args) {
  std::vector<std::string> out;
  for (const std::string& a : args) {
    if (a.size() <= kScheme.size() || a[kScheme.size()] != ':') continue;
    bool same = true;
    for (std::size_t i = 0; i < kScheme.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(a[i])) != kScheme[i]) same = false;
    if (!same) continue;
    if (auto s = serialise_url(a)) out.push_back(std::move(*s));
  }
  return out;
}

std::string exec_argument(std::string_view arg) {
  static constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  std::string a;
  for (char c : arg) {
    if (c == '%') {
      a += "%%";
    } else {
      a += c;
    }
  }
  std::string quoted;
  if (a.find_first_of(kReserved) != std::string::npos || a.empty()) {
    quoted = "\"";
    for (char c : a) {
      if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
      quoted += c;
    }
    quoted += "\"";
  } else {
    quoted = a;
  }
  // The key's value is a string: a backslash is written twice.
  std::string out;
  for (char c : quoted) {
    if (c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string desktop_entry(std::string_view program) {
  return "[Desktop Entry]\n"
         "Type=Application\n"
         "Name=Morvenet\n"
         "Comment=Tarvik Desktop\n"
         "Exec=" +
         exec_argument(program) +
         " %u\n"
         "Terminal=false\n"
         "NoDisplay=true\n"
         "MimeType=x-scheme-handler/morvenet;\n";
}

std::optional<std::string> with_default_handler(std::string_view mimeapps) {
  const std::string ours = std::string(kMimeType) + "=" + std::string(kDesktopFile) + ";";
  std::vector<std::string> lines;
  std::size_t pos = 0;
  while (pos < mimeapps.size()) {
    std::size_t nl = mimeapps.find('\n', pos);
    if (nl == std::string_view::npos) nl = mimeapps.size();
    lines.emplace_back(mimeapps.substr(pos, nl - pos));
    pos = nl + 1;
  }
  int section = -1;
  bool in_defaults = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view l = lines[i];
    if (!l.empty() && l.front() == '[') {
      in_defaults = l == "[Default Applications]";
      if (in_defaults) section = static_cast<int>(i);
      continue;
    }
    if (in_defaults && l.substr(0, kMimeType.size() + 1) == std::string(kMimeType) + "=") {
      std::string_view value = l.substr(kMimeType.size() + 1);
      if (value == std::string(kDesktopFile) + ";" || value == kDesktopFile) return std::nullopt;
      if (!value.empty()) return std::nullopt;  // another program holds it
      lines[i] = ours;
      section = -2;
    }
  }
  if (section == -1) {
    if (!lines.empty() && !lines.back().empty()) lines.emplace_back();
    lines.emplace_back("[Default Applications]");
    lines.push_back(ours);
  } else if (section >= 0) {
    lines.insert(lines.begin() + section + 1, ours);
  }
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  return out;
}

}  // namespace deep_link
