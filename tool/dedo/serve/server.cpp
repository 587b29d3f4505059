// The HTTP/1.1 service on Boost.Beast.  --jobs workers, each a thread with
// an io_context of its own: a connection lives on one worker from its
// accept to its close, and its reading, its document and its response all
// run on that thread, so that a request wakes no other thread and takes no
// lock but the admission's and the counters'.  A worker reads one document
// at a time (so at most --jobs at once); its other connections wait
// meanwhile and meet their deadlines when it is done.  What of a response
// the socket does not take at once goes out from the loop after the
// document (up to 256 KiB waiting; past that the document waits for its
// client), so that a slow reader seldom holds its worker.  The main thread
// accepts, handing each connection to a worker that is not reading a
// document, the one with the fewest connections, and takes the signals,
// the grace and the giving back of memory.
#include <malloc.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "../commands.h"
#include "body.h"
#include "endpoints.h"
#include "http.h"
#include "metrics.h"
#include "query.h"
#include "response.h"
#include "serve.h"
#include "files/fd_io.h"
#include "files/stop.h"
#include "output/json_writer.h"

namespace dedo::tool::serve {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

// Bounds that need no option: the request line and headers, what a
// response holds before it streams, and how long a connection that was
// answered before its body was read may go on sending it.
constexpr size_t kHeaderLimit = size_t(16) << 10;
constexpr size_t kHoldBytes = size_t(256) << 10;
constexpr auto kLingerTime = std::chrono::seconds(2);
// What a worker keeps between requests: read buffers for its connections
// (which hold one only while a request is read), and the capacity of the
// string a response is held in.
constexpr size_t kReadBuffer = size_t(64) << 10;
constexpr size_t kSpareBuffers = 2;
constexpr size_t kKeepHeld = size_t(64) << 10;

// The GET endpoints, after the document ones; then "other" for metrics.
enum class Get { kHealth, kMetrics, kFields, kInfo };
const char *const kGetPaths[] = {"/health", "/metrics", "/fields", "/info"};

std::chrono::steady_clock::duration Seconds(double s) {
    return std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(s));
}

class Connection;

// A thread and its io_context, kept running by its work guard until the
// server stops.  The buffers are touched only on its thread.
struct Worker {
    net::io_context io{1};
    net::executor_work_guard<net::io_context::executor_type> guard{io.get_executor()};
    std::atomic<unsigned> connections{0};
    std::atomic<bool> reading{false};  // a document
    std::thread thread;
    std::vector<std::unique_ptr<beast::flat_buffer>> buffers;
    std::string held;
};

class Server {
public:
    Server(const ServeOptions &o, const host::FilterApi &api);
    int Run();

    const ServeOptions &options() const { return o_; }
    const host::FilterApi &api() const { return api_; }
    Metrics &metrics() { return metrics_; }
    bool stopping() const { return stopping_.load(); }
    const std::atomic<bool> &cut() const { return cut_; }
    const host::SpoolOptions &spoolOptions() const { return spool_; }
    size_t bodyMemory() const { return bodyMemory_; }
    size_t bufferBytes() const { return bufferBytes_; }
    size_t endpointIndex(std::string_view path) const;
    const std::vector<std::string> &endpointNames() const { return names_; }
    const std::string &infoJson() const { return info_; }
    const std::string &fieldsJson() const { return fields_; }

    // A document slot, taken before its body is read: false when the
    // readers and the queue are all taken.
    bool Admit();
    void Release();
    // Why the service is not ready, or empty.
    std::string NotReady();

    void Unregister(Connection *c, Worker &w);

private:
    void Listen();
    void Accept();
    void BeginStop();
    void Cut();
    void CheckDone();
    void Tick();
    void StopAll();

    ServeOptions o_;
    const host::FilterApi &api_;
    net::io_context io_{1};  // the main thread's
    std::vector<std::unique_ptr<Worker>> workers_;
    tcp::acceptor acceptor_;
    net::signal_set signals_;
    net::steady_timer graceTimer_, tick_;
    std::vector<std::string> names_;
    Metrics metrics_;
    host::SpoolOptions spool_;
    size_t bodyMemory_, bufferBytes_;
    std::string info_, fields_;

