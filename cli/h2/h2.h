// The HTTP/2 session driver shared by morvenet's proxies: one libnghttp2 session, server
// or client side, driven over any Asio stream (a TLS stream in practice) by two
// coroutines, one reading into `nghttp2_session_mem_recv`, one writing what
// `nghttp2_session_mem_send` produces.
//
// Everything of one session runs on one strand (or a context that one thread runs): `run`,
// the streams' calls and the tasks that use them must all be on the executor the session
// was made with. Nothing here locks.
//
// Flow control is the caller's: windows are never opened automatically. The bytes that
// `Stream::read` hands out count against the peer's window until `Stream::consume` gives
// them back, or until the session of a `Stream::write` that names their stream as its
// source takes them: a proxy's relay gives each byte back as the other side takes it, so
// the peer sends on while the rest of a chunk waits for the other side's window. A reader
// that stalls therefore stalls its peer, and a stream holds at most one window of
// received bytes (a ring, in which the bytes taken make room for the next ones). The
// connection's own window is as large as the windows of all its streams together, so a
// stalled stream (a reader that waits, a request waiting for the host's next free stream)
// never stalls the other streams of its connection.
//
// Bodies are sent through deferred data providers that read the writer's bytes in place:
// `Stream::write` completes once the session has taken all of them (the peer's window may
// make it wait), so the session holds no copy of a body, and a stream's received bytes
// take at most its window.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "base/result.h"

typedef struct nghttp2_session nghttp2_session;

namespace h2 {

namespace asio = boost::asio;
using Executor = asio::any_io_executor;

// One header field; names in lower case, pseudo-headers (":status", ":method", …) first.
struct Field {
  std::string name;
  std::string value;
  bool operator==(const Field&) const = default;
};
using Fields = std::vector<Field>;

// The value of the first field called `name`, or nullptr.
const std::string* find_field(const Fields& fields, std::string_view name);

// Error codes of RST_STREAM and GOAWAY (RFC 9113 section 7).
inline constexpr std::uint32_t kNoError = 0x0;
inline constexpr std::uint32_t kProtocolError = 0x1;
inline constexpr std::uint32_t kInternalError = 0x2;
inline constexpr std::uint32_t kRefusedStream = 0x7;
inline constexpr std::uint32_t kCancel = 0x8;

// A wake-up for the tasks of one session's executor: `notify` wakes every task waiting now, or, when
// none waits, is kept for the next `wait`. Waiters check their own condition again after
// waking. A channel without room carries the wake-ups: unlike a timer it never touches the
// reactor's timer queue (whose first entry costs a system call to set), and its context
// still destroys a wait left pending when it shuts down.
class Signal {
 public:
  explicit Signal(const Executor& executor) : channel_(executor) {}
  void notify() {
    if (waiting_ == 0) {
      pending_ = true;
      return;
    }
    // Each send hands the wake-up to one waiter; it fails once none is left.
    while (channel_.try_send(boost::system::error_code())) {
    }
  }
  asio::awaitable<void> wait() {
    if (pending_) {
      pending_ = false;
      co_return;
    }
    ++waiting_;
    // Only `notify` (or the end of the executor) ends the wait.
    (void)co_await channel_.async_receive(asio::as_tuple(asio::use_awaitable));
    --waiting_;
  }

 private:
  asio::experimental::channel<void(boost::system::error_code)> channel_;
  bool pending_ = false;
  int waiting_ = 0;
};

// What a session lets its peer send on a stream ahead of what was given back: 256 KiB,
// larger than the protocol's 64 KiB, so that a host far away is not held to one small
// window per round trip, and still a bound on what a stream holds. The connection's window
// holds every stream's at once (see the options), so that streams whose reader waits can
// never take the window that the others need.
inline constexpr std::uint32_t kStreamWindow = 256 * 1024;

// The protocol's default largest frame payload.
inline constexpr std::size_t kFrame = 16384;
// A frame of that size with its header: the first buffer a stream's received bytes get,
// and what output may run past its coalescing bound.
inline constexpr std::size_t kFrameBuffer = kFrame + 9;

struct ServerOptions {
  // SETTINGS_MAX_CONCURRENT_STREAMS announced to the client.
  std::uint32_t max_concurrent_streams = 100;
};

struct ClientOptions {
  // Streams whose windows the connection's window holds at once.
  std::uint32_t window_streams = 100;
};

class Session;

// One stream of a session. Shared between the session (while the stream is open) and its
// user.
class Stream {
 public:
  // What `read` found.
  struct Chunk {
    enum class Kind { data, trailers, end, reset };
    Kind kind = Kind::end;
    // Kind::data: the bytes received and not yet handed out; valid until the next call of
    // `read`. They count against the window until `consume`, or until the session of a
    // `write` that names this stream as its source takes them.
    std::string_view bytes;
    // Kind::trailers: the trailer fields; the end follows.
    Fields trailers;
    // Kind::reset: the stream's error code (kInternalError when the connection ended).
    std::uint32_t error = 0;
  };

