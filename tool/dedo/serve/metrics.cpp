// Counting requests, documents and their errors, and writing the counts in
// the Prometheus text format for GET /metrics.
#include "metrics.h"

#include <cstdio>

namespace dedo::tool::serve {

// The sizes are read from the member endpoints_, not from the moved parameter; this works because
// endpoints_ is declared before documents_ and latency_. Both vectors keep this size, and an
// endpoint index is used on them without a range check, so callers must pass one below it.
Metrics::Metrics(std::vector<std::string> endpoints)
    : endpoints_(std::move(endpoints)), documents_(endpoints_.size()), latency_(endpoints_.size()) {}

// The status count and the histogram change under one lock, so Text sees both or neither.
void Metrics::Request(size_t endpoint, int status, double seconds) {
    std::lock_guard<std::mutex> lock(mu_);
    requests_[{endpoint, status}]++;
    Histogram &h = latency_[endpoint];
    // Finds the first bound that is not below the time: 0.003 s goes to index 3 (0.005), and
    // exactly 0.001 to index 1. Past 30 s the search ends at index 12, the extra slot.
    size_t b = 0;
    while (b < kBuckets.size() && seconds > kBuckets[b]) b++;
    h.counts[b]++;
    h.sum += seconds;
    h.count++;
}

// The code becomes a std::string in the key, so equal codes are counted together whatever pointers
// they come by. A code listed twice counts twice.
void Metrics::Document(size_t endpoint, const std::vector<const char *> &errorCodes) {
    std::lock_guard<std::mutex> lock(mu_);
    documents_[endpoint]++;
    for (const char *code : errorCodes) errors_[{endpoint, code}]++;
}

namespace {

// The digits are significant ones, not decimals, and %g drops trailing zeros: 0.0005 stays
// "0.0005" and 30 is "30".
std::string Number(double v, int digits) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.*g", digits, v);
    return buf;
}

// Goes once before the samples of its metric, as the text format wants its help and type ahead of
// them.
void Head(std::string &out, const char *name, const char *type, const char *help) {
    out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
}

}  // namespace

std::string Metrics::Text() const {
    std::string out;
    // Held until the text is complete, so the maps, documents and histograms belong to one moment.
    // The atomics change outside this lock and are each read on their own, so they may be slightly
    // ahead of the rest.
    std::lock_guard<std::mutex> lock(mu_);
    // The name is put between the quotes unescaped, so endpoint names must not contain a quote, a
    // backslash or a newline.
    auto label = [&](size_t e) { return "endpoint=\"" + endpoints_[e] + "\""; };
    Head(out, "dedo_serve_requests_total", "counter",
         "Requests answered, by endpoint and HTTP status (status=\"none\": closed without a response).");
    for (const auto &[key, n] : requests_)
        out += "dedo_serve_requests_total{" + label(key.first) + ",status=\"" +
               (key.second == 0 ? std::string("none") : std::to_string(key.second)) + "\"} " + std::to_string(n) +
               "\n";
    Head(out, "dedo_serve_record_errors_total", "counter", "Errors in the records of documents read, by code.");
    for (const auto &[key, n] : errors_)
        out += "dedo_serve_record_errors_total{" + label(key.first) + ",code=\"" + key.second + "\"} " +
               std::to_string(n) + "\n";
    Head(out, "dedo_serve_documents_total", "counter", "Documents read.");
    // An endpoint has no line here until its first document.
    for (size_t e = 0; e < documents_.size(); e++)
        if (documents_[e] != 0) out += "dedo_serve_documents_total{" + label(e) + "} " + std::to_string(documents_[e]) + "\n";
    Head(out, "dedo_serve_received_bytes_total", "counter", "Bytes of request bodies received.");
    out += "dedo_serve_received_bytes_total " + std::to_string(bytesReceived.load()) + "\n";
    Head(out, "dedo_serve_sent_bytes_total", "counter", "Bytes of response bodies sent.");
    out += "dedo_serve_sent_bytes_total " + std::to_string(bytesSent.load()) + "\n";
    Head(out, "dedo_serve_connections", "gauge", "Connections open.");
    out += "dedo_serve_connections " + std::to_string(connections.load()) + "\n";
    Head(out, "dedo_serve_in_flight", "gauge", "Documents admitted: their body coming, waiting for a reader, or being read.");
    out += "dedo_serve_in_flight " + std::to_string(inFlight.load()) + "\n";
    Head(out, "dedo_serve_queue_length", "gauge", "Documents whose body is in, waiting for a reader.");
    out += "dedo_serve_queue_length " + std::to_string(queued.load()) + "\n";
    Head(out, "dedo_serve_request_duration_seconds", "histogram",
         "Time from a request's first byte to the end of its response.");
    for (size_t e = 0; e < latency_.size(); e++) {
        const Histogram &h = latency_[e];
        if (h.count == 0) continue;
        // The histogram stores each bucket's own count, but the format wants all requests up to
        // the bound: counts of 2, 1, 0 are written as 2, 3, 3.
        uint64_t cumulative = 0;
        // Runs one past the bounds to take in the extra slot, so the +Inf line equals the count
        // written below.
        for (size_t b = 0; b <= kBuckets.size(); b++) {
            cumulative += h.counts[b];
            out += "dedo_serve_request_duration_seconds_bucket{" + label(e) + ",le=\"" +
                   (b < kBuckets.size() ? Number(kBuckets[b], 6) : std::string("+Inf")) + "\"} " +
                   std::to_string(cumulative) + "\n";
        }
        out += "dedo_serve_request_duration_seconds_sum{" + label(e) + "} " + Number(h.sum, 9) + "\n";
        out += "dedo_serve_request_duration_seconds_count{" + label(e) + "} " + std::to_string(h.count) + "\n";
    }
    return out;
}

}  // namespace dedo::tool::serve
