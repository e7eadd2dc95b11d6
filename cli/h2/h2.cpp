// The libnghttp2 side of the session driver: the callbacks that turn frames into stream
// state and wake-ups, the deferred data providers, and the stream calls.
#include "cli/h2/h2.h"

#include <algorithm>
#include <cstring>

#include <nghttp2/nghttp2.h>

namespace h2 {

const std::string* find_field(const Fields& fields, std::string_view name) {
  for (const auto& f : fields)
    if (f.name == name) return &f.value;
  return nullptr;
}

namespace {

std::vector<nghttp2_nv> nv_of(const Fields& fields) {
  std::vector<nghttp2_nv> nva;
  nva.reserve(fields.size());
  for (const auto& f : fields) {
    nva.push_back(nghttp2_nv{reinterpret_cast<std::uint8_t*>(const_cast<char*>(f.name.data())),
                             reinterpret_cast<std::uint8_t*>(const_cast<char*>(f.value.data())), f.name.size(),
                             f.value.size(), NGHTTP2_NV_FLAG_NONE});
  }
  return nva;
}

Stream* stream_of(nghttp2_session* session, std::int32_t id) {
  return static_cast<Stream*>(nghttp2_session_get_stream_user_data(session, id));
}

}  // namespace

struct Callbacks {
  static Session& self(void* user) { return *static_cast<Session*>(user); }

  static int on_begin_headers(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    Session& s = self(user);
    if (!s.server_ || frame->hd.type != NGHTTP2_HEADERS || frame->headers.cat != NGHTTP2_HCAT_REQUEST) return 0;
    auto stream = std::make_shared<Stream>(s.shared_from_this(), frame->hd.stream_id);
    nghttp2_session_set_stream_user_data(session, frame->hd.stream_id, stream.get());
    s.streams_.emplace(frame->hd.stream_id, std::move(stream));
    return 0;
  }

  static int on_header(nghttp2_session* session, const nghttp2_frame* frame, const std::uint8_t* name,
                       std::size_t namelen, const std::uint8_t* value, std::size_t valuelen, std::uint8_t /*flags*/,
                       void* /*user*/) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    Stream* st = stream_of(session, frame->hd.stream_id);
    if (!st) return 0;
    Field field{std::string(reinterpret_cast<const char*>(name), namelen),
                std::string(reinterpret_cast<const char*>(value), valuelen)};
    // A header block after the final head holds the trailers.
    if (st->head_done_)
      st->trailers_.push_back(std::move(field));
    else
      st->head_.push_back(std::move(field));
    return 0;
  }

  static int on_frame_recv(nghttp2_session* session, const nghttp2_frame* frame, void* user) {
    Session& s = self(user);
    if (frame->hd.type == NGHTTP2_PING && (frame->hd.flags & NGHTTP2_FLAG_ACK) && s.draining_) {
      // The notice has made its round trip: streams the client opened meanwhile are known.
      nghttp2_submit_goaway(session, NGHTTP2_FLAG_NONE, nghttp2_session_get_last_proc_stream_id(session), kNoError,
                            nullptr, 0);
      s.draining_ = false;
      return 0;
    }
    if (frame->hd.type == NGHTTP2_SETTINGS && !(frame->hd.flags & NGHTTP2_FLAG_ACK)) {
      s.remote_settings_ = true;
      s.settings_signal_.notify();
      return 0;
    }
    if (frame->hd.type == NGHTTP2_GOAWAY) {
      for (auto& [id, st] : s.streams_) st->readable_.notify();
      s.incoming_signal_.notify();
      return 0;
    }
    if (frame->hd.type != NGHTTP2_HEADERS && frame->hd.type != NGHTTP2_DATA) return 0;
    Stream* st = stream_of(session, frame->hd.stream_id);
    if (!st) return 0;
    const bool end = (frame->hd.flags & NGHTTP2_FLAG_END_STREAM) != 0;
    if (frame->hd.type == NGHTTP2_HEADERS) {
      if (!st->head_done_) {
        const std::string* status = find_field(st->head_, ":status");
        if (!s.server_ && status && status->size() == 3 && (*status)[0] == '1' && !end) {
          // An interim head: the final one follows.
          st->interim_ = true;
          st->head_.clear();
          return 0;
        }
        st->head_done_ = true;
        if (s.server_) {
          s.incoming_.push_back(s.streams_.at(frame->hd.stream_id));
          s.incoming_signal_.notify();
        }
      } else {
        st->trailers_done_ = true;
      }
    }
    if (end) st->end_received_ = true;
    st->readable_.notify();
    return 0;
  }

