// The strict JSON reader on any bytes. A value it accepts is written back (compact and
// indented) as valid UTF-8 that reads back as an equal value, and the compact form is a
// fixed point; a tighter depth bound never accepts what the default bound refuses.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/utf8.h"
#include "fuzz/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = base::parse_strict(text);
  auto shallow = base::parse_strict(text, 4);
  if (!parsed) {
    FUZZ_CHECK(!shallow);
    FUZZ_CHECK(!parsed.error().message.empty());
    return 0;
  }
  if (shallow) FUZZ_CHECK(base::json_equal(*shallow, *parsed));

  const std::string compact = base::dump_compact(*parsed);
  FUZZ_CHECK(base::utf8::valid(compact));
  auto again = base::parse_strict(compact);
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(base::json_equal(*again, *parsed));
  FUZZ_CHECK(base::dump_compact(*again) == compact);

  const std::string pretty = base::dump_pretty(*parsed);
  auto from_pretty = base::parse_strict(pretty);
  FUZZ_CHECK(from_pretty.has_value());
  FUZZ_CHECK(base::json_equal(*from_pretty, *parsed));
  return 0;
}
