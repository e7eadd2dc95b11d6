// The proxies' CONNECT front on any bytes. The first byte sets the sizes of the pieces the
// head arrives in (as reads from the socket would cut it); the end of the head found piece
// by piece, each search starting where the last one stopped, is the end found over all
// the bytes at once. The request line and its target are then read: a CONNECT target is
// a single word, and a target that splits gives a host without control bytes or '/' and a
// port from 1 to 65535.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/proxy/connect.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 64;
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  const std::optional<std::size_t> at_once = proxy::find_head_end(bytes, 0);
  std::string collected;
  std::optional<std::size_t> found;
  for (std::size_t at = 0; at < bytes.size() && !found; at += piece) {
    const std::size_t previous = collected.size();
    collected.append(bytes.substr(at, piece));
    found = proxy::find_head_end(collected, previous);
  }
  FUZZ_CHECK(found == at_once);
  if (at_once) {
    FUZZ_CHECK(*at_once >= 2 && *at_once <= bytes.size());
    FUZZ_CHECK(bytes[*at_once - 1] == '\n');
  }

  const std::string_view head = at_once ? bytes.substr(0, *at_once) : bytes;
  const proxy::ConnectLine line = proxy::parse_connect_line(head);
  if (line.kind != proxy::ConnectLine::Kind::connect) {
    FUZZ_CHECK(line.target.empty());
    return 0;
  }
  FUZZ_CHECK(!line.target.empty());
  FUZZ_CHECK(line.target.find(' ') == std::string::npos && line.target.find('\n') == std::string::npos);
  if (auto split = proxy::split_host_port(line.target)) {
    FUZZ_CHECK(!split->first.empty() && split->second >= 1);
    for (unsigned char c : split->first) FUZZ_CHECK(c >= 0x20 && c != 0x7f && c != '/');
    FUZZ_CHECK(line.target.size() > split->first.size());
  }
  (void)proxy::is_intercepted({"api.test:443"}, line.target);
  return 0;
}