    std::mutex mu_;
    size_t admitted_ = 0;
    std::unordered_map<Connection *, std::weak_ptr<Connection>> connections_;
    bool acceptPaused_ = false;
    std::atomic<bool> stopping_{false}, cut_{false};
    bool activeSinceTrim_ = false;
    uint64_t admits_ = 0, admitsAtTick_ = 0;
};

class Connection : public std::enable_shared_from_this<Connection> {
public:
    Connection(Server &server, Worker &worker, tcp::socket socket)
        : server_(server), worker_(worker), socket_(std::move(socket)), timer_(socket_.get_executor()) {
        beast::error_code ec;
        const tcp::endpoint peer = socket_.remote_endpoint(ec);
        if (!ec) remote_ = peer.address().to_string() + ":" + std::to_string(peer.port());
        if (!ec && peer.address().is_v6()) remote_ = "[" + peer.address().to_string() + "]:" + std::to_string(peer.port());
    }

    // Starts on its worker.
    void Begin() {
        net::post(socket_.get_executor(), [self = shared_from_this()] {
            self->requestStart_ = Clock::now();
            self->ReadHeader();
        });
    }
    // At a stop: an idle connection closes now, the others after their
    // response; at the cut, every one that is not reading its document.
    void Stop(bool cut) {
        net::dispatch(socket_.get_executor(), [self = shared_from_this(), cut] {
            if (self->state_ == State::kIdle || (cut && self->state_ != State::kDocument && self->state_ != State::kQueued))
                self->Close();
        });
    }

private:
    enum class State { kIdle, kHeader, kBody, kQueued, kDocument, kWriting, kClosed };

