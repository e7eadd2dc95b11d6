#include "core/presence/clipboard_signal.h"

#include <limits>

namespace clipboard_signal {
namespace {

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t out = 0;
  if (__builtin_sub_overflow(a, b, &out))
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  return out;
}

}  // namespace

ClipboardSignal build(std::uint8_t mode, std::string_view direction, std::string_view bundle_id, std::uint64_t sequence,
                      std::int64_t now_secs) {
  ClipboardSignal s;
  s.bundle_id = std::string(bundle_id);
  s.metadata = base::Json::object();
  s.metadata["ai_bundle_id"] = std::string(bundle_id);
  s.metadata["change_seq"] = sequence;
  s.metadata["direction"] = std::string(direction);
  s.occurred_at = now_secs;
  s.warn = mode == 2;
  s.copied_from_ai = direction == kCopiedFromAi;
  return s;
}

std::optional<ClipboardSignal> copied_from_ai(ClipboardTracker& tracker, std::uint64_t sequence, std::int64_t now_secs,
                                              const std::optional<std::string>& ai_bundle_id, bool enabled) {
  tracker.pending = true;
  tracker.sequence = sequence;
  tracker.copied_at_secs = now_secs;
  if (!enabled || tracker.mode == 0 || !ai_bundle_id) return std::nullopt;
  return build(tracker.mode, kCopiedFromAi, *ai_bundle_id, sequence, now_secs);
}

std::optional<ClipboardSignal> clipboard_then_ai_foreground(const ClipboardTracker& tracker,
                                                            std::string_view ai_bundle_id, std::int64_t now_secs,
                                                            bool enabled) {
  if (tracker.mode == 0 || !enabled || !tracker.pending) return std::nullopt;
  if (saturating_sub(now_secs, tracker.copied_at_secs) > tracker.window_secs) return std::nullopt;
  return build(tracker.mode, kThenAiForeground, ai_bundle_id, tracker.sequence, now_secs);
}

}  // namespace clipboard_signal
