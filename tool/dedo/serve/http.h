// The pieces of HTTP/1.1 the service writes itself: status lines and
// headers, JSON error bodies, and the log line of a request.
#ifndef DEDO_TOOL_SERVE_HTTP_H
#define DEDO_TOOL_SERVE_HTTP_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace dedo::tool::serve {

// A response's head.  length: the body's bytes, or kChunked.
constexpr int64_t kChunked = -1;
struct Head {
    int status = 200;
    std::string_view contentType;
    int64_t length = 0;
    bool keepAlive = true;
    std::string extra;  // more header lines, each ending in "\r\n"
};
std::string HeadText(const Head &head);

// {"error": {"code": ..., "message": ..., "parameter": ...}}; parameter
// only when given.  Strings are repaired to UTF-8.
std::string ErrorJson(std::string_view code, std::string_view message, std::string_view parameter = {});

// One request, as its line on standard error.
struct LogEntry {
    std::string remote;  // ADDR:PORT
    std::string method, target;
    int status = 0;  // 0: closed without a response
    uint64_t received = 0, sent = 0;
    uint64_t microseconds = 0;
    std::vector<const char *> errors;  // the record's error codes
    std::string note;                  // why, when the request failed
};
// Writes the line (one JSON object) with a single write.
void Log(const LogEntry &entry);
// Any other event: {"time": ..., "event": event, ...members}, members
// given as name and text (a number or true or false when the text is one).
void LogEvent(std::string_view event, const std::vector<std::pair<std::string, std::string>> &members);

}  // namespace dedo::tool::serve

#endif
