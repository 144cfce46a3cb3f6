// The block size the stream asks for, and how a capture failure reaches the main thread.

#include "ofFailureMailbox.h"
#include "ofKitInternal.h"
#include "ofSoundStream.h"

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
