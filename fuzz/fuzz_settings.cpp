// The settings block and PATCH answer readers on any bytes. The first byte picks the
// answer's status; the rest is the body. A block that is read keeps only locks of lockable
// keys with valid values and an etag of 1 to 128 bytes, and written back in its wire form
// reads as the same block; every key of the table has an effective value that is the lock,
// a valid value or the default; a locked key refuses a synced write of any valid value as
// locked by the organisation; settling pending writes refuses only locked keys, leaves no
// locked key pending and changes nothing when done twice. The settings view written from
// the block is valid UTF-8 and strict JSON; a refusal's code has at most 64 characters.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/utf8.h"
#include "core/settings/model.h"
#include "core/settings/views.h"
#include "fuzz/fuzz_check.h"

namespace {

using base::Json;

Json layer_json(const settings::Layer& layer) {
  Json out = Json::object();
  for (const auto& [k, v] : layer) out[k] = v;
  return out;
}

Json wire_form(const settings::SettingsBlock& block) {
  Json out = Json::object();
  out["version"] = 1;
  out["etag"] = block.etag;
  out["org"] = layer_json(block.org);
  out["user"] = layer_json(block.user);
  out["device"] = layer_json(block.device);
  Json locks = Json::object();
  for (const auto& [k, v] : block.locks) locks[k] = Json{{"value", v}};
  out["locks"] = std::move(locks);
  return out;
}

void check_block(const settings::SettingsBlock& block) {
  FUZZ_CHECK(!block.etag.empty() && block.etag.size() <= 128);
  for (const auto& [key, value] : block.locks) {
    const settings::SettingSpec* spec = settings::spec_for_key(key);
    FUZZ_CHECK(spec && spec->lockable && settings::validate_value(*spec, value));
  }
  const auto again = settings::parse_settings_block(wire_form(block));
  FUZZ_CHECK(again.has_value() && *again == block);

  settings::SettingsView view;
  view.etag = block.etag;
  for (const settings::SettingSpec& spec : settings::spec_table()) {
    const auto e = settings::effective_value(block, spec.key);
    FUZZ_CHECK(e.has_value());
    FUZZ_CHECK(e->locked == block.locks.contains(std::string(spec.key)));
    FUZZ_CHECK(e->locked || settings::validate_value(spec, e->value) ||
               base::json_equal(e->value, settings::default_value(spec.key)));
    if (e->locked) {
      const auto synced = settings::check_synced_write(&block, spec.key, e->value);
      FUZZ_CHECK(synced == settings::WriteCheck::locked_by_org || synced == settings::WriteCheck::not_writable);
      const auto local = settings::check_write(&block, spec.key, e->value);
      FUZZ_CHECK(local == settings::WriteCheck::locked_by_org || local == settings::WriteCheck::not_writable);
    }
    view.settings[std::string(spec.key)] = settings::ViewEntry{e->value, e->locked, false};
  }
  const std::string text = settings::serialize_settings_view(view);
  FUZZ_CHECK(base::utf8::valid(text));
  FUZZ_CHECK(base::parse_strict(text).has_value());

  // The block's own layers and locks as pending writes, then settled by the block.
  settings::Pending pending;
  for (const auto* layer : {&block.user, &block.device, &block.locks}) {
    for (const auto& [k, v] : *layer) settings::insert_pending(pending, k, v);
  }
  const auto refusals = settings::reconcile_pending(pending, block);
  for (const auto& r : refusals) {
    FUZZ_CHECK(r.code == "locked_by_org");
    FUZZ_CHECK(block.locks.contains(r.key));
  }
  for (const auto& key : settings::pending_keys(pending)) {
    FUZZ_CHECK(settings::check_synced_write(&block, key, pending.at(key)) != settings::WriteCheck::locked_by_org);
  }
  const settings::Pending settled = pending;
  FUZZ_CHECK(settings::reconcile_pending(pending, block).empty());
  FUZZ_CHECK(pending == settled);
  const std::string body = base::dump_compact(settings::build_patch_body(pending, "2026-01-01T00:00:00Z", "d"));
  FUZZ_CHECK(base::utf8::valid(body));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  static constexpr long kStatuses[] = {200, 204, 299, 403, 409, 422, 500, 301};
  const long status = kStatuses[data[0] % 8];
  const std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
  auto parsed = base::parse_strict(text);
  const Json body = parsed ? std::move(*parsed) : Json(nullptr);

  if (auto block = settings::parse_settings_block(body)) check_block(*block);

  const settings::PatchAnswer answer = settings::parse_patch_answer(status, body);
  using Kind = settings::PatchAnswer::Kind;
  const bool success = status >= 200 && status <= 299;
  const bool refusal = status == 403 || status == 409 || status == 422;
  FUZZ_CHECK(answer.kind != Kind::applied || (success && answer.block));
  FUZZ_CHECK(answer.kind != Kind::refused || refusal);
  FUZZ_CHECK(answer.kind == Kind::refused || answer.code.empty());
  if (answer.block) check_block(*answer.block);
  if (answer.kind == Kind::refused) {
    FUZZ_CHECK(!answer.code.empty() || base::find_string(body, "error"));
    FUZZ_CHECK(base::utf8::valid(answer.code) && base::utf8::count_scalars(answer.code) <= 64);
  }
  if (refusal) FUZZ_CHECK(answer.kind == Kind::refused);
  return 0;
}
