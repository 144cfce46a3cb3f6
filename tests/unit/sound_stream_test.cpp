// The block size the stream asks for, which of the audio library's warnings are failures, and
// how a capture failure reaches the main thread.

#include "ofFailureMailbox.h"
#include "ofKitInternal.h"
#include "ofReadWarnings.h"
#include "ofSoundStream.h"

#include <RtAudio.h>
#include <gtest/gtest.h>

#include <ostream>

#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

struct PowerCase {
    int frames;
    int power;
};

void PrintTo(const PowerCase& c, std::ostream* out) { *out << c.frames << " frames"; }

class NextPowerOfTwo : public testing::TestWithParam<PowerCase> {};

TEST_P(NextPowerOfTwo, IsTheSmallestNotBelow) {
    EXPECT_EQ(ofNextPowerOfTwo(GetParam().frames), GetParam().power) << "for " << GetParam().frames;
}

INSTANTIATE_TEST_SUITE_P(Frames, NextPowerOfTwo,
                         testing::Values(PowerCase{256, 256}, PowerCase{257, 512}, PowerCase{1, 1},
                                         PowerCase{200, 256}, PowerCase{0, 1}, PowerCase{2, 2},
                                         PowerCase{3, 4}, PowerCase{255, 256},
                                         PowerCase{4097, 8192}));

// ---- What the callback answers the audio library ----

struct AnswerCase {
    const char* name;
    RtAudioStreamStatus status;
    bool failurePosted;
    int answer;
};

void PrintTo(const AnswerCase& c, std::ostream* out) { *out << c.name; }

class CallbackAnswer : public testing::TestWithParam<AnswerCase> {};

// Once a failure is posted the library is told to stop the stream at once (2), whatever the
// block's status, rather than left calling back with stale blocks until the close; until then
// it goes on (0).
TEST_P(CallbackAnswer, StopsTheStreamOnceAFailureIsPosted) {
    EXPECT_EQ(ofSoundStreamCallbackAnswer(GetParam().status, GetParam().failurePosted),
              GetParam().answer);
}