    // One deadline at a time.  The timer is moved only to an earlier
    // time: when it fires before the deadline (which mostly moves later,
    // from the head to the body to the next request), it waits again.  So
    // a request costs no cancelled wait, each of which would wake a thread.
    void SetTimer(Clock::time_point at) {
        deadline_ = at;
        timedOut_ = false;
        if (!timerArmed_ || at < timerAt_) Arm(at);
    }
    void CancelTimer() { deadline_ = Clock::time_point::max(); }
    void Arm(Clock::time_point at) {
        timerArmed_ = true;
        timerAt_ = at;
        timer_.expires_at(at);
        timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            if (ec == net::error::operation_aborted && self->state_ != State::kClosed) return;  // moved earlier
            self->timerArmed_ = false;
            if (ec || self->state_ == State::kClosed || self->deadline_ == Clock::time_point::max()) return;
            if (Clock::now() < self->deadline_) return self->Arm(self->deadline_);
            self->timedOut_ = true;
            beast::error_code ignored;
            self->socket_.cancel(ignored);
        });
    }

    // A read buffer from the worker's spares, or a new one.
    beast::flat_buffer &Buffer() {
        if (!buffer_ && !worker_.buffers.empty()) {
            buffer_ = std::move(worker_.buffers.back());
            worker_.buffers.pop_back();
        }
        if (!buffer_) buffer_ = std::make_unique<beast::flat_buffer>(kHeaderLimit + kReadBuffer);
        return *buffer_;
    }
    void GiveBackBuffer() {
        if (!buffer_) return;
        buffer_->clear();
        if (worker_.buffers.size() < kSpareBuffers) worker_.buffers.push_back(std::move(buffer_));
        buffer_.reset();
    }

    // Between requests: waits for the next one's first byte without a buffer.
    void WaitNext() {
        if (server_.stopping()) return Close();
        requestStart_ = Clock::now();
        if (buffer_ && buffer_->size() > 0) return ReadHeader();
        state_ = State::kIdle;
        GiveBackBuffer();
        SetTimer(Clock::now() + Seconds(server_.options().idleTimeout));
        socket_.async_wait(tcp::socket::wait_read, [self = shared_from_this()](beast::error_code ec) {
            if (ec || self->timedOut_) return self->Close();
            self->requestStart_ = Clock::now();
            self->ReadHeader();
        });
    }

    void ReadHeader() {
        state_ = State::kHeader;
        entry_ = LogEntry();
        entry_.remote = remote_;
        endpoint_ = server_.endpointNames().size() - 1;
        admitted_ = false;
        Buffer().reserve(kReadBuffer);
        parser_.emplace();
        parser_->header_limit(uint32_t(kHeaderLimit));
        parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
        parser_->get().body().memory = server_.bodyMemory();
        SetTimer(requestStart_ + Seconds(server_.options().headerTimeout));
        http::async_read_header(socket_, *buffer_, *parser_,
                                [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHeader(ec); });
    }

    void OnHeader(beast::error_code ec) {
        if (state_ == State::kClosed) return;
        if (timedOut_) {
            char why[96];
            std::snprintf(why, sizeof why, "the request line and headers did not come within %g s",
                          server_.options().headerTimeout);
            return Fail(408, "request_timeout", why, false);
        }
        if (ec == http::error::end_of_stream || ec == net::error::eof || ec == net::error::connection_reset) {
            // Closed between requests, or before a whole head came.
            if (buffer_->size() == 0 && parser_->got_some() == false) return Close();
            entry_.note = "the client closed the connection within the request's head";
            return Closed();
        }
        if (ec == http::error::header_limit) return Fail(431, "bad_request", "the request's head is over 16 KiB", true);
        if (ec) return Fail(400, "bad_request", "a malformed request: " + ec.message(), true);
        Route();
    }

    void Route() {
        auto &req = parser_->get();
        entry_.method = std::string(req.method_string());
        entry_.target = std::string(req.target());
        const std::string_view target = req.target();
        const size_t q = target.find('?');
        const std::string_view path = target.substr(0, q);
        const std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
        endpoint_ = server_.endpointIndex(path);
        const bool hasBody = req.chunked() || (parser_->content_length() && *parser_->content_length() > 0);
        const auto &docs = DocumentEndpoints();
        if (endpoint_ < docs.size()) {
            const DocumentEndpoint &e = docs[endpoint_];
            if (req.method() != http::verb::put && req.method() != http::verb::post)
                return Fail(405, "method_not_allowed", std::string(e.path) + " takes PUT or POST", hasBody,
                            "Allow: PUT, POST\r\n");
            extract_ = host::ExtractOptions();
            QueryError qe;
            if (!ParseQuery(query, e.options, extract_, qe))
                return Fail(400, "bad_option", qe.message, hasBody, {}, qe.parameter);
            if (server_.stopping())
                return Fail(503, "shutting_down", "the service is stopping", hasBody, "Retry-After: 1\r\n");
            const uint64_t max = server_.options().maxBody;
            if (parser_->content_length() && *parser_->content_length() > max)
                return Fail(413, "too_large", "the body is over the limit of " + std::to_string(max) + " bytes", true);
            if (!server_.Admit())
                return Fail(503, "queue_full", "every reader and queue place is taken", hasBody, "Retry-After: 1\r\n");
            admitted_ = true;
            server_.metrics().inFlight++;
            parser_->body_limit(max);
            bodyStart_ = Clock::now();
            const auto expect = req[http::field::expect];
            if (beast::iequals(expect, "100-continue") && !parser_->is_done()) {
                state_ = State::kWriting;
                static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
                SetTimer(Clock::now() + Seconds(server_.options().headerTimeout));
                return net::async_write(socket_, net::buffer(kContinue, sizeof kContinue - 1),
                                        [self = shared_from_this()](beast::error_code wec, size_t) {
                                            if (wec) return self->Closed();
                                            self->ReadBody();
                                        });
            }
            return ReadBody();
        }
        const size_t get = endpoint_ - docs.size();
        if (get >= std::size(kGetPaths)) return Fail(404, "not_found", "no such endpoint", hasBody);
        if (req.method() != http::verb::get && req.method() != http::verb::head)
            return Fail(405, "method_not_allowed", std::string(kGetPaths[get]) + " takes GET or HEAD", hasBody,
                        "Allow: GET, HEAD\r\n");
        if (!query.empty()) {
            const std::string name(query.substr(0, query.find_first_of("=&")));
            return Fail(400, "bad_option", name + ": " + kGetPaths[get] + " takes no options", hasBody, {}, name);
        }
        std::string body, type = "application/json";
        int status = 200;
        switch (Get(get)) {
        case Get::kHealth: {
            const std::string why = server_.NotReady();
            body = why.empty() ? "{\"status\":\"ready\"}\n" : ErrorJsonReason(why);
            status = why.empty() ? 200 : 503;
            break;
        }
        case Get::kMetrics:
            body = server_.metrics().Text();
            type = "text/plain; version=0.0.4; charset=utf-8";
            break;
        case Get::kFields:
            body = server_.fieldsJson();
            break;
        case Get::kInfo:
            body = server_.infoJson();
            break;
        }
        Respond(status, type, std::move(body), hasBody ? Then::kLinger : Then::kNext,
                status == 503 ? "Retry-After: 1\r\n" : "", req.method() == http::verb::head);
    }

    static std::string ErrorJsonReason(const std::string &why) {
        host::StringSink out;
        {
            host::JsonWriter w(out, false, 1024);
            w.BeginObject();
            w.Key("status");
            w.String("not_ready");
            w.Key("reason");
            w.String(host::RepairUtf8(why));
            w.EndObject();
            w.Newline();
            w.Flush();
        }
        return out.bytes;
    }

    void ReadBody() {
        state_ = State::kBody;
        // What came with the head is parsed at once; the socket is read
        // only for the rest.
        while (!parser_->is_done() && buffer_->size() > 0) {
            beast::error_code ec;
            const size_t n = parser_->put(buffer_->data(), ec);
            buffer_->consume(n);
            if (ec == http::error::need_more) break;
            if (ec) return OnBody(ec);
            if (n == 0) break;
        }
        if (parser_->is_done()) return OnBody({});
        const double allowance = server_.options().headerTimeout;
        const double received = double(parser_->get().body().size());
        SetTimer(bodyStart_ + Seconds(allowance + received / double(server_.options().minRate)));
        http::async_read_some(socket_, *buffer_, *parser_,
                              [self = shared_from_this()](beast::error_code ec, size_t) { self->OnBody(ec); });
    }

    void OnBody(beast::error_code ec) {
        if (state_ == State::kClosed) return;
        if (timedOut_) {
            char why[128];
            std::snprintf(why, sizeof why, "the body came slower than %llu bytes/s after %g s",
                          static_cast<unsigned long long>(server_.options().minRate), server_.options().headerTimeout);
            return Fail(408, "request_timeout", why, false);
        }
        if (parser_->get().body().failed())
            return Fail(500, "spool_error", "cannot keep the body: " + parser_->get().body().spool->error(), true);
        if (ec == http::error::body_limit)
            return Fail(413, "too_large",
                        "the body is over the limit of " + std::to_string(server_.options().maxBody) + " bytes", true);
        if (ec == http::error::end_of_stream || ec == net::error::eof || ec == net::error::connection_reset ||
            ec == http::error::partial_message) {
            entry_.note = "the client closed the connection within the body";
            return Closed();
        }
        if (ec) return Fail(400, "bad_request", "a malformed body: " + ec.message(), true);
        if (!parser_->is_done()) return ReadBody();
        BodyDone();
    }

    void BodyDone() {
        CancelTimer();
        entry_.received = parser_->get().body().size();
        server_.metrics().bytesReceived += entry_.received;
        // After what the worker has already taken from its other
        // connections: the document waits its turn behind theirs.
        state_ = State::kQueued;
        server_.metrics().queued++;
        net::post(socket_.get_executor(), [self = shared_from_this()] { self->RunDocument(); });
    }

    // Reads the document and writes its response, on this worker.
    void RunDocument() {
        server_.metrics().queued--;
        if (state_ == State::kClosed) return;
        state_ = State::kDocument;
        worker_.reading = true;
        auto &req = parser_->get();
        const DocumentEndpoint &e = DocumentEndpoints()[endpoint_];
        host::InputFacts facts;
        facts.haveSize = true;
        facts.size = req.body().size();
        std::unique_ptr<host::Spool> spool = std::move(req.body().spool);
        if (!spool) spool = std::make_unique<host::Spool>(4096);
        const host::Input in = host::SourceInput(std::make_shared<SpoolSource>(std::move(spool)), facts);
        const bool http10 = req.version() < 11;
        const bool keepAlive = req.keep_alive() && !server_.stopping();
        SocketWriter socket(socket_.native_handle(), server_.options().headerTimeout, server_.options().minRate,
                            server_.cut());
        DocumentResponse response(socket, e.contentType, keepAlive, http10, kHoldBytes,
                                  server_.spoolOptions().memory, worker_.held);
        host::ExtractOptions x = extract_;
        x.bufferBytes = server_.bufferBytes();
        bool whole;
        int status;
        {
            std::unique_ptr<Rendering> r = e.render(response, x, server_.spoolOptions());
            host::ReadDocument(server_.api(), in, x, r->sink());
            const host::DocumentSummary &s = r->summary();
            entry_.errors = ErrorCodesOf(s);
            std::string codes;
            for (const char *c : entry_.errors) codes += (codes.empty() ? "" : ",") + std::string(c);
            status = StatusOfDocument(s);
            whole = response.Finish(status, codes);
        }
        if (worker_.held.capacity() > kKeepHeld) std::string().swap(worker_.held);
        server_.metrics().Document(endpoint_, entry_.errors);
        worker_.reading = false;
        entry_.sent = response.bodyBytes();
        parser_.reset();
        if (!whole) {
            entry_.note = !socket.error().empty() ? "the response was not taken whole: " + socket.error()
                                                  : "the response was cut: the document ended with a server error";
            return Closed();
        }
        const Then then = response.keepAlive() ? Then::kNext : Then::kClose;
        // What the socket did not take at once goes out from the loop; the
        // document keeps its place until then.
        if (!response.pending().empty())
            return Send(std::make_shared<std::string>(std::move(response.pending())), status, then);
        ReleaseSlot();
        server_.metrics().bytesSent += entry_.sent;
        Finished(status);
        if (then == Then::kNext) return WaitNext();
        Close();
    }

    // How a connection goes on after a response.
    enum class Then { kNext, kClose, kLinger };

    void Respond(int status, std::string_view type, std::string body, Then then, std::string extra = {},
                 bool headOnly = false) {
        if (then == Then::kNext && (server_.stopping() || !parser_ || !parser_->get().keep_alive())) then = Then::kClose;
        Head h;
        h.status = status;
        h.contentType = type;
        h.length = int64_t(body.size());
        h.keepAlive = then == Then::kNext;
        h.extra = std::move(extra);
        auto text = std::make_shared<std::string>(HeadText(h));
        if (!headOnly) *text += body;
        entry_.sent = headOnly ? 0 : body.size();
        Send(std::move(text), status, then);
    }

    // Writes the bytes of a response (entry_.sent of them its body's),
    // within the allowance and the minimum rate; then the slot is given
    // back and the connection goes on.
    void Send(std::shared_ptr<std::string> text, int status, Then then) {
        state_ = State::kWriting;
        SetTimer(Clock::now() + Seconds(server_.options().headerTimeout +
                                        double(text->size()) / double(server_.options().minRate)));
        net::async_write(socket_, net::buffer(*text), [self = shared_from_this(), text, status, then](beast::error_code ec, size_t) {
            if (ec || self->timedOut_) {
                self->entry_.note = "the response was not taken: " + (ec ? ec.message() : "too slowly");
                return self->Closed();
            }
            self->ReleaseSlot();
            self->server_.metrics().bytesSent += self->entry_.sent;
            self->Finished(status);
            if (then == Then::kNext) return self->WaitNext();
            if (then == Then::kLinger) return self->Linger();
            self->Close();
        });
    }

    // An error response.  A request refused on its head alone (no body)
    // may be followed by another; after one whose head was wrong, whose
    // body was not read or came too slowly, the connection closes.
    void Fail(int status, const char *code, const std::string &message, bool unreadBody, std::string extra = {},
              const std::string &parameter = {}) {
        ReleaseSlot();
        entry_.note = message;
        const bool followable = status == 404 || status == 405 || std::string_view(code) == "bad_option";
        const Then then = unreadBody ? Then::kLinger : followable && parser_ && parser_->is_header_done() ? Then::kNext : Then::kClose;
        Respond(status, "application/json", ErrorJson(code, message, parameter), then, std::move(extra));
    }

    void ReleaseSlot() {
        if (!admitted_) return;
        admitted_ = false;
        server_.metrics().inFlight--;
        server_.Release();
    }

    void Finished(int status) {
        entry_.status = status;
        entry_.microseconds = uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - requestStart_).count());
        server_.metrics().Request(endpoint_, status, double(entry_.microseconds) / 1e6);
        Log(entry_);
    }

    // The connection ends without (the rest of) a response.
    void Closed() {
        if (state_ == State::kClosed) return;
        ReleaseSlot();
        entry_.status = 0;
        entry_.microseconds = uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - requestStart_).count());
        server_.metrics().Request(endpoint_, 0, double(entry_.microseconds) / 1e6);
        Log(entry_);
        Close();
    }

    // After an answer to a request whose body was not read: the client may
    // still be sending it, and a close now would reset the connection and
    // with it the answer; so its bytes are read and dropped for a while.
    void Linger() {
        state_ = State::kWriting;
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_send, ignored);
        SetTimer(Clock::now() + kLingerTime);
        Buffer().clear();
        Drain();
    }
    void Drain() {
        socket_.async_read_some(buffer_->prepare(kReadBuffer), [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec || self->timedOut_) return self->Close();
            self->Drain();
        });
    }

    void Close() {
        if (state_ == State::kClosed) return;
        ReleaseSlot();
        state_ = State::kClosed;
        CancelTimer();
        timer_.cancel();
        beast::error_code ignored;
        socket_.shutdown(tcp::socket::shutdown_both, ignored);
        socket_.close(ignored);
        parser_.reset();
        server_.metrics().connections--;
        server_.Unregister(this, worker_);
    }

    Server &server_;
    Worker &worker_;
    tcp::socket socket_;
    net::steady_timer timer_;
    Clock::time_point deadline_ = Clock::time_point::max(), timerAt_;
    bool timerArmed_ = false, timedOut_ = false;
    State state_ = State::kHeader;
    std::string remote_;
    // Held while a request is read; given back to the worker only between
    // requests, when no read uses it (a closed connection keeps its own).
    std::unique_ptr<beast::flat_buffer> buffer_;
    std::optional<http::request_parser<SpoolBody>> parser_;
    Clock::time_point requestStart_, bodyStart_;
    size_t endpoint_ = 0;
    bool admitted_ = false;
    host::ExtractOptions extract_;
    LogEntry entry_;
};

