// The console log: threshold, prefixes, formatting, and standard output only.

#include "ofKitInternal.h"
#include "ofLog.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <future>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Read during static initialisation, before any test can change it.
const int startingThreshold = ofGetLogLevel();

struct Output {
    std::string out;
    std::string err;
};

// Runs the callable with both streams redirected and returns what each received. GoogleTest allows
// one capture per stream at a time, so calls must not be nested.
template <typename Logging> Output captured(Logging logging) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    logging();
    Output output;
    output.err = testing::internal::GetCapturedStderr();
    output.out = testing::internal::GetCapturedStdout();
    return output;
}

// Indexed by the level itself, so the order here has to follow the level constants, starting with
// OF_LOG_VERBOSE at 0.
const char* const prefixes[] = {
    "OF_VERBOSE: ", "OF_NOTICE: ", "OF_WARNING: ", "OF_ERROR: ", "OF_FATAL_ERROR: "};

class Log : public testing::Test {
protected:
    void TearDown() override { ofSetLogLevel(startingThreshold); }
};

TEST_F(Log, StartsAtWarning) {
    ASSERT_EQ(startingThreshold, OF_LOG_WARNING);
    for (int level = OF_LOG_VERBOSE; level <= OF_LOG_FATAL_ERROR; ++level) {
        const Output output = captured([level] { ofLog(level, "start %d", level); });
        // The parentheses build a std::string first; without them two character pointers would be
        // added, which does not compile.
        const std::string expected =
            level >= OF_LOG_WARNING ? prefixes[level] + ("start " + std::to_string(level) + "\n")
                                    : "";
        EXPECT_EQ(output.out, expected) << "level " << level;
        EXPECT_EQ(output.err, "") << "level " << level;
    }
}

// Every threshold against every level.
class LogThreshold : public testing::TestWithParam<int> {
protected:
    void TearDown() override { ofSetLogLevel(startingThreshold); }
};

TEST_P(LogThreshold, PrintsTheLevelsAtOrAboveIt) {
    const int threshold = GetParam();
    ofSetLogLevel(threshold);
    for (int level = OF_LOG_VERBOSE; level <= OF_LOG_FATAL_ERROR; ++level) {
        const Output output = captured([level] { ofLog(level, "%s=%d", "level", level); });
        // A level equal to the threshold is printed: at OF_LOG_ERROR, errors and fatal errors come
        // out and the three lower levels give an empty string.
        const std::string expected =
            level >= threshold ? prefixes[level] + ("level=" + std::to_string(level) + "\n") : "";
        EXPECT_EQ(output.out, expected) << "level " << level << ", threshold " << threshold;
        EXPECT_EQ(output.err, "");
    }
}

// Range leaves out its end value, hence the + 1 that brings in OF_LOG_FATAL_ERROR as a threshold.
INSTANTIATE_TEST_SUITE_P(Thresholds, LogThreshold,
                         testing::Range(static_cast<int>(OF_LOG_VERBOSE),
                                        static_cast<int>(OF_LOG_FATAL_ERROR) + 1));

TEST_F(Log, FormatsLikePrintf) {
    const Output output = captured([] {
        ofLog(OF_LOG_ERROR, "%s has %d circles, %.2f%% %c %x", "frame", 512, 99.5, 'z', 255);
    });
    // 99.5 gains a second decimal from %.2f, and 255 becomes ff through %x.
    EXPECT_EQ(output.out, "OF_ERROR: frame has 512 circles, 99.50% z ff\n");
}

TEST_F(Log, PrintsEmptyAndLongMessagesWhole) {
    EXPECT_EQ(captured([] { ofLog(OF_LOG_WARNING, "%s", ""); }).out, "OF_WARNING: \n");

    // Long enough to show up a small fixed buffer; the exclamation mark after it proves that the
    // tail survives too.
    const std::string longText(10000, 'x');
    EXPECT_EQ(captured([&longText] { ofLog(OF_LOG_FATAL_ERROR, "%s!", longText.c_str()); }).out,
              "OF_FATAL_ERROR: " + longText + "!\n");
}

// A message that ends in a newline gets one more: the line is taken as given.
TEST_F(Log, AddsItsNewlineToWhateverTheMessageHolds) {
    // The message has no conversions, so it can be the format string itself.
    EXPECT_EQ(captured([] { ofLog(OF_LOG_WARNING, "two\nlines\n"); }).out,
              "OF_WARNING: two\nlines\n\n");
}

