// The console log: threshold, prefixes, formatting, and standard output only.

#include "ofKitInternal.h"
#include "ofLog.h"

#include <gtest/gtest.h>

#include <string>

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
    // The threshold outlives a test, so it is put back for whichever test runs next.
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

} // namespace