  static int on_data_chunk_recv(nghttp2_session* session, std::uint8_t /*flags*/, std::int32_t id,
                                const std::uint8_t* data, std::size_t len, void* /*user*/) {
    Stream* st = stream_of(session, id);
    if (!st) {
      // Nobody will read these bytes: give them back at once.
      nghttp2_session_consume_connection(session, len);
      return 0;
    }
    st->receive(reinterpret_cast<const char*>(data), len);
    st->owed_ += len;
    st->readable_.notify();
    return 0;
  }

  static int on_frame_send(nghttp2_session* session, const nghttp2_frame* frame, void* /*user*/) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    if (Stream* st = stream_of(session, frame->hd.stream_id)) st->headers_sent_ = true;
    return 0;
  }

  static int on_frame_not_send(nghttp2_session* session, const nghttp2_frame* frame, int /*error*/, void* /*user*/) {
    if (frame->hd.type != NGHTTP2_HEADERS) return 0;
    if (Stream* st = stream_of(session, frame->hd.stream_id)) {
      st->refused_ = !st->headers_sent_;
    }
    return 0;
  }

  static int on_stream_close(nghttp2_session* /*session*/, std::int32_t id, std::uint32_t error, void* user) {
    self(user).stream_closed(id, error);
    return 0;
  }

  static ssize_t read_body(nghttp2_session* session, std::int32_t id, std::uint8_t* buf, std::size_t length,
                           std::uint32_t* flags, nghttp2_data_source* /*source*/, void* /*user*/) {
    Stream* st = stream_of(session, id);
    if (!st) return NGHTTP2_ERR_TEMPORAL_CALLBACK_FAILURE;
    if (st->out_.empty() && !st->out_end_) {
      st->deferred_ = true;
      return NGHTTP2_ERR_DEFERRED;
    }
    const std::size_t n = std::min(length, st->out_.size());
    // An end with no bytes left has no bytes to copy (and the view may hold none).
    if (n > 0) std::memcpy(buf, st->out_.data(), n);
    st->out_.remove_prefix(n);
    if (n > 0 && st->out_source_ != nullptr) st->out_source_->release_taken(n);
    if (st->out_.empty()) {
      if (st->out_end_) {
        *flags |= NGHTTP2_DATA_FLAG_EOF;
        st->end_taken_ = true;
        if (!st->out_trailers_.empty()) {
          auto nva = nv_of(st->out_trailers_);
          if (nghttp2_submit_trailer(session, id, nva.data(), nva.size()) == 0) *flags |= NGHTTP2_DATA_FLAG_NO_END_STREAM;
        }
      }
      st->writable_.notify();
    }
    return static_cast<ssize_t>(n);
  }
};

Stream::Stream(std::shared_ptr<Session> session, std::int32_t id)
    : session_(std::move(session)), id_(id), readable_(session_->executor()), writable_(session_->executor()) {}

asio::awaitable<Stream::Answer> Stream::response() {
  while (!head_done_) {
    if (closed_) co_return refused_ ? Answer::unsent : Answer::failed;
    co_await readable_.wait();
  }
  co_return Answer::head;
}

namespace {

// Copies `n` bytes of the ring `ring` (of `capacity`) from `at` on into `out`.
void copy_from_ring(const char* ring, std::size_t capacity, std::size_t at, std::size_t n, char* out) {
  const std::size_t first = std::min(n, capacity - at);
  std::memcpy(out, ring + at, first);
  if (n > first) std::memcpy(out + first, ring, n - first);
}
// Copies `n` bytes of `in` into the ring `ring` (of `capacity`) from `at` on.
void copy_into_ring(char* ring, std::size_t capacity, std::size_t at, const char* in, std::size_t n) {
  const std::size_t first = std::min(n, capacity - at);
  std::memcpy(ring + at, in, first);
  if (n > first) std::memcpy(ring, in + first, n - first);
}

}  // namespace

void Stream::receive(const char* data, std::size_t n) {
  if (in_size_ + n > in_capacity_) {
    // A frame's worth first; a body that needs more takes its window at once (pages that
    // are never written cost nothing), so no smaller buffers are left behind on the way.
    const std::size_t capacity =
        std::max(in_size_ + n, in_capacity_ == 0 ? std::size_t{kFrameBuffer} : std::size_t{kStreamWindow});
    auto grown = std::make_unique_for_overwrite<char[]>(capacity);
    if (in_size_ > 0) copy_from_ring(in_.get(), in_capacity_, in_begin_, in_size_, grown.get());
    // Bytes handed out stay where they are until the next read (in the first buffer they
    // were handed from, when they have moved before).
    if (handed_ > 0 && !retired_) retired_ = std::move(in_);
    in_ = std::move(grown);
    in_capacity_ = capacity;
    in_begin_ = 0;
  }
  copy_into_ring(in_.get(), in_capacity_, (in_begin_ + in_size_) % in_capacity_, data, n);
  in_size_ += n;
}

