// dedo html: one HTML document per input for indexers, everything in it
// escaped, the head made from fields that may come after the body, and
// the batch options (--output-dir, -j) as json has them.
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "cli_support.h"

namespace dedo::cli {
namespace {

std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST(Html, EscapesEveryFieldAndTakesTheHeadFromFieldsAfterTheBody) {
    TempDir dir;
    // Markup in every place a field goes, a control character, a zoned
    // date, and the sender after the body.
    const std::string f = dir.Write(
        "a.dedo",
        "<begin_tag type=\"MAIL_SUBJECT\"/>&lt;/title&gt;&lt;script&gt;x()&lt;/script&gt;<end_tag/>\n"
        "<begin_tag type=\"MAIL_TO\"/>\"Q \\\" R\" &lt;q@example.org&gt;, b@example.org<end_tag/>\n"
        "<begin_tag type=\"MAIL_CLIENT_SUBMIT_TIME\"/>Mon, 10 Sep 2001 23:05:05 -0400<end_tag/>\n"
        "<begin_tag type=\"MAIL_CONVERSATION_TOPIC\"/>a\x01\"b'<end_tag/>\n"
        "<p>one &amp; &lt;two&gt;\nthree</p>\n\n<p>four</p>\n"
        "<begin_tag type=\"MAIL_FROM\"/>Ann &lt;ann@example.org&gt;<end_tag/>");
    Result r = Dedo({"html", f});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n"
              "<title>&lt;/title&gt;&lt;script&gt;x()&lt;/script&gt;</title>\n"
              "<meta name=\"author\" content=\"Ann &lt;ann@example.org&gt;\">\n"
              "<meta name=\"to\" content=\"Q &quot; R &lt;q@example.org&gt;, b@example.org\">\n"
              "<meta name=\"date\" content=\"2001-09-11T03:05:05Z\">\n"
              "<meta name=\"created\" content=\"2001-09-11T03:05:05Z\">\n"
              "<meta name=\"keywords\" content=\"&lt;/title&gt;&lt;script&gt;x()&lt;/script&gt;, &quot;Q \\&quot; "
              "R&quot; &lt;q@example.org&gt;, b@example.org, Ann &lt;ann@example.org&gt;\">\n"
              "<meta name=\"MAIL_CLIENT_SUBMIT_TIME\" content=\"Mon, 10 Sep 2001 23:05:05 -0400\">\n"
              "<meta name=\"MAIL_CONVERSATION_TOPIC\" content=\"a &quot;b&#39;\">\n"
              "</head>\n<body>\n"
              "<p>one &amp; &lt;two&gt;<br>\nthree</p>\n<p>four</p>\n"
              "</body>\n</html>\n");
}

TEST(Html, WritesOneFilePerDocumentUnderTheOutputDirectory) {
    TempDir dir;
    dir.Write("in/a.dedo", "<begin_tag type=\"MAIL_SUBJECT\"/>A<end_tag/>");
    dir.Write("in/sub/b.dedo", "text only");
    ASSERT_EQ(symlink("gone", (dir.path() + "/in/sub/dangling").c_str()), 0);
    Result r = Dedo({"html", "-r", "-j", "2", "--quiet", "--output-dir", dir.path() + "/out", dir.path() + "/in"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("dangling"), std::string::npos) << r.err;  // reported, and the others written
    EXPECT_NE(access((dir.path() + "/out/sub/dangling.html").c_str(), F_OK), 0);
    EXPECT_NE(ReadFile(dir.path() + "/out/a.dedo.html").find("<title>A</title>"), std::string::npos);
    EXPECT_NE(ReadFile(dir.path() + "/out/sub/b.dedo.html").find("<p>text only</p>"), std::string::npos);
    EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace dedo::cli
