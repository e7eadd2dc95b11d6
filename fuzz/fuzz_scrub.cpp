// The attribute scrub on any bytes. The first input byte picks the collection level (its
// low bits) and the form of the rest: a text under one plain key (even) or a JSON object
// taken as the whole attribute map (odd). Invariants: every text of the scrubbed map is
// valid UTF-8, and no text a secret pattern matched in the input is matched as a secret
// again anywhere in the output.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/utf8.h"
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
  for (const auto& [key, value] : attributes)
    for_each_text(value, [&](const std::string& t) {
      if (base::utf8::valid(t) && t.size() <= rdl::redact::kMaxScrubbedBytes) {
        collect_secrets(t, secrets);
      }
    });

  const path_salt::PathSalt salt = path_salt::salt_from_bytes(std::string(64, 'a'));
  rdl::redact::redact_attribute_map(salt, attributes, level);

  for (const auto& [key, value] : attributes)
    for_each_text(value, [&](const std::string& t) {
      FUZZ_CHECK(base::utf8::valid(t));
      Secrets left;
      collect_secrets(t, left);
      for (const std::string& s : left) {
        if (secrets.contains(s)) std::fprintf(stderr, "secret left in the scrubbed text: %s\n", s.c_str());
        FUZZ_CHECK(!secrets.contains(s));
      }
    });
  return 0;
}