INSTANTIATE_TEST_SUITE_P(
    Statuses, CallbackAnswer,
    testing::Values(AnswerCase{"failed", 0, true, 2},
                    AnswerCase{"failed_on_an_overflow", RTAUDIO_INPUT_OVERFLOW, true, 2},
                    AnswerCase{"failed_on_an_underflow", RTAUDIO_OUTPUT_UNDERFLOW, true, 2},
                    AnswerCase{"capturing", 0, false, 0},
                    AnswerCase{"capturing_after_an_overflow", RTAUDIO_INPUT_OVERFLOW, false, 0}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

// ---- Where the library's errors go ----

struct RouteCase {
    const char* name;
    bool fromConnection;
    bool capturing;
    bool reopening;
    ofAudioErrorRoute route;
};

void PrintTo(const RouteCase& c, std::ostream* out) { *out << c.name; }

class AudioErrorRoute : public testing::TestWithParam<RouteCase> {};

// From the audio side an error is the stream's failure, whether the stream is marked
// capturing yet or still starting: never dropped.
TEST_P(AudioErrorRoute, GoesWhereItBelongs) {
    const RouteCase& c = GetParam();
    EXPECT_EQ(ofRouteAudioError(c.fromConnection, c.capturing, c.reopening), c.route);
}

INSTANTIATE_TEST_SUITE_P(
    Errors, AudioErrorRoute,
    testing::Values(
        RouteCase{"audio_side_while_the_first_start_returns", false, false, false,
                  ofAudioErrorRoute::failure},
        RouteCase{"audio_side_while_a_reopening_starts", false, false, true,
                  ofAudioErrorRoute::failure},
        RouteCase{"audio_side_while_capturing", false, true, false, ofAudioErrorRoute::failure},
        RouteCase{"connection_opening_or_closing", true, false, false, ofAudioErrorRoute::printed},
        RouteCase{"connection_trying_a_reopening", true, false, true, ofAudioErrorRoute::ignored},
        RouteCase{"connection_while_capturing", true, true, false, ofAudioErrorRoute::failure}),
    [](const testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.name); });

// ---- Warnings of the ALSA reader ----

// What the reader's thread does, in order: warn (with a text), or call back with a block,
// marked as overflowed or not.
struct ReaderEvent {
    enum Kind { warning, block, markedBlock } kind;
    std::string text;
};
using Events = std::vector<ReaderEvent>;

Events operator*(int times, const Events& events) {
    Events repeated;
    for (int i = 0; i < times; ++i) {
        repeated.insert(repeated.end(), events.begin(), events.end());
    }
    return repeated;
}

Events operator+(Events first, const Events& second) {
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

const ReaderEvent block{ReaderEvent::block, ""};
const ReaderEvent marked{ReaderEvent::markedBlock, ""};
ReaderEvent warning(const std::string& text) { return {ReaderEvent::warning, text}; }

// The library's overrun notice: a warning with a stale text, then a marked block.
const Events overrun{warning("RtApiAlsa::getDeviceInfo: stale."), marked};

struct WarningCase {
    const char* name;
    Events events;
    std::optional<std::string> failure; // the first report, if any
    std::size_t blocksUntilFailure = 0; // blocks delivered before it, the failing one included
};

void PrintTo(const WarningCase& c, std::ostream* out) { *out << c.name; }

class ReadWarnings : public testing::TestWithParam<WarningCase> {};

TEST_P(ReadWarnings, ReportOnlyReadsThatFailedForGood) {
    ofReadWarnings warnings;
    std::optional<std::string> failure;
    std::size_t blocks = 0;
    for (const ReaderEvent& event : GetParam().events) {
        if (event.kind == ReaderEvent::warning) {
            warnings.warned(event.text.data(), event.text.size());
            continue;
        }
        ++blocks;
        const auto report = warnings.blockArrived(event.kind == ReaderEvent::markedBlock);
        if (report && !failure) {
            failure = std::string(*report);
            EXPECT_EQ(blocks, GetParam().blocksUntilFailure) << "reported at the wrong block";
        }
    }
    EXPECT_EQ(failure, GetParam().failure);
}

const std::string readError = "RtApiAlsa::callbackEvent: audio read error, No such device.";

INSTANTIATE_TEST_SUITE_P(
    Reads, ReadWarnings,
    testing::Values(
        WarningCase{"clean_reads", 3 * Events{block}, std::nullopt},
        WarningCase{"overrun_recovered", Events{block} + overrun + 2 * Events{block}, std::nullopt},
        WarningCase{"overrun_with_an_empty_text", Events{warning(""), marked, block}, std::nullopt},
        WarningCase{"read_failed", {block, warning(readError), block}, readError, 2},
        WarningCase{"read_failed_after_an_overrun", overrun + Events{warning(readError), block},
                    readError, 2},
        WarningCase{"read_failed_without_a_text",
                    {warning(""), block},
                    "a read failed and the audio library gave no reason.",
                    1},
        WarningCase{"overruns_in_a_row", 64 * overrun, "the input overran 64 times in a row.", 64},
        WarningCase{"a_clean_read_between_overruns", 63 * overrun + Events{block} + 63 * overrun,
                    std::nullopt}),
    [](const testing::TestParamInfo<WarningCase>& info) { return std::string(info.param.name); });

// ---- The failure mailbox ----

struct MailboxCase {
    const char* name;
    std::vector<std::string> posted;
    std::optional<std::string> reported;
    // Posted after a reset that follows the report, and what is reported then: each outage
    // is reported as the first was.
    std::optional<std::vector<std::string>> postedAfterReset = std::nullopt;
    std::optional<std::string> reportedAfterReset = std::nullopt;
};

void PrintTo(const MailboxCase& c, std::ostream* out) { *out << c.name; }

class FailureMailbox : public testing::TestWithParam<MailboxCase> {};

void postAll(ofFailureMailbox& mailbox, const std::vector<std::string>& messages) {
    for (const std::string& message : messages) {
        mailbox.post(message.data(), message.size());
    }
}

void expectReportedOnce(ofFailureMailbox& mailbox, const std::optional<std::string>& expected) {
    EXPECT_EQ(mailbox.failed(), expected.has_value());
    const char* report = mailbox.takeReport();
    if (!expected) {
        EXPECT_EQ(report, nullptr);
        return;
    }
    ASSERT_NE(report, nullptr);
    EXPECT_EQ(std::string(report), *expected);
    EXPECT_EQ(mailbox.takeReport(), nullptr) << "reported twice";
    EXPECT_TRUE(mailbox.failed());
}

// The first message only, whole or cut to the buffer, and only once; after a reset, the same
// for what follows.
TEST_P(FailureMailbox, ReportsTheFirstMessageOnce) {
    ofFailureMailbox mailbox;
    postAll(mailbox, GetParam().posted);
    expectReportedOnce(mailbox, GetParam().reported);
    if (GetParam().postedAfterReset) {
        mailbox.reset();
        postAll(mailbox, *GetParam().postedAfterReset);
        expectReportedOnce(mailbox, GetParam().reportedAfterReset);
    }
}

const std::string overLong = std::string(300, 'x') + "END";
const std::string overLongCut = overLong.substr(0, ofFailureMailbox::capacity - 1);

INSTANTIATE_TEST_SUITE_P(
    Messages, FailureMailbox,
    testing::Values(MailboxCase{"nothing_posted", {}, std::nullopt},
                    MailboxCase{"short", {"audio read error"}, "audio read error"},
                    MailboxCase{"empty", {""}, ""},
                    MailboxCase{"over_long", {overLong}, overLongCut},
                    MailboxCase{"second_ignored", {"first", "second"}, "first"},
                    MailboxCase{
                        "second_after_an_over_long_one_ignored", {overLong, "short"}, overLongCut},
                    MailboxCase{"reset_keeps_the_next_outage_first",
                                {"first"},
                                "first",
                                std::vector<std::string>{"second", "third"},
                                "second"},
                    MailboxCase{"reset_after_an_over_long_one_keeps_a_short_one_whole",
                                {overLong},
                                overLongCut,
                                std::vector<std::string>{"short"},
                                "short"},
                    MailboxCase{"reset_and_nothing_posted_since",
                                {"first"},
                                "first",
                                std::vector<std::string>{},
                                std::nullopt}),
    [](const testing::TestParamInfo<MailboxCase>& info) { return std::string(info.param.name); });

// Posters racing each other: exactly one whole message wins, never a mix of two.
TEST(FailureMailbox, KeepsOneWholeMessageWhenPostedFromManyThreads) {
    for (int round = 0; round < 200; ++round) {
        ofFailureMailbox mailbox;
        std::vector<std::thread> posters;
        for (char letter = 'a'; letter < 'a' + 8; ++letter) {
            posters.emplace_back([&mailbox, letter] {
                const std::string message(200, letter);
                mailbox.post(message.data(), message.size());
            });
        }
        for (std::thread& poster : posters) {
            poster.join();
        }
        const char* report = mailbox.takeReport();
        ASSERT_NE(report, nullptr);
        ASSERT_EQ(std::strlen(report), 200u);
        ASSERT_EQ(std::string(report), std::string(200, report[0]));
    }
}

} // namespace
