// A load generator for dedo serve: N keep-alive connections to 127.0.0.1,
// one thread and one blocking socket each, PUTting pre-formatted requests
// (the messages of a list, in turn) and reading each response whole by its
// Content-Length or its chunks.  Prints one JSON line: requests, requests
// per second, p50 and p99 latency, and the failures (a status other than
// 200, a connection lost or timed out).
//
//   serve_client PORT PATH CLIENTS SECONDS LIST
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Each client thread fills an element of its own, and main merges them only after every join, so
// no lock is needed. A failed exchange is counted but its duration is not kept.
struct Result {
    std::vector<uint32_t> micros;  // of each request answered 200
    uint64_t failed = 0;
};

// One keep-alive HTTP/1.1 client connection. in_ holds bytes received but not yet consumed, so
// what arrives beyond one parsing step is there for the next.
class Connection {
public:
    explicit Connection(uint16_t port) : port_(port) {}
    ~Connection() { Close(); }

    // Sends the request and reads its response whole: its status, or -1
    // when the connection failed (it is then closed).
    int Exchange(const std::string &request) {
        // The socket is opened on demand, so the call after a failure or a server's close
        // reconnects by itself. That connect then counts in the latency of its request.
        if (fd_ < 0 && !Open()) return -1;
        if (!SendAll(request)) return Fail();
        size_t headEnd;
        // The view is made anew in each round because Fill appends to in_, which may move its
        // storage.
        while ((headEnd = std::string_view(in_).find("\r\n\r\n")) == std::string_view::npos)
            if (!Fill()) return Fail();
        // The two extra bytes keep the CR LF of the last header line, so the loop below finds an
        // end for every line. head points into in_ and must not be used after the erase.
        const std::string_view head(in_.data(), headEnd + 2);
        int status = 0;
        // In "HTTP/1.1 200" the status starts at offset 9 and ends at 12, hence the least size.
        // sscanf may look past head, but the string's terminating null bounds it.
        if (head.size() < 12 || std::sscanf(head.data() + 9, "%3d", &status) != 1) return Fail();
        bool close = false, chunked = false;
        uint64_t length = 0;
        for (size_t at = head.find("\r\n") + 2; at < head.size();) {
            const size_t end = head.find("\r\n", at);
            const std::string_view line = head.substr(at, end - at);
            at = end + 2;
            // 15 is the length of "content-length:". strtoull skips the blank after it and stops
            // at the CR, so "Content-Length: 42" gives 42.
            if (Named(line, "content-length:")) length = std::strtoull(line.data() + 15, nullptr, 10);
            if (Named(line, "transfer-encoding:") && line.find("chunked") != std::string_view::npos) chunked = true;
            if (Named(line, "connection:") && line.find("close") != std::string_view::npos) close = true;
        }
        in_.erase(0, headEnd + 4);
        // Chunked coding takes precedence over a length. With neither header the length stays 0
        // and the body counts as empty. The body must be consumed whole, or its rest would be
        // parsed as the next response's head.
        if (!(chunked ? SkipChunks() : Skip(length))) return Fail();
        if (close) Close();
        return status;
    }

private:
    // Only the line is folded to lower case, so name has to be given in lower case, with its
    // colon.
    static bool Named(std::string_view line, std::string_view name) {
        if (line.size() < name.size()) return false;
        for (size_t i = 0; i < name.size(); i++)
            if (std::tolower(static_cast<unsigned char>(line[i])) != name[i]) return false;
        return true;
    }