Server::Server(const ServeOptions &o, const host::FilterApi &api)
    : o_(o),
      api_(api),
      acceptor_(io_),
      signals_(io_, SIGTERM, SIGINT),
      graceTimer_(io_),
      tick_(io_),
      names_([] {
          std::vector<std::string> n;
          for (const DocumentEndpoint &e : DocumentEndpoints()) n.push_back(e.path);
          for (const char *p : kGetPaths) n.push_back(p);
          n.push_back("other");
          return n;
      }()),
      metrics_(names_) {
    for (unsigned i = 0; i < o.jobs; i++) workers_.push_back(std::make_unique<Worker>());
    // The memory of the documents in flight, shared out as dedo json -j
    // shares it: each has a few spools, so more readers get less each.
    spool_.memory = std::clamp<size_t>((size_t(16) << 20) / (size_t(o.jobs) * 6), size_t(16) << 10, size_t(1) << 20);
    bufferBytes_ = std::clamp<size_t>((size_t(8) << 20) / (size_t(o.jobs) * 4), size_t(4) << 10, size_t(64) << 10);
    bodyMemory_ = std::clamp<size_t>((size_t(32) << 20) / (size_t(o.jobs) + size_t(o.queue)), size_t(64) << 10, size_t(1) << 20);
    info_ = InfoJson(api, false) + "\n";
    fields_ = "[";
    for (const std::string &row : FieldRowsJson()) fields_ += (fields_.size() > 1 ? "," : "") + row;
    fields_ += "]\n";
}

