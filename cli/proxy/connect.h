// The proxy's CONNECT front: the request head, its first line, the target and the fixed
// answers of a client connection.
//
// Everything here is pure text work; the reading and writing around it is in proxy.cpp
// (accept loop, one connection, the tunnel). The capture subcommand's recording proxy
// uses the same reader and parser.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace proxy {

inline constexpr std::string_view kResponse405 =
    "HTTP/1.1 405 Method Not Allowed\r\nAllow: CONNECT\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kResponse400 =
    "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
inline constexpr std::string_view kResponse200 = "HTTP/1.1 200 Connection Established\r\n\r\n";
inline constexpr std::string_view kResponse502 =
    "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

inline constexpr std::size_t kClientReadBuffer = 8192;
inline constexpr std::size_t kHeadLimit = 16384;
inline constexpr std::size_t kTunnelBuffer = 8192;
// The send buffer of a client connection. The kernel would grow it to megabytes for a
// client that stops reading, and every byte taken there is a byte read from the host
// (and seen by a meter or a recording); kept this small, a write that the client does
// not take stalls the reading from the host within a few hundred KiB, as flow control
// does for HTTP/2. On loopback it is still many round trips of room.
inline constexpr int kClientSendBuffer = 128 * 1024;

// The first line of a request head.
struct ConnectLine {
  enum class Kind : std::uint8_t { connect, not_connect, malformed };
  Kind kind = Kind::malformed;
  std::string target;  // for connect only
  friend bool operator==(const ConnectLine&, const ConnectLine&) = default;
};

// Where the head ends in `collected` (the position just after its empty line), looking
// from two bytes before `previous_end` on; none while the head goes on.
std::optional<std::size_t> find_head_end(std::string_view collected, std::size_t previous_end);

// The request line: CONNECT with its target, another well-formed HTTP/1.x request, or
// malformed. Header lines are not looked at.
ConnectLine parse_connect_line(std::string_view head);

// Host and port of a CONNECT target, split at the last ':'; brackets of "[…]" removed.
// Looser than the adapter contract's splitter: any name or address text goes.
std::optional<std::pair<std::string, std::uint16_t>> split_host_port(std::string_view target);

// True when the lower-cased target equals one of `intercept_hosts` byte for byte.
bool is_intercepted(const std::vector<std::string>& intercept_hosts, std::string_view target);

// The host names the leaf certificate covers: the hosts of the intercept entries that
// split, first appearance kept.
std::vector<std::string> intercept_host_names(const std::vector<std::string>& intercept_hosts);

}  // namespace proxy
