#include "cli/meter/decoder.h"

#include <brotli/decode.h>
#include <zlib.h>

#include <string>

#include "cli/capture_shape/headers.h"

namespace meter {
namespace {

constexpr std::size_t kOut = 16384;

// Inflates with zlib; `window_bits` 15 reads the zlib format, -15 raw deflate.
class Inflater {
 public:
  explicit Inflater(int window_bits) { ok_ = inflateInit2(&z_, window_bits) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&z_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Feeds `in`; `used` tells how many bytes were taken (fewer when the stream ended).
  bool feed(std::string_view in, const std::function<void(std::string_view)>& out, std::size_t& used) {
    used = 0;
    if (!ok_) return false;
    if (ended_) return true;
    z_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z_.avail_in = static_cast<uInt>(in.size());
    unsigned char buf[kOut];
    while (true) {
      z_.next_out = buf;
      z_.avail_out = sizeof buf;
      const int rc = inflate(&z_, Z_NO_FLUSH);
      const std::size_t produced = sizeof buf - z_.avail_out;
      if (produced > 0) out(std::string_view(reinterpret_cast<const char*>(buf), produced));
      if (rc == Z_STREAM_END) {
        ended_ = true;
        break;
      }
      if (rc == Z_BUF_ERROR) break;  // needs more input
      if (rc != Z_OK) return false;
      if (z_.avail_in == 0 && z_.avail_out != 0) break;
    }
    used = in.size() - z_.avail_in;
    return true;
  }
  bool ended() const { return ended_; }

 private:
  z_stream z_{};
  bool ok_ = false;
  bool ended_ = false;
};

class ZlibDecoder final : public StreamDecoder {
 public:
  explicit ZlibDecoder(Writer out) : out_(std::move(out)), z_(15) {}
  bool write(std::string_view bytes) override {
    std::size_t used = 0;
    return z_.feed(bytes, out_, used);
  }
  bool finish() override { return z_.ended(); }

 private:
  Writer out_;
  Inflater z_;
};

// The header is collected until it is complete, the deflate data goes through the
// checksum stage, and the 8 bytes after it are the trailer.
class GzipDecoder final : public StreamDecoder {
 public:
  explicit GzipDecoder(Writer out)
      : check_(capture_shape::gzip_decoder_new(std::move(out))), z_(-15) {}

  bool write(std::string_view bytes) override {
    while (!bytes.empty()) {
      switch (stage_) {
        case Stage::header: {
          header_.append(bytes);
          bytes = {};
          const long n = header_length();
          if (n < 0) return false;
          if (n == 0) {
            if (header_.size() > kMaxHeader) return false;
            return true;
          }
          std::string rest = header_.substr(static_cast<std::size_t>(n));
          header_.clear();
          stage_ = Stage::body;
          return write_body(rest);
        }
        case Stage::body:
          return write_body(bytes);
        case Stage::trailer: {
          const std::size_t take = std::min(bytes.size(), 8 - trailer_.size());
          trailer_.append(bytes.substr(0, take));
          bytes = {};  // bytes after the trailer are not read
          if (trailer_.size() == 8) stage_ = Stage::done;
          return true;
        }
        case Stage::done:
          return true;
      }
    }
    return true;
  }

  bool finish() override { return stage_ == Stage::done && check_.trailer_matches(trailer_); }

 private:
  enum class Stage { header, body, trailer, done };
  static constexpr std::size_t kMaxHeader = 65536;

  bool write_body(std::string_view bytes) {
    std::size_t used = 0;
    if (!z_.feed(bytes, [this](std::string_view d) { check_.write(d); }, used)) return false;
    if (z_.ended()) {
      stage_ = Stage::trailer;
      return write(bytes.substr(used));
    }
    return true;
  }

  // The header's length once it is complete, 0 while more is needed, -1 when it is bad.
  long header_length() const {
    const std::string& h = header_;
    if (h.size() >= 1 && static_cast<unsigned char>(h[0]) != 0x1f) return -1;
    if (h.size() >= 2 && static_cast<unsigned char>(h[1]) != 0x8b) return -1;
    if (h.size() >= 3 && h[2] != 8) return -1;
    if (h.size() < 10) return 0;
    const unsigned flags = static_cast<unsigned char>(h[3]);
    if (flags & 0xE0) return -1;
    std::size_t at = 10;
    if (flags & 4) {
      if (h.size() < at + 2) return 0;
      at += 2 + (static_cast<unsigned char>(h[at]) | static_cast<unsigned char>(h[at + 1]) << 8);
    }
    for (unsigned bit : {8u, 16u}) {
      if (!(flags & bit)) continue;
      const std::size_t zero = h.find('\0', at);
      if (zero == std::string::npos) return 0;
      at = zero + 1;
    }
    if (flags & 2) at += 2;
    if (h.size() < at) return 0;
    return static_cast<long>(at);
  }

  capture_shape::GzipChecksum check_;
  Inflater z_;
  Stage stage_ = Stage::header;
  std::string header_;
  std::string trailer_;
};

class BrotliDecoder final : public StreamDecoder {
 public:
  explicit BrotliDecoder(Writer out)
      : out_(std::move(out)), state_(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr)) {}
  ~BrotliDecoder() override {
    if (state_ != nullptr) BrotliDecoderDestroyInstance(state_);
  }
  BrotliDecoder(const BrotliDecoder&) = delete;
  BrotliDecoder& operator=(const BrotliDecoder&) = delete;

  bool write(std::string_view bytes) override {
    if (state_ == nullptr) return false;
    if (ended_) return true;
    std::size_t avail_in = bytes.size();
    const std::uint8_t* next_in = reinterpret_cast<const std::uint8_t*>(bytes.data());
    std::uint8_t buf[4096];
    while (true) {
      std::size_t avail_out = sizeof buf;
      std::uint8_t* next_out = buf;
      const BrotliDecoderResult rc =
          BrotliDecoderDecompressStream(state_, &avail_in, &next_in, &avail_out, &next_out, nullptr);
      if (const std::size_t produced = sizeof buf - avail_out; produced > 0)
        out_(std::string_view(reinterpret_cast<const char*>(buf), produced));
      if (rc == BROTLI_DECODER_RESULT_SUCCESS) {
        ended_ = true;
        return true;
      }
      if (rc == BROTLI_DECODER_RESULT_ERROR) return false;
      if (rc == BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT) return true;
    }
  }
  bool finish() override { return ended_; }

 private:
  Writer out_;
  BrotliDecoderState* state_;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<StreamDecoder> new_gzip_decoder(StreamDecoder::Writer out) {
  return std::make_unique<GzipDecoder>(std::move(out));
}
std::unique_ptr<StreamDecoder> new_zlib_decoder(StreamDecoder::Writer out) {
  return std::make_unique<ZlibDecoder>(std::move(out));
}
std::unique_ptr<StreamDecoder> new_brotli_decoder(StreamDecoder::Writer out) {
  return std::make_unique<BrotliDecoder>(std::move(out));
}

}  // namespace meter
