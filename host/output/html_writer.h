// HTML for indexers: the document sink behind `dedo html`, one HTML5
// document per input, made for search engines that take HTML from a
// filter command (omindex, and others that read <title> and <meta>).  The
// body and the fields are spooled as the JSON record writer spools them,
// since fields may come after the body and the head needs them first, so
// that memory stays bounded whatever the document.
//
//   <!DOCTYPE html>
//   <html><head>
//   <meta charset="utf-8">
//   <title>the subject</title>
//   <meta name="author" content="the sender(s)">
//   <meta name="to|cc|bcc" content="...">
//   <meta name="date" content="2001-09-11T03:05:05Z">       the document's date, UTC
//   <meta name="created" content="2001-09-11T03:05:05Z">
//   <meta name="keywords" content="subject, senders, recipients, message id">
//   <meta name="MAIL_..." content="...">                     every other field
//   </head><body>
//   <p>the body, a paragraph per blank line,<br>
//   a break per line</p>
//   </body></html>
#ifndef DEDO_HOST_OUTPUT_HTML_WRITER_H
#define DEDO_HOST_OUTPUT_HTML_WRITER_H

#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "files/sinks.h"
#include "files/spool.h"
#include "output/spooled_document.h"

namespace dedo::host {

// Writes s escaped for HTML text (attribute: for a quoted attribute value
// too) at to, which has room for 6 bytes per byte of s and 16 more (it
// stores whole blocks); answers the end.
// & < > (and " ') become references; the control characters other than
// tab and line feed become a space, and so does a line feed in an
// attribute.
char *EscapeHtml(char *to, std::string_view s, bool attribute);

class HtmlWriter : public SpooledDocument {
public:
    explicit HtmlWriter(ByteSink &out, const SpoolOptions &options = SpoolOptions());

    // An input that could not be opened writes nothing.
    void End(const DocumentSummary &summary) override;
    // The output could not be written (the sink's error() says why).
    bool failed() const { return failed_; }

private:
    // The head's parts up to the other fields, made in one pass over the
    // fields (each kept in a spool of its own, since any of them may be
    // large), written in order; then the other fields in a second pass.
    enum Part { kTitle, kAuthor, kTo, kCc, kBcc, kKeywords, kParts };
    void Write(std::string_view s) {
        if (s.size() > kBuffer - used_) return WriteLong(s);
        if (s.empty()) return;
        std::memcpy(buf_.get() + used_, s.data(), s.size());
        used_ += s.size();
    }
    void WriteLong(std::string_view s);
    void Escaped(std::string_view s, bool attribute);
    void Flush();
    void ToPart(Part part, std::string_view s);
    void EscapedToPart(Part part, std::string_view s, bool attribute);
    void WritePart(Part part);

    static constexpr size_t kBuffer = size_t(64) << 10;
    ByteSink &out_;
    std::unique_ptr<char[]> buf_;
    size_t used_ = 0;
    bool failed_ = false;
    std::unique_ptr<Spool> parts_[kParts];
};

}  // namespace dedo::host

#endif
