#include "app/account/enrollment/loopback.h"

#include <sys/socket.h>

#include <cstdio>

#include "base/utf8.h"
#include "core/device_key/crypto_util.h"

namespace enrollment {

std::string code_challenge(std::string_view verifier) {
  return crypto_util::base64url_encode(crypto_util::sha256(verifier));
}

std::string percent_encode(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                      c == '.' || c == '_' || c == '~';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

std::string authorize_url(std::string_view control_url, std::string_view challenge, std::uint16_t port) {
  while (!control_url.empty() && control_url.back() == '/') control_url.remove_suffix(1);
  const std::string redirect = "http://127.0.0.1:" + std::to_string(port) + "/callback";
  std::string url(control_url);
  url += "/auth?source=desktop&code_challenge=";
  url += challenge;
  url += "&redirect_uri=";
  url += percent_encode(redirect);
  return url;
}

std::string_view callback_error_display(CallbackRefusal r) {
  return r == CallbackRefusal::missing ? "callback is missing token_hash" : "callback token_hash is empty";
}

std::string callback_error_text(CallbackRefusal r) { return std::string(callback_error_display(r)); }

std::variant<std::string, CallbackRefusal> find_token_hash(std::optional<std::string_view> query) {
  if (!query) return CallbackRefusal::missing;
  std::string_view q = *query;
  while (!q.empty() && q.front() == '?') q.remove_prefix(1);
  constexpr std::string_view kKey = "token_hash=";
  while (true) {
    const std::size_t amp = q.find('&');
    const std::string_view segment = q.substr(0, amp);
    if (segment.starts_with(kKey)) {
      const std::string_view value = segment.substr(kKey.size());
      if (value.empty()) return CallbackRefusal::empty;
      return std::string(value);
    }
    if (amp == std::string_view::npos) break;
    q.remove_prefix(amp + 1);
  }
  return CallbackRefusal::missing;
}

namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

LoopbackRequest parse_callback(std::string_view line) {
  std::size_t pos = 0;
  auto next_field = [&]() -> std::optional<std::string_view> {
    while (pos < line.size() && is_space(line[pos])) ++pos;
    if (pos >= line.size()) return std::nullopt;
    const std::size_t start = pos;
    while (pos < line.size() && !is_space(line[pos])) ++pos;
    return line.substr(start, pos - start);
  };
  const std::optional<std::string_view> method = next_field();
  const std::string_view target = next_field().value_or(std::string_view());
  const std::size_t question = target.find('?');
  const std::string_view path = target.substr(0, question);
  std::optional<std::string_view> query;
  if (question != std::string_view::npos) query = target.substr(question + 1);

  if (method && *method == "GET" && path == "/callback") return LoopbackRequest{LoopbackRequest::Callback{find_token_hash(query)}};

  std::string kept;
  std::size_t count = 0;
  for (std::size_t p = 0; p < path.size() && count < 128;) {
    const char32_t cp = base::utf8::decode(path, p);
    if (cp <= 0x1f || (cp >= 0x7f && cp <= 0x9f)) continue;
    base::utf8::append(kept, cp);
    ++count;
  }
  return LoopbackRequest{LoopbackRequest::Other{std::move(kept)}};
}

std::string redirect_answer(std::string_view location) {
  std::string safe;
  for (unsigned char c : location) {
    if (c < 0x20 || c == 0x7f) {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      safe += buf;
    } else {
      safe.push_back(static_cast<char>(c));
    }
  }
  return "HTTP/1.1 302 Found\r\nLocation: " + safe + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
}

namespace {
void send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return;  // write errors are ignored
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}
}  // namespace

void write_redirect(int connection, std::string_view location) { send_all(connection, redirect_answer(location)); }

void write_not_found(int connection) { send_all(connection, kNotFoundAnswer); }

std::string request_line_of(std::string_view bytes) {
  const std::size_t lf = bytes.find('\n');
  std::string line = base::utf8::lossy(bytes.substr(0, lf));
  while (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace enrollment
