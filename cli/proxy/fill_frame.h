// Reading an HTTP/1.1 body into the parser's frame, and passing an answer body on frame
// by frame, for both proxies' forwarding.
#pragma once

#include <cstddef>
#include <cstring>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

namespace proxy {

// Reads body bytes into the parser's frame (a buffer body): one read, then more only while
// they can be read at once (parsed from the buffer, held by the stream, or waiting in the
// socket) and the frame has room. A host writing many small pieces (an event per chunk) is
// passed on in whole frames, and a piece is never held back waiting for the next. The
// error of the last read; need_buffer (the frame is full) counts as none.
template <class Stream, class Parser>
boost::asio::awaitable<boost::system::error_code> fill_frame(Stream& stream, boost::beast::flat_buffer& buffer,
                                                             Parser& parser) {
  namespace http = boost::beast::http;
  constexpr auto tuple = boost::asio::as_tuple(boost::asio::use_awaitable);
  const auto ignorable = [](const boost::system::error_code& ec) { return !ec || ec == http::error::need_buffer; };
  auto [ec, n] = co_await http::async_read_some(stream, buffer, parser, tuple);
  while (ignorable(ec) && !parser.is_done() && parser.get().body().size > 0) {
    if (buffer.size() > 0) {
      boost::system::error_code put_ec;
      const std::size_t used = parser.put(buffer.data(), put_ec);
      buffer.consume(used);
      if (put_ec && put_ec != http::error::need_more && put_ec != http::error::need_buffer) {
        ec = put_ec;
        break;
      }
      if (used > 0) continue;
    }
    // Read without waiting: nothing more now ends the frame.
    const auto room = buffer.prepare(boost::beast::read_size(buffer, 65536));
    boost::system::error_code read_ec;
    const long got = stream.read_now(static_cast<char*>(room.data()), room.size(), read_ec);
    if (got == 0) break;
    if (got < 0) {
      ec = read_ec;
      break;
    }
    buffer.commit(static_cast<std::size_t>(got));
  }
  co_return ec;
}

// Whether an idle upstream connection can carry the next request: the host has neither
// closed it (`closed`) nor sent anything unasked. The stream is asked, not the socket: its
// record layer reads ahead, so what the host sent may be held there already (TLS messages
// of its own, such as session tickets, are read and passed over).
template <class Stream>
bool idle_upstream_usable(Stream& stream, const boost::beast::flat_buffer& buffer, bool closed) {
  if (closed || buffer.size() > 0) return false;
  char byte;
  boost::system::error_code ec;
  return stream.read_now(&byte, 1, ec) == 0;
}

// One frame of an answer body, as read from the host.
struct AnswerFrame {
  std::size_t size = 0;         // bytes in the frame
  bool more = false;            // the body goes on after them
  bool broken = false;          // the host broke the body (its bytes are not to be passed on)
  bool ended_by_close = false;  // a body delimited by the connection's end has ended
};

// Reads the next frame of an answer body into `frame` (`room` bytes) through
// `fill_frame`; `delimited_by_close` when the connection's end ends the body.
template <class Stream, class Parser>
boost::asio::awaitable<AnswerFrame> read_answer_frame(Stream& stream, boost::beast::flat_buffer& buffer, Parser& parser,
                                                      char* frame, std::size_t room, bool delimited_by_close) {
  namespace http = boost::beast::http;
  auto& body = parser.get().body();
  body.data = frame;
  body.size = room;
  const auto ec = co_await fill_frame(stream, buffer, parser);
  AnswerFrame f;
  f.ended_by_close = delimited_by_close && (ec == http::error::end_of_stream || ec == boost::asio::error::eof ||
                                            ec == boost::asio::ssl::error::stream_truncated);
  f.broken = ec && ec != http::error::need_buffer && !f.ended_by_close;
  f.size = room - body.size;
  f.more = !parser.is_done() && !f.ended_by_close;
  co_return f;
}

// Room around a frame's bytes for its chunk framing: before them for the size line, after
// them for the CRLF and the last chunk.
inline constexpr std::size_t kChunkHead = 16;  // hex size and CRLF
inline constexpr std::size_t kChunkTail = 8;   // CRLF, then "0\r\n\r\n"

// Frames the `n` bytes at `data` as one chunk of a chunked body, in place (kChunkHead bytes
// of room before them and kChunkTail after them), followed by the last chunk when
// `last_chunk`: the bytes to write. No bytes make no chunk, a chunk of size 0 being the end.
inline boost::asio::const_buffer chunk_in_place(char* data, std::size_t n, bool last_chunk) {
  static_assert(kChunkHead >= 10, "room for 8 hex digits and CRLF");
  char* begin = data;
  char* end = data;
  if (n > 0) {
    *--begin = '\n';
    *--begin = '\r';
    for (std::size_t v = n; v != 0; v >>= 4) *--begin = "0123456789abcdef"[v & 0xF];
    end = data + n;
    *end++ = '\r';
    *end++ = '\n';
  }
  if (last_chunk) {
    std::memcpy(end, "0\r\n\r\n", 5);
    end += 5;
  }
  return {begin, static_cast<std::size_t>(end - begin)};
}

// The two frames of one answer on its way, each of `frame` bytes with room for its chunk
// framing around it.
class AnswerFrames {
 public:
  explicit AnswerFrames(std::size_t frame)
      : stride_(kChunkHead + frame + kChunkTail), room_(std::make_unique<char[]>(2 * stride_)) {}
  char* operator[](std::size_t i) { return room_.get() + i * stride_ + kChunkHead; }

 private:
  std::size_t stride_;
  std::unique_ptr<char[]> room_;
};

enum class Relayed { whole, host_broke, agent_broke };

// Passes an answer body on, writing each frame to the agent while the next one is read
// from the host: the decryption of the one side overlaps the encryption of the other
// (tls_stream.h hands a large write to its sealing lane), and the proxy holds two frames
// at most. `first` is the first frame, already read into frames[0]. `seen(frame, f)` is
// told every frame in order once it is read and before it is written (not a frame the
// host broke); `next(frame)` reads a frame (awaitable<AnswerFrame>); `write(frame, f)`
// writes one (awaitable<bool>). A frame is written only once the one before it is written
// whole, and the host is read no further than one frame ahead of the agent; a frame that
// has arrived is written at once, without waiting for the next.
template <class Next, class Seen, class Write>
boost::asio::awaitable<Relayed> relay_answer(AnswerFrames& frames, AnswerFrame first, Next next, Seen seen,
                                             Write write) {
  using namespace boost::asio::experimental::awaitable_operators;
  std::size_t at = 0;
  AnswerFrame f = first;
  while (true) {
    if (f.broken) co_return Relayed::host_broke;
    seen(frames[at], f);
    if (!f.more) co_return co_await write(frames[at], f) ? Relayed::whole : Relayed::agent_broke;
    auto [written, following] = co_await (write(frames[at], f) && next(frames[1 - at]));
    if (!written) co_return Relayed::agent_broke;
    f = following;
    at = 1 - at;
  }
}

}  // namespace proxy
