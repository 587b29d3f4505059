// A stop ends a wait for input that began after it: the signal may come
// to the reading thread a moment before it waits, or to another thread
// altogether, and the input is then interrupted rather than waited for.
// A token's stop does the same for the threads that read for it only.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "files/stop.h"
#include "read/extract.h"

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

// A FIFO whose writer is open and silent, removed with the object.
struct SilentFifo {
    SilentFifo() {
        if (mkdtemp(dir) == nullptr) return;
        path = std::string(dir) + "/in.fifo";
        if (mkfifo(path.c_str(), 0600) == 0) writer = open(path.c_str(), O_RDWR | O_CLOEXEC);
    }
    ~SilentFifo() {
        if (writer >= 0) close(writer);
        unlink(path.c_str());
        rmdir(dir);
    }
    char dir[32] = "/tmp/dedo-stop-XXXXXX";
    std::string path;
    int writer = -1;
};

TEST(StopToken, EndsTheWaitsOfTheThreadsThatReadForIt) {
    alarm(60);  // a wait that never ends fails the test
    SilentFifo fifo;
    ASSERT_GE(fifo.writer, 0);
    host::StopToken token;
    host::ErrorCode code = host::ErrorCode::kOpenError;
    std::thread reader([&] {
        host::StopScope scope(token);
        code = host::OpenInput(fifo.path).error.code;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // most often waiting by now
    token.Request();
    reader.join();
    EXPECT_EQ(code, host::ErrorCode::kInterrupted);
    EXPECT_FALSE(host::StopRequested());  // this thread reads for no token

    // A check that answers true ends the wait of the thread that calls it.
    host::StopToken checked;
    int checks = 0;
    checked.check = [&] { return ++checks == 2; };
    {
        host::StopScope scope(checked);
        EXPECT_EQ(host::OpenInput(fifo.path).error.code, host::ErrorCode::kInterrupted);
    }
    EXPECT_EQ(checks, 2);
    EXPECT_FALSE(host::StopRequested());
    alarm(0);
}

}  // namespace
}  // namespace dedo
