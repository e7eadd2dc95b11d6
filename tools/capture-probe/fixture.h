// The JSON form of a capture run that `capture-probe render` reads: the record of
// capture_shape/document.h with each exchange given as the recorder would hand it over
// (method, request target, header pairs, body bytes, truncated flag, and the response),
// so that the real head and body builders make the exchange shapes.
//
//   {
//     "system": "linux x86_64",          optional, default: this build's words
//     "date": "2026-01-02",
//     "agent_version": "2.1.0",          optional; null or absent: unknown
//     "connections": [{
//       "target": "api.example.com:443",
//       "client_alpn": ["h2", "http/1.1"],
//       "client_selected_alpn": "h2",     optional / null
//       "upstream_alpn": "h2",            optional / null
//       "outcome": "accepted",            a name of ConnectionOutcome
//       "exchanges": [{
//         "method": "POST", "target": "/v1/messages?beta=true",
//         "headers": [["content-type", "application/json"], ...],
//         "body": "text"  or  "body_hex": "00000000..."  (default: empty),
//         "compress": "gzip",             optional: the body is gzipped before it is shaped
//         "truncated": false,             optional
//         "response": {"status": 200, "headers": [...], "body": ..., "body_hex": ...,
//                      "compress": ..., "truncated": ...}     optional
//       }]
//     }]
//   }
#pragma once

#include <string_view>

#include "base/result.h"
#include "cli/capture_shape/document.h"

namespace capture_probe {

base::Result<capture_shape::CaptureShape> read_fixture(std::string_view text);

}  // namespace capture_probe
