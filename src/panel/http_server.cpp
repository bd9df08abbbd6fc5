// The panel's HTTP server over Boost.Asio, requests read with Boost.Beast.
//
// All socket work happens on the one thread that runs the I/O context, so
// the per-address books need no lock: only that thread reads or changes
// them. Requests that have arrived whole go to the worker pool, and their
// answers come back to the I/O thread to be written.
#include "panel/http_server.h"

#include <atomic>
#include <deque>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include "panel/beast_request.h"
#include "platform/net.h"

namespace kestrel {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using error_code = beast::error_code;

// A write hands the system at most this much at a time, so that the wait
// for progress starts again with every piece.
constexpr std::size_t kWritePiece = 65536;
constexpr std::size_t kBodyReadPiece = 65536;  // room for one read of an upload
// After the answer, input is read and thrown away up to this much.
constexpr std::size_t kDrainLimit = 1u << 20;

class Connection;

// What each address holds: open connections, uploads in progress and the
// uploads waiting for a turn. Touched on the I/O thread only.
struct AddressBook {
  struct Entry {
    std::size_t connections = 0;
    std::size_t uploads = 0;
    std::deque<std::weak_ptr<Connection>> waiting;
  };
  std::unordered_map<std::string, Entry> entries;
  std::size_t upload_bytes = 0;  // announced by every upload in progress
};

}  // namespace

struct HttpServer::Impl {
  Impl(RequestHandler h, ServerLimits l)
      : handler(std::move(h)), limits(l), acceptor(io), retry(io), workers(static_cast<std::size_t>(l.workers)) {}

  void accept();

  RequestHandler handler;
  ServerLimits limits;
  asio::io_context io{1};
  tcp::acceptor acceptor;
  asio::steady_timer retry;  // after a failed accept (out of descriptors)
  asio::thread_pool workers;
  AddressBook book;
  std::uint16_t port = 0;
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::string address, HttpServer::Impl& server)
      : stream_(std::move(socket)), address_(std::move(address)), server_(server), wait_(stream_.get_executor()) {}

  void start() { read_head(); }

  // A turn for an upload that waited: try again.
  void resume_upload() {
    if (!waiting_) return;
    waiting_ = false;
    wait_.cancel();
    start_body();
  }

 private:
  const ServerLimits& limits() const { return server_.limits; }

  void read_head() {
    parser_.emplace();
    limit_parser(*parser_);
    stream_.expires_after(limits().head_time);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](error_code ec, std::size_t) { self->on_head(ec); });
  }

  void on_head(error_code ec) {
    if (ec) {
      const int status = head_error_status(ec, *parser_);
      if (status != 0) return refuse(framing_refusal(status));
      return close();
    }
    if (const int status = refuse_head(*parser_); status != 0) return refuse(framing_refusal(status));
    if (parser_->is_done()) return dispatch();
    start_body();
  }

  // Bodies are held in memory whole, so they take a turn: a few at once per
  // address, and a bounded total.
  void start_body() {
    const std::size_t announced = static_cast<std::size_t>(parser_->content_length().value_or(0));
    AddressBook& book = server_.book;
    AddressBook::Entry& entry = book.entries[address_];
    if (book.upload_bytes + announced > limits().upload_bytes) {
      return refuse(error_answer(503, "Панель занята: слишком много загрузок сразу; повторите отправку позже"));
    }
    if (entry.uploads >= limits().uploads_per_address) {
      waiting_ = true;
      entry.waiting.push_back(weak_from_this());
      wait_.expires_after(limits().idle_time);
      wait_.async_wait([self = shared_from_this()](error_code e) {
        if (e || !self->waiting_) return;
        self->waiting_ = false;
        self->refuse(error_answer(503, "Панель занята: слишком много загрузок с этого адреса; повторите отправку позже"));
      });
      return;
    }
    ++entry.uploads;
    book.upload_bytes += announced;
    upload_bytes_ = announced;
    uploading_ = true;
    // The buffer grows only as far as each read asks, and a read asks for
    // what the buffer has room for: without room made here a body arrives
    // in reads of a few hundred bytes, each a system call and a timer reset.
    buffer_.reserve(std::min(kBodyReadPiece, buffer_.max_size()));
    read_body();
  }

  void end_upload() {
    if (!uploading_) return;
    uploading_ = false;
    AddressBook& book = server_.book;
    book.upload_bytes -= upload_bytes_;
    AddressBook::Entry& entry = book.entries[address_];
    --entry.uploads;
    while (!entry.waiting.empty()) {
      auto next = entry.waiting.front().lock();
      entry.waiting.pop_front();
      if (next) {
        asio::post(stream_.get_executor(), [next] { next->resume_upload(); });
        break;
      }
    }
  }

  void read_body() {
    stream_.expires_after(limits().idle_time);
    http::async_read_some(stream_, buffer_, *parser_, [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec == http::error::partial_message) {
        self->end_upload();
        return self->refuse(error_answer(400, "Тело запроса оборвалось"));
      }
      if (ec) return self->close();
      if (!self->parser_->is_done()) return self->read_body();
      self->end_upload();
      self->dispatch();
    });
  }

  // The request has arrived whole: a worker answers it.
  void dispatch() {
    const auto& head = parser_->get();
    // Only the pages' reads keep their connection; the checkers' requests,
    // every POST and every error close it.
    keep_alive_ = head.keep_alive() && head.method_string() == "GET";
    HttpRequest request = take_request(*parser_);
    request.client_address = address_;
    asio::post(server_.workers, [self = shared_from_this(), request = std::move(request)] {
      HttpAnswer answer;
      try {
        answer = self->server_.handler(request);
      } catch (...) {
        answer = error_answer(500, "Внутренняя ошибка панели");
      }
      const bool keep = self->keep_alive_ && answer.status < 400;
      std::string text = http_answer_text(answer, keep);
      asio::post(self->stream_.get_executor(), [self, keep, text = std::move(text)]() mutable {
        self->keep_alive_ = keep;
        self->write(std::move(text));
      });
    });
  }

  void refuse(const HttpAnswer& answer) {
    keep_alive_ = false;
    write(http_answer_text(answer, false));
  }

  void write(std::string text) {
    answer_ = std::move(text);
    written_ = 0;
    write_more();
  }

  void write_more() {
    if (written_ >= answer_.size()) return answered();
    stream_.expires_after(limits().idle_time);
    const std::size_t n = std::min(kWritePiece, answer_.size() - written_);
    stream_.async_write_some(asio::buffer(answer_.data() + written_, n),
                             [self = shared_from_this()](error_code ec, std::size_t sent) {
                               if (ec) return self->close();
                               self->written_ += sent;
                               self->write_more();
                             });
  }

  void answered() {
    answer_.clear();
    answer_.shrink_to_fit();
    if (keep_alive_) return read_head();
    // Closing with unread input would reset the connection and could
    // destroy the answer before the client has read it: end the sending
    // side, read what is left until the client closes, then close.
    error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    buffer_.consume(buffer_.size());
    stream_.expires_after(limits().linger_time);
    drain();
  }

  void drain() {
    stream_.async_read_some(buffer_.prepare(16384), [self = shared_from_this()](error_code ec, std::size_t n) {
      self->drained_ += n;
      if (ec || self->drained_ > kDrainLimit) return self->close();
      self->drain();
    });
  }

 public:
  void close() {
    if (closed_) return;
    closed_ = true;
    end_upload();
    waiting_ = false;
    wait_.cancel();
    error_code ec;
    stream_.socket().close(ec);
    AddressBook& book = server_.book;
    auto it = book.entries.find(address_);
    if (it == book.entries.end()) return;
    AddressBook::Entry& entry = it->second;
    --entry.connections;
    std::erase_if(entry.waiting, [this](const std::weak_ptr<Connection>& w) {
      const auto c = w.lock();
      return !c || c.get() == this;
    });
    if (entry.connections == 0 && entry.uploads == 0 && entry.waiting.empty()) book.entries.erase(it);
  }

 private:
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_{kHeadLimit + 16384};
  std::optional<RequestParser> parser_;
  std::string address_;
  HttpServer::Impl& server_;
  asio::steady_timer wait_;
  std::string answer_;
  std::size_t written_ = 0;
  std::size_t drained_ = 0;
  std::size_t upload_bytes_ = 0;
  bool uploading_ = false;
  bool waiting_ = false;
  bool keep_alive_ = false;
  bool closed_ = false;
};

