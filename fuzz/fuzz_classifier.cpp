// The prompt classifier's passes on any text a hook payload can carry (valid UTF-8). The
// feature vector is the one its feature strings give when they are counted as strings
// (each distinct string adds 1 + ln of its count to its bucket, the sums normalised),
// for a bucket count that is a power of two, one that is not, and one that makes most
// strings share buckets.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/utf8.h"
#include "core/classifier/keywords.h"
#include "core/classifier/language.h"
#include "core/classifier/model.h"
#include "fuzz/fuzz_check.h"

namespace {

using namespace classify_model;

void check_features(const std::string& text, const std::map<std::string, int>& counts, std::uint32_t buckets) {
  std::map<std::uint32_t, double> expected;
  for (const auto& [s, n] : counts) expected[fnv1a(s) % buckets] += 1.0 + std::log(static_cast<double>(n));
  double sum = 0;
  for (const auto& [b, v] : expected) sum += v * v;
  const auto features = extract_features(text, buckets);
  FUZZ_CHECK(features.size() == expected.size());
  auto want = expected.begin();
  for (std::size_t i = 0; i < features.size(); ++i, ++want) {
    FUZZ_CHECK(features[i].bucket == want->first);
    FUZZ_CHECK(std::fabs(features[i].value - want->second / std::sqrt(sum)) <= 1e-4);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text = base::utf8::lossy(std::string_view(reinterpret_cast<const char*>(data), size));
  std::map<std::string, int> counts;
  for (const auto& s : feature_strings(text)) ++counts[s];
  FUZZ_CHECK(!counts.empty());  // the length feature is always there
  for (std::uint32_t buckets : {65536u, 0xFFFFFFFFu, 7u}) check_features(text, counts, buckets);
  (void)detect_language(text);
  (void)keyword_intent(text);
  (void)keyword_domain(text);
  return 0;
}
