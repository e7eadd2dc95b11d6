// The strict JSON reader on any bytes. A value it accepts is written back (compact and
// indented) as valid UTF-8 that reads back as an equal value, and the compact form is a
// fixed point; a tighter depth bound never accepts what the default bound refuses; no
// accepted text holds a NUL byte.
//
// The replacing mode reads every text the default reads, as the same value; otherwise it
// reads exactly what the default reads of the replaced text, which is valid UTF-8 with
// nothing left to replace.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/utf8.h"
#include "fuzz/fuzz_check.h"

namespace {

void check_replacing_mode(std::string_view text, const base::Result<base::Json>& parsed) {
  auto lenient = base::parse_strict(text, base::kDefaultJsonDepth, base::InvalidText::replace);
  const auto replaced = base::replace_invalid_text(text);
  if (parsed) {
    FUZZ_CHECK(!replaced);
    FUZZ_CHECK(lenient.has_value());
    FUZZ_CHECK(base::json_equal(*lenient, *parsed));
    return;
  }
  if (!replaced) {
    FUZZ_CHECK(!lenient);
    return;
  }
  FUZZ_CHECK(base::utf8::valid(*replaced));
  FUZZ_CHECK(!base::replace_invalid_text(*replaced));
  auto of_replaced = base::parse_strict(*replaced);
  FUZZ_CHECK(of_replaced.has_value() == lenient.has_value());
  if (lenient) {
    FUZZ_CHECK(base::json_equal(*lenient, *of_replaced));
    FUZZ_CHECK(base::utf8::valid(base::dump_compact(*lenient)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = base::parse_strict(text);
  auto shallow = base::parse_strict(text, 4);
  check_replacing_mode(text, parsed);
  if (!parsed) {
    FUZZ_CHECK(!shallow);
    FUZZ_CHECK(!parsed.error().message.empty());
    return 0;
  }
  if (shallow) FUZZ_CHECK(base::json_equal(*shallow, *parsed));
  // A NUL byte is never part of JSON text (nlohmann's parser would end the input there).
  FUZZ_CHECK(text.find('\0') == std::string_view::npos);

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
