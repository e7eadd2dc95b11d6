// The schema-word test: whether a short text reads as a name a protocol defines (letters,
// a few digits, a few separators) or as data (an id, a long number, a hash, an e-mail
// address, a long mix of letters and digits). Header names, path segments, query names,
// media types and JSON keys pass through it before anything of them is written; a text
// that fails is written as its placeholder instead.
#pragma once

#include <string>
#include <string_view>

namespace capture_shape {

// Separator sets of the users of the test.
inline constexpr std::string_view kMediaTypeSeparators = ".+_-";
inline constexpr std::string_view kHeaderSeparators = "._-";
inline constexpr std::string_view kPathSeparators = "._:-";
inline constexpr std::string_view kKeySeparators = "._$:-";

inline constexpr std::size_t kSchemaWordMaxBytes = 64;

// True when the bytes of `text` read as a schema word with the given separators.
bool is_schema_word(std::string_view text, std::string_view separators);

// A JSON key or query parameter name as written: unchanged when it is a schema word with
// the key separators, else "{key}". Keys are not lower-cased.
std::string key_shape(std::string_view key);

// True when a key kept by key_shape names a token counter: without "-" and "_" and in
// lower case it ends with "tokens" or "tokencount".
bool is_counter_key(std::string_view key);

}  // namespace capture_shape
