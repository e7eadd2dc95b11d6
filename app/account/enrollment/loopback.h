// The pieces of the browser sign-in that work on texts: the PKCE challenge, the sign-in
// URL with its loopback redirect, the classification of the browser's request line, and
// the two answers written on the loopback connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace enrollment {

// Unpadded base64url of SHA-256 of the verifier's bytes (43 characters).
std::string code_challenge(std::string_view verifier);

// "<control URL without trailing />/auth?source=desktop&code_challenge=<challenge>
// &redirect_uri=http%3A%2F%2F127.0.0.1%3A<port>%2Fcallback".
std::string authorize_url(std::string_view control_url, std::string_view challenge, std::uint16_t port);

// Every byte but A-Z a-z 0-9 - . _ ~ as "%" and two upper-case hexadecimal digits.
std::string percent_encode(std::string_view text);

enum class CallbackRefusal : std::uint8_t { missing, empty };
// "callback is missing token_hash" or "callback token_hash is empty".
std::string_view callback_error_display(CallbackRefusal refusal);
std::string callback_error_text(CallbackRefusal refusal);

struct LoopbackRequest {
  struct Callback {
    std::variant<std::string, CallbackRefusal> token_hash;
  };
  struct Other {
    std::string path;  // control characters removed, at most 128 characters; may be empty
  };
  std::variant<Callback, Other> kind;
};

// The first segment of the query that begins with "token_hash=" decides: nothing after the
// "=" is `empty`, else the rest (undecoded) is the hash. No such segment: `missing`.
std::variant<std::string, CallbackRefusal> find_token_hash(std::optional<std::string_view> query);

// A GET (exactly) of the path "/callback" (exactly) is a callback; every other request line
// is `other`.
LoopbackRequest parse_callback(std::string_view request_line);

// "HTTP/1.1 302 Found\r\nLocation: {}\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
// with the location's control bytes percent-encoded, so no header can be added through it.
std::string redirect_answer(std::string_view location);
// The 64-byte not-found answer.
inline constexpr std::string_view kNotFoundAnswer =
    "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

// Writes one redirect answer on the connection; write errors are ignored.
void write_redirect(int connection, std::string_view location);
void write_not_found(int connection);

// The request line of received bytes: the bytes before the first line feed, ill-formed
// UTF-8 replaced by U+FFFD, trailing carriage returns removed.
std::string request_line_of(std::string_view bytes);

}  // namespace enrollment