void Stream::drop_handed(std::size_t n) {
  if (n == 0) return;
  in_begin_ = (in_begin_ + n) % in_capacity_;
  in_size_ -= n;
  handed_ -= n;
}

void Stream::release_taken(std::size_t n) {
  n = std::min(n, handed_);
  drop_handed(n);
  consume(n);
}

asio::awaitable<Stream::Chunk> Stream::read() {
  drop_handed(handed_);
  retired_.reset();
  if (in_size_ == 0) in_begin_ = 0;
  while (true) {
    if (in_size_ > 0) {
      // One run: bytes that wrap to the ring's start come with the next read.
      handed_ = std::min(in_size_, in_capacity_ - in_begin_);
      co_return Chunk{Chunk::Kind::data, std::string_view(in_.get() + in_begin_, handed_), {}, 0};
    }
    // Nothing more comes: the buffer goes.
    if (end_received_ || closed_) {
      in_.reset();
      in_capacity_ = 0;
      in_begin_ = 0;
    }
    if (trailers_done_ && !trailers_read_) {
      trailers_read_ = true;
      co_return Chunk{Chunk::Kind::trailers, {}, trailers_, 0};
    }
    if (end_received_) co_return Chunk{Chunk::Kind::end, {}, {}, 0};
    if (closed_) co_return Chunk{Chunk::Kind::reset, {}, {}, close_error_ == 0 ? kInternalError : close_error_};
    co_await readable_.wait();
  }
}

Stream::~Stream() {
  if (owed_ > 0 && !session_->ended_) {
    nghttp2_session_consume_connection(session_->session_, owed_);
    session_->kick_if_output();
  }
}

void Stream::consume(std::size_t n) {
  n = std::min(n, owed_);
  owed_ -= n;
  if (n == 0 || session_->ended_) return;
  if (closed_)
    nghttp2_session_consume_connection(session_->session_, n);
  else
    nghttp2_session_consume(session_->session_, id_, n);
  session_->kick_if_output();
}

base::Status Stream::respond(const Fields& head, bool end_stream) {
  if (closed_ || session_->ended_) return base::fail("the stream is closed");
  auto nva = nv_of(head);
  nghttp2_data_provider provider{};
  provider.read_callback = &Callbacks::read_body;
  provider_ = !end_stream;
  const int rv = nghttp2_submit_response(session_->session_, id_, nva.data(), nva.size(), end_stream ? nullptr : &provider);
  if (rv != 0) return base::fail(std::string("the response cannot be sent: ") + nghttp2_strerror(rv));
  session_->kick();
  return {};
}

asio::awaitable<bool> Stream::wait_out_free() {
  while (writing_) {
    if (closed_ || session_->ended_) co_return false;
    co_await writable_.wait();
  }
  co_return !closed_ && !session_->ended_;
}

asio::awaitable<bool> Stream::write(std::string_view bytes, bool end, Stream* source) {
  if (closed_ || session_->ended_ || !provider_ || out_end_) co_return false;
  if (end) co_return co_await end_body(bytes, {}, source);
  if (bytes.empty()) co_return true;
  if (!co_await wait_out_free() || out_end_) co_return false;
  writing_ = true;
  out_ = bytes;
  out_source_ = source;
  if (deferred_) {
    deferred_ = false;
    nghttp2_session_resume_data(session_->session_, id_);
  }
  session_->kick();
  bool taken = true;
  while (!out_.empty()) {
    if (closed_ || session_->ended_) {
      taken = false;
      break;
    }
    co_await writable_.wait();
  }
  // The bytes are the writer's again: nothing reads them from here on.
  out_ = {};
  out_source_ = nullptr;
  writing_ = false;
  writable_.notify();
  co_return taken;
}

asio::awaitable<bool> Stream::finish(const Fields& trailers) { return end_body({}, trailers); }

asio::awaitable<bool> Stream::end_body(std::string_view last, const Fields& trailers, Stream* source) {
  if (closed_ || session_->ended_ || !provider_) co_return false;
  const bool with_bytes = !last.empty();
  if (out_end_) co_return !with_bytes;
  if (!co_await wait_out_free() || out_end_) co_return false;
  writing_ = true;
  out_ = last;
  out_source_ = source;
  out_end_ = true;
  out_trailers_ = trailers;
  if (deferred_) {
    deferred_ = false;
    nghttp2_session_resume_data(session_->session_, id_);
  }
  session_->kick();
  bool taken = true;
  while (!end_taken_) {
    if (closed_) {
      taken = !with_bytes && close_error_ == 0;
      break;
    }
    if (session_->ended_) {
      taken = false;
      break;
    }
    co_await writable_.wait();
  }
  out_ = {};
  out_source_ = nullptr;
  writing_ = false;
  writable_.notify();
  co_return taken;
}

