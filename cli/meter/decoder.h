// Streaming content decoders of a metered answer. Decoded bytes go to the writer as soon
// as they are produced; a failing write or finish means the rest of the body is not read.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

namespace meter {

class StreamDecoder {
 public:
  using Writer = std::function<void(std::string_view)>;
  virtual ~StreamDecoder() = default;
  // False on corrupt input; the decoder is then not used again.
  virtual bool write(std::string_view bytes) = 0;
  // The end of the body: false when the stream is incomplete or its trailer is wrong.
  virtual bool finish() = 0;
};

// gzip (RFC 1952): header, raw deflate, then the CRC-32 and length trailer, checked.
std::unique_ptr<StreamDecoder> new_gzip_decoder(StreamDecoder::Writer out);
// zlib (RFC 1950), the "deflate" coding.
std::unique_ptr<StreamDecoder> new_zlib_decoder(StreamDecoder::Writer out);
// brotli (RFC 7932) with a 4096-byte working buffer.
std::unique_ptr<StreamDecoder> new_brotli_decoder(StreamDecoder::Writer out);

}  // namespace meter
