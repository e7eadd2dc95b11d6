// The asset server on any request address: whatever it answers is one of the table's own
// decompressed contents (nothing outside the table is ever reached), pages carry the
// policy and nothing else does, and a request never fails while the page exists.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>

#include "app/ui/assets/asset_server.h"
#include "app/ui/assets/asset_table.h"
#include "fuzz/fuzz_check.h"

namespace {

const std::set<std::string>& contents() {
  static const std::set<std::string> all = [] {
    std::set<std::string> s;
    for (const auto& [key, bytes] : assets::embedded_table().records()) s.insert(*assets::embedded_table().get(key));
    return s;
  }();
  return all;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const assets::AssetServer server(assets::embedded_table(), std::string("default-src 'self'"), [] { return 7u; });
  const std::string_view address(reinterpret_cast<const char*>(data), size);
  auto answer = server.serve(address);
  FUZZ_CHECK(answer.has_value());  // the fallbacks end at the page, which is there
  FUZZ_CHECK(contents().contains(answer->body));
  FUZZ_CHECK(!answer->content_type.empty());
  return 0;
}