void Stream::reset(std::uint32_t error) {
  if (closed_ || session_->ended_) return;
  nghttp2_submit_rst_stream(session_->session_, NGHTTP2_FLAG_NONE, id_, error);
  session_->kick();
}

Session::Session(const Executor& executor, bool server)
    : executor_(executor),
      server_(server),
      write_signal_(executor),
      settings_signal_(executor),
      incoming_signal_(executor) {
  nghttp2_session_callbacks* cbs = nullptr;
  nghttp2_session_callbacks_new(&cbs);
  nghttp2_session_callbacks_set_on_begin_headers_callback(cbs, &Callbacks::on_begin_headers);
  nghttp2_session_callbacks_set_on_header_callback(cbs, &Callbacks::on_header);
  nghttp2_session_callbacks_set_on_frame_recv_callback(cbs, &Callbacks::on_frame_recv);
  nghttp2_session_callbacks_set_on_data_chunk_recv_callback(cbs, &Callbacks::on_data_chunk_recv);
  nghttp2_session_callbacks_set_on_frame_send_callback(cbs, &Callbacks::on_frame_send);
  nghttp2_session_callbacks_set_on_frame_not_send_callback(cbs, &Callbacks::on_frame_not_send);
  nghttp2_session_callbacks_set_on_stream_close_callback(cbs, &Callbacks::on_stream_close);
  nghttp2_option* option = nullptr;
  nghttp2_option_new(&option);
  nghttp2_option_set_no_auto_window_update(option, 1);
  if (server)
    nghttp2_session_server_new2(&session_, cbs, this, option);
  else
    nghttp2_session_client_new2(&session_, cbs, this, option);
  nghttp2_option_del(option);
  nghttp2_session_callbacks_del(cbs);
}

Session::~Session() { nghttp2_session_del(session_); }

namespace {

// Opens the connection's window to `streams` stream windows (a WINDOW_UPDATE after the
// SETTINGS).
void open_connection_window(nghttp2_session* session, std::uint32_t streams) {
  const std::int64_t window = std::min<std::int64_t>(std::int64_t{kStreamWindow} * std::max<std::uint32_t>(streams, 1),
                                                     NGHTTP2_MAX_WINDOW_SIZE);
  nghttp2_session_set_local_window_size(session, NGHTTP2_FLAG_NONE, 0, static_cast<std::int32_t>(window));
}

}  // namespace

std::shared_ptr<Session> Session::make_server(const Executor& executor, const ServerOptions& options) {
  std::shared_ptr<Session> s(new Session(executor, true));
  nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_MAX_CONCURRENT_STREAMS, options.max_concurrent_streams},
                                       {NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kStreamWindow}};
  nghttp2_submit_settings(s->session_, NGHTTP2_FLAG_NONE, settings, 2);
  open_connection_window(s->session_, options.max_concurrent_streams);
  return s;
}

std::shared_ptr<Session> Session::make_client(const Executor& executor, const ClientOptions& options) {
  std::shared_ptr<Session> s(new Session(executor, false));
  nghttp2_settings_entry settings[] = {{NGHTTP2_SETTINGS_INITIAL_WINDOW_SIZE, kStreamWindow}};
  nghttp2_submit_settings(s->session_, NGHTTP2_FLAG_NONE, settings, 1);
  open_connection_window(s->session_, options.window_streams);
  return s;
}

bool Session::receive(const std::uint8_t* data, std::size_t n) {
  const ssize_t rv = nghttp2_session_mem_recv(session_, data, n);
  if (rv < 0) {
    fatal_ = true;
    stop_reading_ = true;
    return false;
  }
  if (!nghttp2_session_want_read(session_)) stop_reading_ = true;
  return !stop_reading_;
}