// Refuses a connection over its address's share without reading from it:
// one short answer if the socket takes it at once, then the close.
void turn_away(tcp::socket& socket) {
  static const std::string answer =
      http_answer_text(error_answer(429, "Слишком много соединений с этого адреса"), false);
  error_code ec;
  socket.non_blocking(true, ec);
  socket.write_some(asio::buffer(answer), ec);
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

}  // namespace

void HttpServer::Impl::accept() {
  acceptor.async_accept([this](error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors, for instance: try again shortly rather than spin.
      retry.expires_after(std::chrono::milliseconds(50));
      retry.async_wait([this](error_code e) {
        if (!e) accept();
      });
      return;
    }
    error_code e;
    const auto remote = socket.remote_endpoint(e);
    if (e) {
      socket.close(e);
      return accept();
    }
    std::string address = remote.address().to_string();
    socket.set_option(tcp::no_delay(true), e);
    AddressBook::Entry& entry = book.entries[address];
    if (entry.connections >= limits.connections_per_address) {
      turn_away(socket);
    } else {
      ++entry.connections;
      std::make_shared<Connection>(std::move(socket), std::move(address), *this)->start();
    }
    accept();
  });
}

HttpServer::HttpServer(RequestHandler handler, ServerLimits limits)
    : impl_(std::make_unique<Impl>(std::move(handler), limits)) {}

HttpServer::~HttpServer() {
  stop();
  impl_->workers.join();
}

bool HttpServer::listen(std::uint16_t port, std::string& error) {
  // The platform layer binds the socket with the options each system needs
  // (on Windows, exclusive use of the port); Asio takes it over from there.
  platform::ListenResult listening = platform::listen_tcp(port);
  if (!listening.socket.valid()) {
    error = listening.error;
    return false;
  }
  error_code ec;
  impl_->acceptor.assign(tcp::v4(), static_cast<tcp::acceptor::native_handle_type>(listening.socket.release()), ec);
  if (ec) {
    error = "cannot prepare the listening socket: " + ec.message();
    return false;
  }
  impl_->port = listening.port;
  return true;
}

std::uint16_t HttpServer::port() const { return impl_->port; }

void HttpServer::run() {
  impl_->accept();
  impl_->io.run();
}

void HttpServer::stop() { impl_->io.stop(); }

}  // namespace kestrel