size_t Server::endpointIndex(std::string_view path) const {
    for (size_t i = 0; i + 1 < names_.size(); i++)
        if (names_[i] == path) return i;
    return names_.size() - 1;
}

bool Server::Admit() {
    std::lock_guard<std::mutex> lock(mu_);
    if (admitted_ >= size_t(o_.jobs) + size_t(o_.queue)) return false;
    admitted_++;
    admits_++;
    activeSinceTrim_ = true;
    return true;
}

void Server::Release() {
    bool check;
    {
        std::lock_guard<std::mutex> lock(mu_);
        admitted_--;
        check = stopping_ && admitted_ == 0;
    }
    if (check) net::post(io_, [this] { CheckDone(); });
}

std::string Server::NotReady() {
    if (stopping_) return "the service is stopping";
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (admitted_ >= size_t(o_.jobs) + size_t(o_.queue)) return "every reader and queue place is taken";
    }
    std::string error;
    const int fd = host::MakeAnonymousFile(error);
    if (fd < 0) return error;
    close(fd);
    return {};
}

void Server::Unregister(Connection *c, Worker &w) {
    w.connections--;
    bool resume = false, check = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        connections_.erase(c);
        resume = acceptPaused_ && !stopping_;
        acceptPaused_ = false;
        check = stopping_ && connections_.empty();
    }
    if (resume) net::post(io_, [this] { Accept(); });
    if (check) net::post(io_, [this] { CheckDone(); });
}