std::string_view Session::take_output() {
  output_size_ = 0;
  if (ended_ || transport_dead_) return {};
  while (output_size_ < kWriteCoalesce) {
    const std::uint8_t* data = nullptr;
    const ssize_t n = nghttp2_session_mem_send(session_, &data);
    if (n < 0) {
      fatal_ = true;
      stop_reading_ = true;
      break;
    }
    if (n == 0) break;
    const auto size = static_cast<std::size_t>(n);
    if (output_size_ + size > output_capacity_) {
      // Room for the coalescing bound and one frame beyond it, taken at once.
      const std::size_t capacity = std::max(output_size_ + size, kWriteCoalesce + kFrameBuffer);
      auto grown = std::make_unique_for_overwrite<char[]>(capacity);
      if (output_size_ > 0) std::memcpy(grown.get(), output_.get(), output_size_);
      output_ = std::move(grown);
      output_capacity_ = capacity;
    }
    std::memcpy(output_.get() + output_size_, data, size);
    output_size_ += size;
  }
  return {output_.get(), output_size_};
}

void Session::kick_if_output() {
  if (nghttp2_session_want_write(session_)) kick();
}

bool Session::writer_done() const {
  if (transport_dead_ || fatal_ || ended_) return true;
  return !nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_);
}

void Session::transport_ended() {
  transport_dead_ = true;
  stop_reading_ = true;
  kick();
}

void Session::stream_closed(std::int32_t id, std::uint32_t error) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  auto st = it->second;
  streams_.erase(it);
  st->closed_ = true;
  st->close_error_ = error;
  if (error == kRefusedStream) st->refused_ = true;
  if (!st->headers_sent_ && !server_) st->refused_ = true;
  // Bytes still to be read go back to the connection's window as they are consumed (or
  // when the stream goes away unread), not here a second time.
  st->readable_.notify();
  st->writable_.notify();
}

void Session::finish_run() {
  ended_ = true;
  auto open = std::move(streams_);
  streams_.clear();
  for (auto& [id, st] : open) {
    st->closed_ = true;
    if (st->close_error_ == 0) st->close_error_ = kInternalError;
    if (!server_ && !st->headers_sent_) st->refused_ = true;
    nghttp2_session_set_stream_user_data(session_, id, nullptr);
    st->readable_.notify();
    st->writable_.notify();
  }
  incoming_.clear();
  incoming_signal_.notify();
  settings_signal_.notify();
  for (auto& w : end_waiters_) w->notify();
  end_waiters_.clear();
}

void Session::release_streams() {
  if (ended_) return;
  ended_ = true;
  for (auto& [id, st] : streams_) nghttp2_session_set_stream_user_data(session_, id, nullptr);
  streams_.clear();
  incoming_.clear();
  end_waiters_.clear();
}

asio::awaitable<std::shared_ptr<Stream>> Session::accept() {
  while (true) {
    if (!incoming_.empty()) {
      auto st = std::move(incoming_.front());
      incoming_.pop_front();
      co_return st;
    }
    if (ended_) co_return nullptr;
    co_await incoming_signal_.wait();
  }
}

base::Result<std::shared_ptr<Stream>> Session::request(const Fields& head, bool end_stream) {
  if (server_ || closed()) return base::fail("the connection admits no new stream");
  auto stream = std::make_shared<Stream>(shared_from_this(), 0);
  auto nva = nv_of(head);
  nghttp2_data_provider provider{};
  provider.read_callback = &Callbacks::read_body;
  stream->provider_ = !end_stream;
  const std::int32_t id =
      nghttp2_submit_request(session_, nullptr, nva.data(), nva.size(), end_stream ? nullptr : &provider, stream.get());
  if (id < 0) return base::fail(std::string("the request cannot be sent: ") + nghttp2_strerror(id));
  stream->id_ = id;
  streams_.emplace(id, stream);
  kick();
  return stream;
}

void Session::shutdown_gracefully() {
  if (ended_ || draining_) return;
  draining_ = true;
  nghttp2_submit_shutdown_notice(session_);
  nghttp2_submit_ping(session_, NGHTTP2_FLAG_NONE, nullptr);
  kick();
}

void Session::terminate(std::uint32_t error) {
  if (ended_) return;
  nghttp2_session_terminate_session(session_, error);
  kick();
}

bool Session::closed() const {
  if (ended_ || transport_dead_ || fatal_) return true;
  if (!server_ && !nghttp2_session_check_request_allowed(session_)) return true;
  return !nghttp2_session_want_read(session_) && !nghttp2_session_want_write(session_);
}

std::int32_t Session::peer_connection_window() const { return nghttp2_session_get_remote_window_size(session_); }

asio::awaitable<void> Session::settings_known() {
  while (!remote_settings_ && !ended_) co_await settings_signal_.wait();
}

asio::awaitable<void> Session::wait_ended() {
  if (ended_) co_return;
  auto signal = std::make_shared<Signal>(executor_);
  end_waiters_.push_back(signal);
  co_await signal->wait();
}

}  // namespace h2
