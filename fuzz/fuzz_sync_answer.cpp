// The device-sync answer reader on any bytes: the first byte picks the status, the rest is
// the body (JSON null when it is not strict JSON). The answer's kind follows the status
// alone; level ranks stay within 0 to 4 and a refused level is given exactly when the body
// is an object with a `level` text; a bucket refusal names one of its three reasons. The
// detail text of a log line is valid UTF-8, holds no control character, has at most 200
// characters and is "no details" when the body names neither an error nor details.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include "app/account/device_sync/answers.h"
#include "base/json.h"
#include "base/utf8.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace device_sync;

void check_kind(std::uint16_t status, const SyncAnswer& a, const base::Json& body) {
  const bool level_text = body.is_object() && base::find_string(body, "level");
  if (status >= 200 && status <= 299) {
    const auto* accepted = std::get_if<answer::Accepted>(&a);
    FUZZ_CHECK(accepted);
    FUZZ_CHECK(accepted->level.has_value() == level_text);
    FUZZ_CHECK(!accepted->level || *accepted->level <= 4);
  } else if (status == 401) {
    FUZZ_CHECK(std::holds_alternative<answer::Unauthorized>(a));
  } else if (status == 403) {
    const auto* refused = std::get_if<answer::LevelRefused>(&a);
    FUZZ_CHECK(refused);
    FUZZ_CHECK(refused->level_given == level_text && refused->level <= 4);
    FUZZ_CHECK(refused->level_given || refused->level == 0);
  } else if (status == 413) {
    FUZZ_CHECK(std::holds_alternative<answer::TooLarge>(a) ||
               std::get<answer::Rejected>(a).text == "body_too_large");
  } else if (status == 422) {
    if (const auto* b = std::get_if<answer::BucketsRejected>(&a)) {
      FUZZ_CHECK(b->reason == "bucket_too_old" || b->reason == "bucket_in_future" || b->reason == "bucket_invalid");
    } else {
      FUZZ_CHECK(std::get<answer::Rejected>(a).text == "invalid_body");
    }
  } else if (status >= 500 && status <= 599) {
    FUZZ_CHECK(std::holds_alternative<answer::ServerError>(a));
  } else {
    FUZZ_CHECK(std::get<answer::Rejected>(a).text == "http_" + std::to_string(status));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static constexpr std::uint16_t kStatuses[] = {200, 202, 401, 403, 413, 422, 500, 503, 404, 302, 0, 999};
  const std::uint16_t status = kStatuses[data[0] % 12];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto parsed = base::parse_strict(text);
  const base::Json body = parsed ? std::move(*parsed) : base::Json(nullptr);

  check_kind(status, parse_response(status, body), body);

  const std::string details = error_details(body);
  if (!base::find_string(body, "error") && !base::find_string(body, "details")) FUZZ_CHECK(details == "no details");
  FUZZ_CHECK(base::utf8::valid(details));
  FUZZ_CHECK(base::utf8::count_scalars(details) <= 200);
  std::size_t pos = 0;
  while (pos < details.size()) {
    const char32_t cp = base::utf8::decode(details, pos);
    FUZZ_CHECK(!(cp < 0x20 || (cp >= 0x7F && cp <= 0x9F)));
  }
  return 0;
}
