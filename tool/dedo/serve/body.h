// A request body kept in the host's spool (memory up to a share, then a
// temporary file without a name in the spool directory), as the parser's
// body type; and the spool as the reader's byte source once it is whole.
#ifndef DEDO_TOOL_SERVE_BODY_H
#define DEDO_TOOL_SERVE_BODY_H

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/optional.hpp>
#include <cerrno>
#include <cstdint>
#include <memory>

#include "files/file_object.h"
#include "files/spool.h"

namespace dedo::tool::serve {

struct SpoolBody {
    struct value_type {
        std::unique_ptr<host::Spool> spool;  // made by the parser's reader, of memory bytes
        size_t memory = size_t(64) << 10;
        uint64_t size() const { return spool ? spool->size() : 0; }
        bool failed() const { return spool && spool->failed(); }
    };

    class reader {
    public:
        template <bool isRequest, class Fields>
        reader(boost::beast::http::header<isRequest, Fields> &, value_type &body) : body_(body) {}
        void init(const boost::optional<std::uint64_t> &, boost::beast::error_code &ec) {
            if (!body_.spool) body_.spool = std::make_unique<host::Spool>(body_.memory);
            ec = {};
        }
        template <class ConstBufferSequence>
        std::size_t put(const ConstBufferSequence &buffers, boost::beast::error_code &ec) {
            std::size_t n = 0;
            for (const auto b : boost::beast::buffers_range_ref(buffers)) {
                if (b.size() == 0) continue;
                if (!body_.spool->Write(static_cast<const char *>(b.data()), b.size())) {
                    ec = boost::beast::error_code(EIO, boost::beast::generic_category());
                    return n;
                }
                n += b.size();
            }
            ec = {};
            return n;
        }
        void finish(boost::beast::error_code &ec) { ec = {}; }

    private:
        value_type &body_;
    };
};

// A whole body, read by the filter through its file object.
class SpoolSource : public host::ByteSource {
public:
    explicit SpoolSource(std::unique_ptr<host::Spool> spool) : spool_(std::move(spool)) {}
    uint64_t size() const override { return spool_->size(); }
    int64_t ReadAt(uint64_t pos, void *buf, uint32_t count, int &error) override {
        const uint64_t size = spool_->size();
        if (pos >= size) return 0;
        const uint32_t n = uint32_t(std::min<uint64_t>(count, size - pos));
        if (!spool_->Read(pos, buf, n)) {
            error = EIO;
            return -1;
        }
        return int64_t(n);
    }

private:
    std::unique_ptr<host::Spool> spool_;
};

}  // namespace dedo::tool::serve

#endif
