// A stop ends a wait for input that began after it: the signal may come
// to the reading thread a moment before it waits, or to another thread
// altogether, and the input is then interrupted rather than waited for.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "extract.h"

namespace dedo {
namespace {

enum class Waits { kForAWriter, kForBytesFromAFifo, kForBytesFromStandardInput };

// Run in a process of its own, since a stop lasts: 0 when the input came
// back interrupted.
int OpenAfterStop(Waits how) {
    alarm(60);  // a wait that never ends fails the case
    char dir[] = "/tmp/dedo-stop-XXXXXX";
    if (mkdtemp(dir) == nullptr) return 2;
    const std::string fifo = std::string(dir) + "/in.fifo";
    if (mkfifo(fifo.c_str(), 0600) != 0) return 2;
    std::string path = fifo;
    if (how == Waits::kForBytesFromAFifo && open(fifo.c_str(), O_RDWR | O_CLOEXEC) < 0) return 2;  // a writer, silent
    if (how == Waits::kForBytesFromStandardInput) {
        int p[2];
        if (pipe(p) != 0 || dup2(p[0], 0) != 0) return 2;  // p[1] stays open and silent
        path = "-";
    }
    host::RequestStop();
    const host::Input in = host::OpenInput(path, host::InputKind::kNamed);
    unlink(fifo.c_str());
    rmdir(dir);
    return in.source == nullptr && in.error.code == host::ErrorCode::kInterrupted ? 0 : 1;
}

TEST(StopDeathTest, EndsAWaitForInputBegunAfterIt) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const struct {
        Waits how;
        const char *name;
    } cases[] = {{Waits::kForAWriter, "a FIFO with no writer"},
                 {Waits::kForBytesFromAFifo, "a FIFO whose writer sends nothing"},
                 {Waits::kForBytesFromStandardInput, "standard input, a pipe that sends nothing"}};
    for (const auto &c : cases) EXPECT_EXIT(std::_Exit(OpenAfterStop(c.how)), testing::ExitedWithCode(0), "") << c.name;
}

}  // namespace
}  // namespace dedo
