// The service's counters and gauges, and their Prometheus text form.
#ifndef DEDO_TOOL_SERVE_METRICS_H
#define DEDO_TOOL_SERVE_METRICS_H

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace dedo::tool::serve {

class Metrics {
public:
    // endpoints: the names requests are counted under (the last one
    // stands for every other path).
    explicit Metrics(std::vector<std::string> endpoints);

    // A request answered: status is its HTTP status, or 0 when the
    // connection was closed without one (the client went away, or a
    // response could not be finished).
    void Request(size_t endpoint, int status, double seconds);
    // A document read, and the error codes in its record.
    void Document(size_t endpoint, const std::vector<const char *> &errorCodes);

    std::atomic<uint64_t> bytesReceived{0};  // request bodies
    std::atomic<uint64_t> bytesSent{0};      // response bodies
    std::atomic<int64_t> connections{0};
    std::atomic<int64_t> inFlight{0};  // documents admitted: receiving, waiting or being read
    std::atomic<int64_t> queued{0};    // documents whose body is in, waiting for a reader

    // The Prometheus text exposition format, version 0.0.4.
    std::string Text() const;

    static constexpr std::array<double, 12> kBuckets = {0.0005, 0.001, 0.0025, 0.005, 0.01, 0.025,
                                                        0.05,   0.1,   0.25,   1,     5,     30};

private:
    struct Histogram {
        std::array<uint64_t, kBuckets.size() + 1> counts{};  // the last: past every bucket
        double sum = 0;
        uint64_t count = 0;
    };
    std::vector<std::string> endpoints_;
    mutable std::mutex mu_;
    std::map<std::pair<size_t, int>, uint64_t> requests_;
    std::map<std::pair<size_t, std::string>, uint64_t> errors_;
    std::vector<uint64_t> documents_;
    std::vector<Histogram> latency_;
};

}  // namespace dedo::tool::serve

#endif