    bool Open() {
        fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd_ < 0) return false;
        const int one = 1;
        // Without this the last small segment of a request could wait for an acknowledgement, and
        // that wait would show up in the measured latencies.
        setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        // 30 seconds for each socket call, not for the exchange. A call that times out returns -1,
        // which the callers turn into a failed exchange.
        const struct timeval timeout = {30, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
        struct sockaddr_in at = {};
        at.sin_family = AF_INET;
        at.sin_port = htons(port_);
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) {
            Close();
            return false;
        }
        // Leftovers of the previous connection would otherwise be taken for the start of this
        // one's first response.
        in_.clear();
        return true;
    }
    void Close() {
        if (fd_ >= 0) close(fd_);
        // The -1 makes a second Close harmless, as when the destructor runs after Fail, and tells
        // Exchange to open again.
        fd_ = -1;
    }
    int Fail() {
        Close();
        return -1;
    }

    bool SendAll(const std::string &s) {
        for (size_t done = 0; done < s.size();) {
            // send may take only part of the data, so the loop goes on from done. MSG_NOSIGNAL
            // turns a peer's close into an error return instead of a SIGPIPE that would end the
            // whole process.
            const ssize_t n = send(fd_, s.data() + done, s.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            done += size_t(n);
        }
        return true;
    }
    // Appends what the socket has to in_.
    bool Fill() {
        for (;;) {
            const ssize_t n = recv(fd_, scratch_, sizeof scratch_, 0);
            if (n < 0 && errno == EINTR) continue;
            // 0 means that the peer closed. Fill is called only while more bytes are needed, so
            // this too is a failure.
            if (n <= 0) return false;
            in_.append(scratch_, size_t(n));
            return true;
        }
    }
    // Drops n bytes of the response body: what in_ holds, then the rest
    // read into a scratch buffer, never kept.
    bool Skip(uint64_t n) {
        // With n = 100 and 30 bytes held, 30 are erased here and 70 are read below. The minimum is
        // taken in 64 bits, before narrowing to size_t.
        const size_t held = size_t(std::min<uint64_t>(n, in_.size()));
        in_.erase(0, held);
        n -= held;
        while (n > 0) {
            // Asking for no more than n leaves whatever follows the body in the socket for the
            // next parsing step.
            const ssize_t got = recv(fd_, scratch_, size_t(std::min<uint64_t>(n, sizeof scratch_)), 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            n -= uint64_t(got);
        }
        return true;
    }
    // Takes one line out of in_ without its CR LF, reading more as needed. Bytes after the line
    // stay in in_, where Skip looks first.
    bool Line(std::string &line) {
        size_t end;
        while ((end = in_.find("\r\n")) == std::string::npos)
            if (!Fill()) return false;
        line.assign(in_, 0, end);
        in_.erase(0, end + 2);
        return true;
    }
    bool SkipChunks() {
        std::string line;
        for (;;) {
            if (!Line(line)) return false;
            // Chunk sizes are hexadecimal, and strtoull stops at an extension: "1a;x" gives 26.
            const uint64_t size = std::strtoull(line.c_str(), nullptr, 16);
            if (size == 0) break;
            // The 2 covers the CR LF that follows the data of each chunk.
            if (!Skip(size + 2)) return false;
        }
        do {  // the trailer, up to its empty line
            if (!Line(line)) return false;
        } while (!line.empty());
        return true;
    }

    uint16_t port_;
    int fd_ = -1;
    std::string in_;
    char scratch_[64 << 10];
};

bool ReadFile(const std::string &path, std::string &bytes) {
    std::ifstream f(path, std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    return !f.bad() && f.is_open();
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 6) {
        std::fprintf(stderr, "usage: serve_client PORT PATH CLIENTS SECONDS LIST\n");
        return 2;
    }
    const uint16_t port = uint16_t(std::atoi(argv[1]));
    const std::string path = argv[2];
    const int clients = std::max(1, std::atoi(argv[3]));
    const double seconds = std::atof(argv[4]);
    std::vector<std::string> requests;
    std::ifstream list(argv[5]);
    for (std::string name; std::getline(list, name);) {
        if (name.empty()) continue;
        std::string body;
        if (!ReadFile(name, body)) {
            std::fprintf(stderr, "serve_client: cannot read %s\n", name.c_str());
            return 2;
        }
        // The whole request is built before the clock starts, so the timing includes no formatting
        // or file reading, and the threads share the strings read-only.
        requests.push_back("PUT " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                           "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                           std::to_string(body.size()) + "\r\n\r\n" + body);
    }
    if (requests.empty()) {
        std::fprintf(stderr, "serve_client: no messages in %s\n", argv[5]);
        return 2;
    }

    // Sized before any thread starts and never resized, because the threads hold references to its
    // elements.
    std::vector<Result> results(static_cast<size_t>(clients));
    const auto start = Clock::now();
    const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    std::vector<std::thread> threads;
    for (int c = 0; c < clients; c++)
        threads.emplace_back([&, c] {
            Connection conn(port);
            Result &r = results[size_t(c)];
            // Spreads the clients over the list: with 10 requests and 4 clients they start at 0,
            // 2, 5 and 7.
            size_t next = size_t(c) * requests.size() / size_t(clients);
            // The deadline is looked at only between requests. One already under way is finished
            // and counted, so the elapsed time may exceed SECONDS.
            for (auto now = Clock::now(); now < deadline;) {
                const int status = conn.Exchange(requests[next]);
                next = (next + 1) % requests.size();
                const auto done = Clock::now();
                if (status == 200)
                    r.micros.push_back(
                        uint32_t(std::chrono::duration_cast<std::chrono::microseconds>(done - now).count()));
                else
                    r.failed++;
                if (status < 0) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                now = done;
            }
        });
    for (std::thread &t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();

    std::vector<uint32_t> all;
    uint64_t failed = 0;
    for (const Result &r : results) {
        all.insert(all.end(), r.micros.begin(), r.micros.end());
        failed += r.failed;
    }
    std::sort(all.begin(), all.end());
    // Takes the element at rank p of the sorted times, in milliseconds: for 10 samples and p = 0.5
    // that is index 5. The minimum keeps the index within the vector, and no samples at all give
    // 0.
    auto percentile = [&](double p) {
        return all.empty() ? 0.0 : all[std::min(all.size() - 1, size_t(p * double(all.size())))] / 1000.0;
    };
    // Failures are part of the total, and so of the requests per second, while the percentiles
    // cover the 200 answers alone.
    const uint64_t total = all.size() + failed;
    std::printf("{\"requests\":%llu,\"seconds\":%.3f,\"requests_per_second\":%.1f,\"p50_ms\":%.3f,\"p99_ms\":%.3f,"
                "\"failed\":%llu}\n",
                static_cast<unsigned long long>(total), elapsed, double(total) / elapsed, percentile(0.5),
                percentile(0.99), static_cast<unsigned long long>(failed));
    return 0;
}