  // How a client stream's answer began.
  enum class Answer {
    head,    // the final response head is in `head()`
    unsent,  // the server never processed the request (REFUSED_STREAM, above the GOAWAY's
             // last stream id, or never written): it may be sent again elsewhere
    failed,  // reset or connection ended before a head; the request may have been processed
  };

  Stream(std::shared_ptr<Session> session, std::int32_t id);
  // Gives the bytes received and never given back to the connection's window.
  ~Stream();
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  std::int32_t id() const { return id_; }
  // Server: the request head. Client: the final response head once `response` returned
  // Answer::head.
  const Fields& head() const { return head_; }

  // Client: waits for the final response head (interim 1xx heads are passed over).
  asio::awaitable<Answer> response();

  // Waits for received body bytes, the trailers, the end, or a reset.
  asio::awaitable<Chunk> read();
  // Gives `n` handed-out bytes back to the peer's window (stream and connection).
  void consume(std::size_t n);

  // Server: submits the response head; its body follows by `write` and `finish` unless
  // `end_stream`.
  base::Status respond(const Fields& head, bool end_stream);
  // Sends body bytes, and with `end` the body's end in the same frame as the last of them
  // (without trailers); true once the session took them all (and the end), false when the
  // stream or the session ended first. The session reads `bytes` in place: they stay
  // valid and unchanged until the write completes. Writes of one stream go one after the
  // other, each waiting for the one before.
  //
  // With a `source` (a stream of another session on the same executor), `bytes` are what
  // `source->read()` handed out last: each byte the session takes is given back to the
  // source's window at once, and its room in the source's buffer with it, so that the
  // source's peer sends on while this peer takes the rest. The caller does not `consume`
  // them again.
  asio::awaitable<bool> write(std::string_view bytes, bool end = false, Stream* source = nullptr);
  // Ends the body, with trailers when `trailers` is not empty; true once the end was taken.
  asio::awaitable<bool> finish(const Fields& trailers = {});
  // Resets the stream (RST_STREAM with `error`) unless it is closed.
  void reset(std::uint32_t error = kCancel);

  // The peer's body has ended and everything received has been read (or there was no
  // body at all): `read` gives the end at once.
  bool body_ended() const { return end_received_ && in_size_ == handed_ && (!trailers_done_ || trailers_read_); }

  // The stream is closed: every later read and write fails.
  bool closed() const { return closed_; }
  std::uint32_t close_error() const { return close_error_; }

 private:
  friend class Session;
  friend struct Callbacks;

  // Queues `last` and the body's end (with `trailers`); true once the end was taken.
  asio::awaitable<bool> end_body(std::string_view last, const Fields& trailers, Stream* source = nullptr);
  // Waits until no write is in progress; false when the stream or the session ended.
  asio::awaitable<bool> wait_out_free();
  // Keeps `n` received bytes after the ones held.
  void receive(const char* data, std::size_t n);
  // The first `n` bytes handed out have been taken by the other side: their room is free
  // and they go back to the window.
  void release_taken(std::size_t n);
  // Frees the room of the first `n` bytes handed out (at most `handed_`).
  void drop_handed(std::size_t n);

