// Fixtures of the meter tests: answer bodies of the three formats and their codings.
#pragma once

#include <brotli/encode.h>
#include <zlib.h>

#include <string>
#include <string_view>

namespace meter::testing {

// gzip (window bits 31) or zlib (15) of `text`.
inline std::string deflate_text(std::string_view text, int window_bits) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, window_bits, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, text.size()) + 64, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}
inline std::string gzip_text(std::string_view text) { return deflate_text(text, 31); }
inline std::string zlib_text(std::string_view text) { return deflate_text(text, 15); }
inline std::string brotli_text(std::string_view text) {
  std::size_t size = BrotliEncoderMaxCompressedSize(text.size()) + 64;
  std::string out(size, '\0');
  BrotliEncoderCompress(5, 22, BROTLI_MODE_TEXT, text.size(), reinterpret_cast<const uint8_t*>(text.data()), &size,
                        reinterpret_cast<uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

inline const std::string kAnthropicSse =
    "event: message_start\r\n"
    "data: {\"type\":\"message_start\",\"message\":{\"id\":\"msg_1\",\"model\":\"claude-sonnet-4-5\",\"usage\":"
    "{\"input_tokens\":10,\"output_tokens\":1,\"cache_read_input_tokens\":300,\"cache_creation_input_tokens\":40,"
    "\"service_tier\":\"standard\"}}}\r\n"
    "\r\n"
    ": keep-alive comment\r\n"
    "event: content_block_delta\r\n"
    "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\",\"text\":\"Hi \\\"there\\\"\"}}\r\n"
    "\r\n"
    "event: message_delta\n"
    "data: {\"type\":\"message_delta\",\"delta\":{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":25}}\n"
    "\n"
    "data: [DONE]\r"
    "\r";

inline const std::string kResponsesSse =
    "event: response.created\n"
    "data: {\"type\":\"response.created\",\"response\":{\"id\":\"resp_1\",\"model\":\"gpt-5\"}}\n\n"
    "event: response.output_text.delta\n"
    "data: {\"type\":\"response.output_text.delta\",\"delta\":\"hello\"}\n\n"
    "event: response.completed\n"
    "data: {\"type\":\"response.completed\",\"response\":{\"id\":\"resp_1\",\"object\":\"response\","
    "\"model\":\"gpt-5-codex\",\"usage\":{\"input_tokens\":120,\"input_tokens_details\":{\"cached_tokens\":64},"
    "\"output_tokens\":33,\"output_tokens_details\":{\"reasoning_tokens\":12}}}}\n\n";

inline const std::string kResponsesJson =
    "{\"id\":\"resp_2\",\"object\":\"response\",\"model\":\"gpt-5\",\"usage\":{\"input_tokens\":7,"
    "\"input_tokens_details\":{\"cached_tokens\":0},\"output_tokens\":9,\"output_tokens_details\":"
    "{\"reasoning_tokens\":4}}}\n";

inline const std::string kGeminiBareSse =
    "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"a\"}]}}],\"modelVersion\":\"gemini-2.5-pro\","
    "\"responseId\":\"r-1\",\"usageMetadata\":{\"promptTokenCount\":5,\"thoughtsTokenCount\":8}}\r\n\r\n"
    "data: {\"candidates\":[],\"modelVersion\":\"other\",\"responseId\":\"r-2\",\"usageMetadata\":"
    "{\"promptTokenCount\":5,\"candidatesTokenCount\":6,\"cachedContentTokenCount\":2,"
    "\"toolUsePromptTokenCount\":3}}\r\n";  // the last event has no closing blank line

inline const std::string kGeminiEnvelopeSse =
    "data: {\"traceId\":\"\",\"response\":{\"responseId\":\"inner-1\",\"modelVersion\":\"gemini-2.5-flash\"}}\n\n"
    "data: {\"traceId\":\"t-9\",\"response\":{\"usageMetadata\":{\"promptTokenCount\":11,"
    "\"candidatesTokenCount\":12,\"thoughtsTokenCount\":13}}}\n\n";

// One Gemini event whose data is written over two "data:" lines.
inline const std::string kGeminiMultiLineSse =
    "data: {\"modelVersion\":\"gemini-x\",\n"
    "data: \"usageMetadata\":{\"promptTokenCount\":1,\"candidatesTokenCount\":2}}\n"
    "\n";

}  // namespace meter::testing