void Server::Accept() {
    if (stopping_) return;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (connections_.size() >= o_.maxConnections) {
            acceptPaused_ = true;
            return;
        }
    }
    // A connection is accepted once it is there, onto the worker that is
    // not reading a document and has the fewest connections then.
    acceptor_.async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
        if (ec == net::error::operation_aborted || stopping_) return;
        Worker *w = workers_.front().get();
        for (const auto &candidate : workers_)
            if (std::make_pair(candidate->reading.load(), candidate->connections.load()) <
                std::make_pair(w->reading.load(), w->connections.load()))
                w = candidate.get();
        tcp::socket s(w->io);
        if (!ec) acceptor_.accept(s, ec);
        if (ec == net::error::would_block || ec == net::error::try_again || ec == net::error::connection_aborted)
            return Accept();  // gone before it was taken
        if (ec) {
            // Out of descriptors, say: try again shortly rather than spin.
            LogEvent("accept_failed", {{"reason", ec.message()}});
            auto t = std::make_shared<net::steady_timer>(io_, std::chrono::milliseconds(100));
            t->async_wait([this, t](beast::error_code) { Accept(); });
            return;
        }
        beast::error_code ignored;
        s.set_option(tcp::no_delay(true), ignored);
        metrics_.connections++;
        w->connections++;
        auto c = std::make_shared<Connection>(*this, *w, std::move(s));
        {
            std::lock_guard<std::mutex> lock(mu_);
            connections_[c.get()] = c;
        }
        c->Begin();
        Accept();
    });
}

