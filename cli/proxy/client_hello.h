// Reading a TLS ClientHello from the first bytes of a connection, before any certificate
// or protocol list is chosen: the capture proxy decides what to offer from what the client
// asks, and the metering proxy which upstream connection to open beside the handshake.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace proxy {

// The most handshake bytes a ClientHello may take.
inline constexpr std::size_t kClientHelloLimit = 65536;

struct HelloRead {
  enum class Status : std::uint8_t { need_more, hello, not_tls };
  Status status = Status::need_more;
  // The ALPN ids offered, in the client's order; empty without the extension.
  std::vector<std::string> alpn;
};

// Looks at `bytes`, the connection's bytes from its start: handshake records (type 22)
// whose first message is a ClientHello (type 1), possibly spread over several records.
// Anything else, a message longer than kClientHelloLimit, or a malformed hello is not TLS.
HelloRead read_client_hello(std::string_view bytes);

}  // namespace proxy
