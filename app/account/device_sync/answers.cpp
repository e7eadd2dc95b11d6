#include "app/account/device_sync/answers.h"

#include "base/utf8.h"

namespace device_sync {
namespace {

const std::string* text_member(const base::Json& body, std::string_view key) {
  if (!body.is_object()) return nullptr;
  return base::find_string(body, key);
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace

std::uint8_t collection_level_rank(std::string_view level) {
  if (level == "apps") return 1;
  if (level == "accounts") return 2;
  if (level == "usage") return 3;
  if (level == "activity" || level == "content") return 4;
  return 0;
}

std::string_view level_code_name(std::uint8_t code) {
  switch (code) {
    case 1: return "apps";
    case 2: return "accounts";
    case 3: return "usage";
    case 4: return "activity";
    case 5: return "content";
    default: return "off";
  }
}

SyncAnswer parse_response(std::uint16_t status, const base::Json& body) {
  if (status >= 200 && status <= 299) {
    answer::Accepted a;
    if (const std::string* level = text_member(body, "level")) a.level = collection_level_rank(*level);
    return a;
  }
  if (status == 401) return answer::Unauthorized{};
  if (status == 403) {
    answer::LevelRefused r;
    const std::string* error = text_member(body, "error");
    r.consent_required = error && *error == "consent_required";
    if (const std::string* level = text_member(body, "level")) {
      r.level = collection_level_rank(*level);
      r.level_given = true;
    }
    if (body.is_object()) {
      const base::Json* sections = base::find_member(body, "sections");
      if (sections && sections->is_array())
        for (const auto& s : *sections)
          if (s.is_string()) r.sections.push_back(s.get<std::string>());
    }
    return r;
  }
  if (status == 413) {
    const std::string* error = text_member(body, "error");
    if (error && *error == "body_too_large") return answer::Rejected{"body_too_large"};
    answer::TooLarge t;
    if (const std::string* section = text_member(body, "section")) t.section = *section;
    return t;
  }
  if (status == 422) {
    const std::string* d = text_member(body, "details");
    const std::string_view details = d ? std::string_view(*d) : std::string_view();
    if (starts_with(details, "bucket_too_old:")) return answer::BucketsRejected{"bucket_too_old"};
    if (starts_with(details, "bucket_in_future:")) return answer::BucketsRejected{"bucket_in_future"};
    if (details.find("in the future") != std::string_view::npos) return answer::BucketsRejected{"bucket_in_future"};
    if (starts_with(details, "usage_buckets[")) return answer::BucketsRejected{"bucket_invalid"};
    return answer::Rejected{"invalid_body"};
  }
  if (status >= 500 && status <= 599) return answer::ServerError{};
  return answer::Rejected{"http_" + std::to_string(status)};
}

std::string error_details(const base::Json& body) {
  const std::string* error = text_member(body, "error");
  const std::string* details = text_member(body, "details");
  std::string raw;
  if (error && details) raw = *error + ": " + *details;
  else if (error) raw = *error;
  else if (details) raw = *details;
  else raw = "no details";
  // Characters, not bytes: drop C0, DEL and C1 controls, keep at most 200.
  std::string out;
  std::size_t kept = 0;
  std::size_t i = 0;
  while (i < raw.size() && kept < 200) {
    const std::size_t start = i;
    const char32_t cp = base::utf8::decode(raw, i);
    if (!(cp < 32 || (cp >= 127 && cp <= 159))) {
      out.append(raw, start, i - start);
      ++kept;
    }
  }
  return out;
}

std::optional<std::string> next_last_error(const std::optional<std::string>& previous, const CycleOutcome& outcome) {
  switch (outcome.kind) {
    case CycleOutcome::Kind::synced:
    case CycleOutcome::Kind::skipped: return std::nullopt;
    case CycleOutcome::Kind::unauthorized: return previous;
    case CycleOutcome::Kind::failed: return std::string("unavailable");
    case CycleOutcome::Kind::refused: return outcome.refusal;
  }
  return previous;
}

}  // namespace device_sync
