// The clipboard signal detector: the small state machine the sensor sink's clipboard and
// foreground callbacks drive. It signals `copied-from-ai` when the clipboard changed while
// a catalogued AI app was in front, and `clipboard-then-ai-foreground` when a catalogued AI
// app came to the front at most `window_secs` after a clipboard change. Clipboard contents
// are never seen here: only sequence numbers and times.
//
// Pure and clock-free; the sink (app/observe/hooks_ffi/) owns the one tracker under its
// sensor lock and turns a signal into a legacy `clipboard-risk` record and an
// `os.clipboard.risk` event.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace clipboard_signal {

inline constexpr std::string_view kCopiedFromAi = "copied-from-ai";
inline constexpr std::string_view kThenAiForeground = "clipboard-then-ai-foreground";

struct ClipboardTracker {
  bool pending = false;             // a clipboard change was recorded
  std::uint64_t sequence = 0;       // of the last recorded change
  std::int64_t copied_at_secs = 0;  // Unix seconds of the last recorded change
  std::int64_t window_secs = 15;
  std::uint8_t mode = 1;  // 0 off; 2 the signals are warnings
};

// What the sink makes a `clipboard-risk` record of.
struct ClipboardSignal {
  std::string bundle_id;
  base::Json metadata;  // {ai_bundle_id, change_seq, direction}
  std::int64_t occurred_at = 0;
  bool warn = false;
  bool copied_from_ai = false;  // the direction
};

ClipboardSignal build(std::uint8_t mode, std::string_view direction, std::string_view bundle_id, std::uint64_t sequence,
                      std::int64_t now_secs);

// Records the change in every case; a signal when enabled, the mode is not 0 and an AI app
// was in front.
std::optional<ClipboardSignal> copied_from_ai(ClipboardTracker& tracker, std::uint64_t sequence, std::int64_t now_secs,
                                              const std::optional<std::string>& ai_bundle_id, bool enabled);

// A signal for a pending change at most `window_secs` old (a clock that went backwards
// passes); the tracker is not changed, so each AI app brought to the front within the
// window signals again for the same change.
std::optional<ClipboardSignal> clipboard_then_ai_foreground(const ClipboardTracker& tracker,
                                                            std::string_view ai_bundle_id, std::int64_t now_secs,
                                                            bool enabled);

}  // namespace clipboard_signal
