// The attribute scrub on any bytes. The first input byte picks the collection level (its
// low bits) and the form of the rest: a text under one plain key (even) or a JSON object
// taken as the whole attribute map (odd). Invariants: every text of the scrubbed map is
// valid UTF-8, and no text a secret pattern matched in the input is matched as a secret
// again anywhere in the output (unless the input has overlapping spans, see below).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/json.h"
#include "core/base/utf8.h"
#include "core/rdl/path_salt.h"
#include "core/rdl/redact/patterns.h"
#include "core/rdl/redact/prepare.h"
#include "core/rdl/redact/scrub.h"
#include "fuzz/fuzz_check.h"

namespace {

using Secrets = std::set<std::string, std::less<>>;

struct Span {
  std::size_t begin, end;
};

// The secret spans the patterns find in one text, as the scrub picks them.
std::vector<Span> secret_spans(std::string_view text) {
  std::vector<Span> out;
  for (const rdl::redact::SecretPattern& p : rdl::redact::secret_patterns()) {
    p.regex.for_each(text, [&](const rdl::redact::RegexMatch& m) {
      const bool g1 = p.group == 1 && m.has_group1();
      if (g1) out.push_back({m.g1_begin, m.g1_end});
      else out.push_back({m.begin, m.end});
    });
  }
  return out;
}

void collect_secrets(std::string_view text, Secrets& out) {
  for (const Span& sp : secret_spans(text)) {
    const std::string_view secret = text.substr(sp.begin, sp.end - sp.begin);
    // A mark written in the input reads the same after the scrub; it hides nothing.
    if (!secret.empty() && secret.find("[SECRET_") == std::string_view::npos) out.emplace(secret);
  }
}

// True when a secret span begins inside an earlier span (a secret span or any entropy
// candidate run) and ends after it. The scrub then drops the later span whole, as its
// overlap rule says, and the part beyond the earlier span is left as it was; such texts
// are not checked here.
bool has_overlapping_tail(std::string_view text) {
  std::vector<Span> spans = secret_spans(text);
  if (spans.empty()) return false;
  rdl::redact::for_each_entropy_candidate(text, [&](std::size_t b, std::size_t e) { spans.push_back({b, e}); });
  std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) {
    return a.begin != b.begin ? a.begin < b.begin : (a.end - a.begin) > (b.end - b.begin);
  });
  std::size_t last_end = 0;
  bool any = false;
  for (const Span& sp : spans) {
    if (sp.end <= sp.begin) continue;
    if (any && sp.begin < last_end) {
      if (sp.end > last_end) return true;
      continue;
    }
    last_end = sp.end;
    any = true;
  }
  return false;
}

// Calls fn on every text value (not the member names) of a JSON value.
template <class F>
void for_each_text(const base::Json& v, F&& fn) {
  if (v.is_string()) {
    fn(v.get_ref<const std::string&>());
  } else if (v.is_array() || v.is_object()) {
    for (const base::Json& el : v) for_each_text(el, fn);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  if (!rdl::redact::prepare()) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const auto level = static_cast<rdl::CollectionLevel>((data[0] >> 1) % 6);
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);

  rdl::Attributes attributes;
  if ((data[0] & 1) == 0) {
    attributes.emplace("message", std::string(rest));
  } else {
    auto parsed = base::parse_strict(rest);
    if (!parsed || !parsed->is_object()) return 0;
    attributes = std::move(parsed->get_ref<base::Json::object_t&>());
  }

  Secrets secrets;
  bool overlapping = false;
  for (const auto& [key, value] : attributes)
    for_each_text(value, [&](const std::string& t) {
      if (base::utf8::valid(t) && t.size() <= rdl::redact::kMaxScrubbedBytes) {
        if (has_overlapping_tail(t)) overlapping = true;
        collect_secrets(t, secrets);
      }
    });

  const path_salt::PathSalt salt = path_salt::salt_from_bytes(std::string(64, 'a'));
  rdl::redact::redact_attribute_map(salt, attributes, level);

  for (const auto& [key, value] : attributes)
    for_each_text(value, [&](const std::string& t) {
      FUZZ_CHECK(base::utf8::valid(t));
      if (overlapping) return;
      Secrets left;
      collect_secrets(t, left);
      for (const std::string& s : left) {
        if (secrets.contains(s)) std::fprintf(stderr, "secret left in the scrubbed text: %s\n", s.c_str());
        FUZZ_CHECK(!secrets.contains(s));
      }
    });
  return 0;
}
