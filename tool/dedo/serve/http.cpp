// Status lines and headers, JSON error bodies and JSON log lines, the
// JSON written by the host's own writer.
#include "http.h"

#include <boost/beast/http/status.hpp>
#include <chrono>
#include <ctime>

#include "files/fd_io.h"
#include "output/json_writer.h"

namespace dedo::tool::serve {

namespace {

// "Sun, 06 Nov 1994 08:49:37 GMT", remade once a second per thread.
std::string_view HttpDate() {
    // The starting -1 makes a thread's first call format the text. Being per thread, the buffer
    // needs no lock, but the view returned points into it and a later call on the same thread may
    // rewrite it, so callers copy it at once, as HeadText does.
    thread_local time_t last = -1;
    thread_local char text[40];
    const time_t now = time(nullptr);
    if (now != last) {
        struct tm tm;
        gmtime_r(&now, &tm);
        // The date takes 29 characters and a terminator, which the 40 bytes hold.
        strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        last = now;
    }
    return text;
}

std::string NowRfc3339() {
    const auto now = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    // The count is split into whole seconds and the rest: 1500000000 ns becomes 1 s and 500000000
    // ns.
    std::string s = host::FormatMtime(int64_t(ns / 1000000000), uint32_t(ns % 1000000000));
    // Milliseconds are enough for a log: "...T09:26:53.123Z".
    const size_t dot = s.find('.');
    // Keeps the dot and three digits, cutting without rounding, and puts back the Z that the cut
    // removes. A text without a fraction, or with a shorter one, stays as it is.
    if (dot != std::string::npos && s.size() > dot + 4) s = s.substr(0, dot + 4) + "Z";
    return s;
}

void WriteLine(const std::string &line) {
    int error = 0;
    host::WriteAll(2, line.data(), line.size(), error);  // nowhere to log: the service goes on
}

// Only the text is repaired; the key is written as given.
void Member(host::JsonWriter &w, std::string_view key, std::string_view text) {
    w.Key(key);
    w.String(host::RepairUtf8(text));
}

}  // namespace

// Extra lines go last before the blank line that ends the head, so an extra without its final CRLF
// would leave the head unterminated.
std::string HeadText(const Head &h) {
    std::string s;
    s.reserve(200 + h.extra.size());
    s += "HTTP/1.1 ";
    s += std::to_string(h.status);
    s += ' ';
    const auto reason = boost::beast::http::obsolete_reason(boost::beast::http::status(h.status));
    s.append(reason.data(), reason.size());
    s += "\r\nServer: dedo/" DEDO_VERSION "\r\nDate: ";
    s += HttpDate();
    s += "\r\n";
    if (!h.contentType.empty()) {
        s += "Content-Type: ";
        s += h.contentType;
        s += "\r\n";
    }
    // The two framings exclude each other. A length of 0 is still written out, so that a client on
    // a kept connection knows that no body follows.
    if (h.length == kChunked) {
        s += "Transfer-Encoding: chunked\r\n";
    } else {
        s += "Content-Length: ";
        s += std::to_string(h.length);
        s += "\r\n";
    }
    // HTTP/1.1 connections persist by default, so only closing has to be announced.
    if (!h.keepAlive) s += "Connection: close\r\n";
    s += h.extra;
    s += "\r\n";
    return s;
}

std::string ErrorJson(std::string_view code, std::string_view message, std::string_view parameter) {
    host::StringSink out;
    {
        // The writer lives in its own block and is flushed at the end of it, so the sink has the
        // whole text before its bytes are moved out.
        host::JsonWriter w(out, false, 4096);
        w.BeginObject();
        w.Key("error");
        w.BeginObject();
        Member(w, "code", code);
        Member(w, "message", message);
        if (!parameter.empty()) Member(w, "parameter", parameter);
        w.EndObject();
        w.EndObject();
        w.Newline();
        w.Flush();
    }
    return std::move(out.bytes);
}

// The line is built whole in memory and handed over once, newline included, rather than written
// member by member.
void Log(const LogEntry &e) {
    host::StringSink out;
    {
        host::JsonWriter w(out, false, 4096);
        w.BeginObject();
        Member(w, "time", NowRfc3339());
        Member(w, "event", "request");
        Member(w, "remote", e.remote);
        Member(w, "method", e.method);
        Member(w, "target", e.target);
        w.Key("status");
        // Status 0 stands for no response, and null keeps it apart from a real status.
        if (e.status == 0)
            w.Null();
        else
            w.Uint(uint64_t(e.status));
        w.Key("received");
        w.Uint(e.received);
        w.Key("sent");
        w.Uint(e.sent);
        w.Key("microseconds");
        w.Uint(e.microseconds);
        w.Key("errors");
        w.BeginArray();
        for (const char *code : e.errors) w.String(code);
        w.EndArray();
        if (!e.note.empty()) Member(w, "note", e.note);
        w.EndObject();
        w.Newline();
        w.Flush();
    }
    WriteLine(out.bytes);
}

void LogEvent(std::string_view event, const std::vector<std::pair<std::string, std::string>> &members) {
    host::StringSink out;
    {
        host::JsonWriter w(out, false, 4096);
        w.BeginObject();
        Member(w, "time", NowRfc3339());
        Member(w, "event", event);
        for (const auto &[key, value] : members) {
            // At most 19 digits pass, and the largest such number, 9999999999999999999, is below
            // 2^64, so stoull cannot overflow. An empty text, "-5" and "1.5" stay strings; "007"
            // becomes 7.
            const bool number =
                !value.empty() && value.size() < 20 && value.find_first_not_of("0123456789") == std::string::npos;
            if (number) {
                w.Key(key);
                w.Uint(std::stoull(value));
            } else if (value == "true" || value == "false") {
                w.Key(key);
                w.Bool(value == "true");
            } else {
                Member(w, key, value);
            }
        }
        w.EndObject();
        w.Newline();
        w.Flush();
    }
    WriteLine(out.bytes);
}

}  // namespace dedo::tool::serve