  std::shared_ptr<Session> session_;
  std::int32_t id_;
  Fields head_;
  Fields trailers_;
  bool head_done_ = false;    // the (final) head is complete
  bool interim_ = false;      // a 1xx head was received (client)
  bool trailers_done_ = false;
  bool trailers_read_ = false;
  bool end_received_ = false;  // END_STREAM from the peer
  bool closed_ = false;
  bool headers_sent_ = false;  // our HEADERS left the session (client: the request)
  bool refused_ = false;
  std::uint32_t close_error_ = 0;
  // Received body bytes: `in_size_` of them in the ring `in_` from `in_begin_` on; the
  // first `handed_` were handed out by the last `read` (one run that does not wrap). The
  // ring grows up to the stream's window, which bounds what the peer sends ahead of what
  // was given back; should more come while bytes are handed out, they move to a larger
  // ring and the one they were handed from is kept in `retired_` until the next `read`.
  // Both go once the body has been read to its end.
  std::unique_ptr<char[]> in_;
  std::size_t in_begin_ = 0;
  std::size_t in_size_ = 0;
  std::size_t in_capacity_ = 0;
  std::unique_ptr<char[]> retired_;
  std::size_t handed_ = 0;
  // Received bytes not yet given back to the windows: each is given back once, by
  // `consume`, or when the stream goes away unread.
  std::size_t owed_ = 0;
  // The writer's bytes not yet taken by the data provider; `writing_` while a write is in
  // progress.
  std::string_view out_;
  Stream* out_source_ = nullptr;  // the stream whose handed-out bytes `out_` are
  bool writing_ = false;
  bool out_end_ = false;    // `finish` called: the provider ends the body
  bool end_taken_ = false;  // the provider has ended the body
  Fields out_trailers_;
  bool deferred_ = false;  // the provider is waiting for bytes
  bool provider_ = false;  // a body follows our head
  Signal readable_;
  Signal writable_;
};

class Session : public std::enable_shared_from_this<Session> {
 public:
  static std::shared_ptr<Session> make_server(const Executor& executor, const ServerOptions& options = {});
  static std::shared_ptr<Session> make_client(const Executor& executor, const ClientOptions& options = {});
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const Executor& executor() const { return executor_; }

  // Drives the session over `stream` until the connection ends: the peer closed it, a
  // protocol or I/O error, every stream done after a GOAWAY, or `terminate`. The caller
  // closes the transport afterwards.
  template <class AsyncStream>
  asio::awaitable<void> run(AsyncStream& stream);

  // Server: the next stream whose request head has arrived; nullptr once the session ended.
  asio::awaitable<std::shared_ptr<Stream>> accept();

  // Client: opens a stream with the request head `head` (":method", ":scheme",
  // ":authority", ":path", then the fields); its body follows by `write` and `finish`
  // unless `end_stream`. Fails when the session admits no new stream.
  base::Result<std::shared_ptr<Stream>> request(const Fields& head, bool end_stream);

  // Server: the graceful end. A GOAWAY notice at once; after a ping's round trip the
  // GOAWAY with the last stream id, so that the streams in flight finish and no new one
  // starts. The session ends when they are done.
  void shutdown_gracefully();
  // A GOAWAY with `error`; the session ends once it is written.
  void terminate(std::uint32_t error = kNoError);

  // No new stream can start here: a GOAWAY was received or sent, or the session ended.
  bool closed() const;
  // `run` has returned (or never will do more work).
  bool ended() const { return ended_; }
  // The bytes of DATA this side may still send on the connection before the peer opens
  // its window again.
  std::int32_t peer_connection_window() const;
  // Waits until `run` has returned.
  asio::awaitable<void> wait_ended();
  // Client: waits until the server's first SETTINGS have arrived (or the session ended),
  // so that requests sent from then on keep to its limit of concurrent streams: the
  // streams beyond it wait in the session instead of being refused.
  asio::awaitable<void> settings_known();

 private:
  friend class Stream;
  friend struct Callbacks;
  // What one read of the transport takes at most: two records' worth. Bytes that the TLS
  // stream decrypted beyond it wait there for the next read, which takes them without a
  // system call; a larger buffer would only hold more of a session's memory.
  static constexpr std::size_t kReadSize = 32768;
  static constexpr std::size_t kWriteCoalesce = 65536;