void Server::BeginStop() {
    if (stopping_.exchange(true)) return;
    LogEvent("stopping", {{"in_flight", std::to_string(metrics_.inFlight.load())},
                          {"grace_seconds", std::to_string(unsigned(o_.grace))}});
    beast::error_code ignored;
    acceptor_.close(ignored);
    std::vector<std::shared_ptr<Connection>> all;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto &[p, w] : connections_)
            if (auto c = w.lock()) all.push_back(std::move(c));
    }
    for (auto &c : all) c->Stop(false);
    graceTimer_.expires_after(Seconds(o_.grace));
    graceTimer_.async_wait([this](beast::error_code ec) {
        if (!ec) Cut();
    });
    CheckDone();
}

// The grace is over: documents still being read end at their next line
// break, responses still going out are given up, and every connection
// closes.
void Server::Cut() {
    if (cut_.exchange(true)) return;
    host::RequestStop();
    std::vector<std::shared_ptr<Connection>> all;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto &[p, w] : connections_)
            if (auto c = w.lock()) all.push_back(std::move(c));
    }
    LogEvent("cut", {{"connections", std::to_string(all.size())}});
    for (auto &c : all) c->Stop(true);
    // What still runs then has a few seconds more.
    graceTimer_.expires_after(std::chrono::seconds(5));
    graceTimer_.async_wait([this](beast::error_code ec) {
        if (!ec) StopAll();
    });
}

void Server::StopAll() {
    for (auto &w : workers_) w->io.stop();
    io_.stop();
}

void Server::CheckDone() {
    std::lock_guard<std::mutex> lock(mu_);
    if (stopping_ && connections_.empty() && admitted_ == 0) {
        graceTimer_.cancel();
        tick_.cancel();
        signals_.cancel();
        StopAll();
    }
}

// Once a second: memory that a burst of documents took goes back to the
// system once the service has been idle for a second.
void Server::Tick() {
    tick_.expires_after(std::chrono::seconds(1));
    tick_.async_wait([this](beast::error_code ec) {
        if (ec) return;
        bool trim = false;
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (admitted_ == 0 && activeSinceTrim_ && admits_ == admitsAtTick_) {
                trim = true;
                activeSinceTrim_ = false;
            }
            admitsAtTick_ = admits_;
        }
#if defined(__GLIBC__)
        if (trim) malloc_trim(0);
#endif
        Tick();
    });
}

