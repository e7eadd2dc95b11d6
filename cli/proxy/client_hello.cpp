#include "cli/proxy/client_hello.h"

#include <optional>

namespace proxy {
namespace {

using Status = HelloRead::Status;

struct Reader {
  std::string_view data;
  std::size_t pos = 0;
  bool ok = true;

  std::size_t number(std::size_t width) {
    if (!ok || data.size() - pos < width) {
      ok = false;
      return 0;
    }
    std::size_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | static_cast<unsigned char>(data[pos + i]);
    pos += width;
    return value;
  }
  std::string_view bytes(std::size_t n) {
    if (!ok || data.size() - pos < n) {
      ok = false;
      return {};
    }
    auto out = data.substr(pos, n);
    pos += n;
    return out;
  }
};

// The ALPN ids of a ClientHello body (after its 4-byte message header); none when it
// does not read.
std::optional<std::vector<std::string>> alpn_of_hello(std::string_view body) {
  Reader r{body};
  r.bytes(2 + 32);               // version, random
  r.bytes(r.number(1));          // session id
  r.bytes(r.number(2));          // cipher suites
  r.bytes(r.number(1));          // compression methods
  if (!r.ok) return std::nullopt;
  std::vector<std::string> ids;
  if (r.pos == body.size()) return ids;  // no extensions
  Reader ext{r.bytes(r.number(2))};
  if (!r.ok) return std::nullopt;
  while (ext.ok && ext.pos < ext.data.size()) {
    const std::size_t type = ext.number(2);
    Reader content{ext.bytes(ext.number(2))};
    if (!ext.ok) return std::nullopt;
    if (type != 16) continue;
    Reader list{content.bytes(content.number(2))};
    if (!content.ok) return std::nullopt;
    while (list.ok && list.pos < list.data.size()) {
      const auto id = list.bytes(list.number(1));
      if (!list.ok || id.empty()) return std::nullopt;
      ids.emplace_back(id);
    }
    if (!list.ok) return std::nullopt;
  }
  if (!ext.ok) return std::nullopt;
  return ids;
}

}  // namespace

HelloRead read_client_hello(std::string_view bytes) {
  std::string message;
  std::size_t pos = 0;
  while (true) {
    if (bytes.size() - pos < 5) break;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + pos);
    if (p[0] != 22 || p[1] != 3) return {Status::not_tls, {}};
    const std::size_t length = (static_cast<std::size_t>(p[3]) << 8) | p[4];
    if (length == 0) return {Status::not_tls, {}};
    if (bytes.size() - pos - 5 < length) {
      // A partial record still tells the message type.
      message.append(bytes.substr(pos + 5));
      pos = bytes.size();
      break;
    }
    message.append(bytes.substr(pos + 5, length));
    pos += 5 + length;
    if (static_cast<unsigned char>(message[0]) != 1) return {Status::not_tls, {}};
    if (message.size() >= 4) {
      const std::size_t want = 4 + ((static_cast<std::size_t>(static_cast<unsigned char>(message[1])) << 16) |
                                    (static_cast<std::size_t>(static_cast<unsigned char>(message[2])) << 8) |
                                    static_cast<unsigned char>(message[3]));
      if (want > kClientHelloLimit) return {Status::not_tls, {}};
      if (message.size() >= want) {
        auto alpn = alpn_of_hello(std::string_view(message).substr(4, want - 4));
        if (!alpn) return {Status::not_tls, {}};
        return {Status::hello, std::move(*alpn)};
      }
    }
  }
  if (pos < bytes.size() && bytes.size() - pos >= 1 && static_cast<unsigned char>(bytes[pos]) != 22)
    return {Status::not_tls, {}};
  if (pos < bytes.size() && bytes.size() - pos >= 2 && static_cast<unsigned char>(bytes[pos + 1]) != 3)
    return {Status::not_tls, {}};
  if (!message.empty() && static_cast<unsigned char>(message[0]) != 1) return {Status::not_tls, {}};
  if (message.size() >= 4) {
    const std::size_t want = 4 + ((static_cast<std::size_t>(static_cast<unsigned char>(message[1])) << 16) |
                                  (static_cast<std::size_t>(static_cast<unsigned char>(message[2])) << 8) |
                                  static_cast<unsigned char>(message[3]));
    if (want > kClientHelloLimit) return {Status::not_tls, {}};
  }
  return {Status::need_more, {}};
}

}  // namespace proxy