// Standard output a pipe of one page that nobody reads, as a full `sonorbit | less` gives it.
// Nothing is checked while it is in place, since the test's own report goes there too.
class StuckStdout : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(pipe(ends_), 0);
        ASSERT_GE(fcntl(ends_[1], F_SETPIPE_SZ, 4096), 0);
        fill();
        std::fflush(stdout);
        savedStdout_ = dup(STDOUT_FILENO);
        ASSERT_GE(savedStdout_, 0);
        ASSERT_EQ(dup2(ends_[1], STDOUT_FILENO), STDOUT_FILENO);
    }

    void restoreStdout() {
        if (savedStdout_ >= 0) {
            dup2(savedStdout_, STDOUT_FILENO);
            close(savedStdout_);
            savedStdout_ = -1;
        }
    }

    void TearDown() override {
        restoreStdout();
        close(ends_[0]);
        close(ends_[1]);
    }

    void fill() {
        // Non-blocking only while filling: the program is given a blocking one.
        fcntl(ends_[1], F_SETFL, O_NONBLOCK);
        const std::string page(512, 'x');
        while (write(ends_[1], page.data(), page.size()) > 0) {
        }
        fcntl(ends_[1], F_SETFL, 0);
    }

    std::string drain() {
        std::string taken;
        char chunk[8192];
        pollfd in{ends_[0], POLLIN, 0};
        while (poll(&in, 1, 0) == 1) {
            const ssize_t got = read(ends_[0], chunk, sizeof chunk);
            if (got <= 0) {
                break;
            }
            taken.append(chunk, static_cast<size_t>(got));
        }
        return taken;
    }

    // Runs logging on a thread of its own, waiting for it at most five seconds; whether it was
    // done by then. A logging still waiting for the reader is freed by reading the pipe.
    template <typename Logging> bool returnsSoon(Logging logging) {
        auto done = std::async(std::launch::async, logging);
        if (done.wait_for(std::chrono::seconds(5)) == std::future_status::ready) {
            return true;
        }
        while (done.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready) {
            drain();
        }
        return false;
    }

    int ends_[2] = {-1, -1};
    int savedStdout_ = -1;
};

TEST_F(StuckStdout, LinesAreDroppedWithoutWaitingForGoodThenCountedOnceItTakesThemAgain) {
    const bool eightyReturned = returnsSoon([] {
        for (int press = 0; press < 80; ++press) {
            ofLog(OF_LOG_ERROR, "could not save shot %d", press);
        }
    });
    const std::string whileFull = drain();
    // The next line that goes out says first how many did not.
    ofLog(OF_LOG_ERROR, "taken");
    const std::string taken = drain();

    // Without a line after, the count is said once the output takes it.
    fill();
    const bool oneReturned = returnsSoon([] { ofLog(OF_LOG_WARNING, "lost"); });
    ofLogSayDropped();
    const std::string stillFull = drain();
    ofLogSayDropped();
    ofLogSayDropped();
    const std::string note = drain();
    restoreStdout();

    EXPECT_TRUE(eightyReturned) << "80 lines waited for a reader";
    EXPECT_TRUE(oneReturned) << "a line waited for a reader";
    EXPECT_EQ(whileFull, std::string(4096, 'x')) << "the pipe took nothing while full";
    EXPECT_EQ(taken, "OF_WARNING: 80 log lines could not be written: standard output was full.\n"
                     "OF_ERROR: taken\n");
    EXPECT_EQ(stillFull, std::string(4096, 'x'));
    EXPECT_EQ(note, "OF_WARNING: 1 log line could not be written: standard output was full.\n");
}

// Started with standard streams closed: each becomes /dev/null, so the next descriptor opened
// is never one of them; an open one is left as it is.
TEST(StandardStreams, ClosedOnesBecomeDevNull) {
    EXPECT_EXIT(
        {
            struct stat before {};
            fstat(STDOUT_FILENO, &before);
            close(STDIN_FILENO);
            close(STDERR_FILENO);
            ofOpenMissingStandardStreams();
            struct stat null {};
            stat("/dev/null", &null);
            bool ok = true;
            for (const int fd : {STDIN_FILENO, STDERR_FILENO}) {
                struct stat now {};
                ok = ok && fstat(fd, &now) == 0 && now.st_rdev == null.st_rdev &&
                     S_ISCHR(now.st_mode);
            }
            ok = ok && (fcntl(STDIN_FILENO, F_GETFL) & O_ACCMODE) == O_RDONLY &&
                 (fcntl(STDERR_FILENO, F_GETFL) & O_ACCMODE) == O_WRONLY;
            struct stat out {};
            ok = ok && fstat(STDOUT_FILENO, &out) == 0 && out.st_ino == before.st_ino;
            const int next = open("/dev/null", O_RDONLY);
            std::_Exit(ok && next > STDERR_FILENO ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

} // namespace