void Server::Listen() {
    // A socket passed by systemd (socket activation) comes first.
    const char *pid = std::getenv("LISTEN_PID");
    const char *fds = std::getenv("LISTEN_FDS");
    if (pid != nullptr && fds != nullptr && std::atol(pid) == long(getpid()) && std::atoi(fds) >= 1) {
        unsetenv("LISTEN_PID");
        unsetenv("LISTEN_FDS");
        unsetenv("LISTEN_FDNAMES");
        struct sockaddr_storage ss;
        socklen_t len = sizeof ss;
        if (getsockname(3, reinterpret_cast<sockaddr *>(&ss), &len) != 0)
            throw std::runtime_error("the socket passed by systemd cannot be used");
        acceptor_.assign(ss.ss_family == AF_INET6 ? tcp::v6() : tcp::v4(), 3);
        return;
    }
    const std::string &l = o_.listen;
    const size_t colon = l.rfind(':');
    if (colon == std::string::npos) throw std::runtime_error("--listen wants ADDR:PORT, not " + l);
    std::string host = l.substr(0, colon);
    const std::string port = l.substr(colon + 1);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos ||
        std::stoul(port) > 65535)
        throw std::runtime_error("--listen: not a port: " + port);
    beast::error_code ec;
    const net::ip::address addr = net::ip::make_address(host, ec);
    if (ec) throw std::runtime_error("--listen: not an IP address: " + host);
    const tcp::endpoint at(addr, static_cast<unsigned short>(std::stoul(port)));
    acceptor_.open(at.protocol());
    acceptor_.set_option(net::socket_base::reuse_address(true));
    acceptor_.bind(at);
    acceptor_.listen(net::socket_base::max_listen_connections);
}

int Server::Run() {
    try {
        Listen();
        // Accepted by hand when the acceptor is readable (Accept).
        acceptor_.non_blocking(true);
        acceptor_.set_option(net::socket_base::enable_connection_aborted(true));
    } catch (const std::exception &e) {
        std::fprintf(stderr, "dedo serve: cannot listen on %s: %s\n", o_.listen.c_str(), e.what());
        return 1;
    }
    const tcp::endpoint at = acceptor_.local_endpoint();
    const std::string address = at.address().is_v6() ? "[" + at.address().to_string() + "]:" + std::to_string(at.port())
                                                      : at.address().to_string() + ":" + std::to_string(at.port());
    const char *tmp = std::getenv("TMPDIR");
    LogEvent("listening", {{"address", address},
                           {"jobs", std::to_string(o_.jobs)},
                           {"queue", std::to_string(o_.queue)},
                           {"max_body", std::to_string(o_.maxBody)},
                           {"spool_dir", tmp && *tmp ? tmp : "/tmp"}});
    signals_.async_wait([this](beast::error_code ec, int) {
        if (ec) return;
        BeginStop();
        // A second signal cuts at once.
        signals_.async_wait([this](beast::error_code ec2, int) {
            if (!ec2) net::post(io_, [this] { Cut(); });
        });
    });
    Accept();
    Tick();
    for (auto &w : workers_) w->thread = std::thread([&io = w->io] { io.run(); });
    io_.run();
    for (auto &w : workers_) w->thread.join();
    LogEvent("stopped", {{"cut", cut_ ? "true" : "false"}});
    return 0;
}

}  // namespace

int RunServe(const ServeOptions &given, const host::FilterApi &api) {
    ServeOptions o = given;
    o.jobs = JobsOf(o.jobs);
    if (o.queue < 0) o.queue = int(2 * o.jobs);
    if (!o.spoolDir.empty()) setenv("TMPDIR", o.spoolDir.c_str(), 1);
    std::string error;
    const int fd = host::MakeAnonymousFile(error);
    if (fd < 0) {
        std::fprintf(stderr, "dedo serve: %s\n", error.c_str());
        return 1;
    }
    close(fd);
    // SIGHUP does nothing; a client that goes away is seen at its write.
    std::signal(SIGHUP, SIG_IGN);
    std::signal(SIGPIPE, SIG_IGN);
    try {
        Server server(o, api);
        return server.Run();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "dedo serve: %s\n", e.what());
        return 1;
    }
}

}  // namespace dedo::tool::serve