  Session(const Executor& executor, bool server);
  // Feeds received bytes; false on a fatal error (a GOAWAY may be queued).
  bool receive(const std::uint8_t* data, std::size_t n);
  // The next bytes to write, coalesced up to about kWriteCoalesce; empty when none.
  std::string_view take_output();
  // The writer may stop: nothing to write and nothing more to come.
  bool writer_done() const;
  void transport_ended();
  void finish_run();
  // Drops the streams without waking anyone; nothing once the run has finished.
  void release_streams();
  void kick() { write_signal_.notify(); }
  // Wakes the writer only when the session has something to send (received frames and
  // given-back bytes need an answer only now and then).
  void kick_if_output();
  void stream_closed(std::int32_t id, std::uint32_t error);

  template <class AsyncStream>
  asio::awaitable<void> read_loop(AsyncStream& stream);
  template <class AsyncStream>
  asio::awaitable<void> write_loop(AsyncStream& stream);

  Executor executor_;
  bool server_;
  nghttp2_session* session_ = nullptr;
  std::map<std::int32_t, std::shared_ptr<Stream>> streams_;
  std::deque<std::shared_ptr<Stream>> incoming_;
  // The output being written, coalesced; it keeps the capacity it needed.
  std::unique_ptr<char[]> output_;
  std::size_t output_size_ = 0;
  std::size_t output_capacity_ = 0;
  bool reading_ = false;
  bool stop_reading_ = false;
  bool transport_dead_ = false;
  bool fatal_ = false;
  bool draining_ = false;
  bool ended_ = false;
  bool remote_settings_ = false;
  Signal write_signal_;
  Signal settings_signal_;
  Signal incoming_signal_;
  std::vector<std::shared_ptr<Signal>> end_waiters_;
};

template <class AsyncStream>
asio::awaitable<void> Session::read_loop(AsyncStream& stream) {
  std::array<std::uint8_t, kReadSize> buffer;
  reading_ = true;
  while (!stop_reading_) {
    auto [ec, n] = co_await stream.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
    if (stop_reading_) break;
    if (ec) {
      transport_ended();
      break;
    }
    if (!receive(buffer.data(), n)) break;
    kick_if_output();
  }
  reading_ = false;
  kick();
}

template <class AsyncStream>
asio::awaitable<void> Session::write_loop(AsyncStream& stream) {
  while (true) {
    const std::string_view out = take_output();
    if (!out.empty()) {
      // A TLS stream with a sealing lane (tls_stream.h) seals a large write there, while the
      // session's reader, and the streams that relay what it reads, go on on this thread.
      // A write that leaves the peer less than a frame of its window is sealed here: the
      // peer has to read it before it opens the window again, so the write is all the
      // connection waits for, and a hand-over each way would only delay it.
      if constexpr (requires { stream.seal_in_place(true); })
        stream.seal_in_place(peer_connection_window() < static_cast<std::int32_t>(kFrame));
      // Each call of the stream may take all that is left: Asio's own conditions offer it at
      // most 64 KiB a call, which cuts a write of somewhat more into two, the second small.
      auto whole = [](const boost::system::error_code& ec, std::size_t) -> std::size_t {
        return ec ? 0 : std::numeric_limits<std::size_t>::max();
      };
      auto [ec, n] = co_await asio::async_write(stream, asio::buffer(out.data(), out.size()), whole,
                                                asio::as_tuple(asio::use_awaitable));
      if (ec) {
        transport_ended();
        break;
      }
      continue;
    }
    if (writer_done()) break;
    co_await write_signal_.wait();
  }
  // The reader may still wait for bytes that no longer matter.
  stop_reading_ = true;
  if (reading_) {
    boost::system::error_code ignored;
    stream.lowest_layer().cancel(ignored);
  }
}

template <class AsyncStream>
asio::awaitable<void> Session::run(AsyncStream& stream) {
  auto self = shared_from_this();
  // A run whose coroutine is destroyed before it ends (a runtime stopped with the task
  // suspended) still lets go of its streams, which hold the session in turn.
  struct Release {
    Session& session;
    ~Release() { session.release_streams(); }
  } release{*this};
  using namespace asio::experimental::awaitable_operators;
  co_await (read_loop(stream) && write_loop(stream));
  finish_run();
}

}  // namespace h2
