// The application's own logic: taking in audio blocks, the layout, the screenshot key and name.

#include "moving_clock.h"
#include "ofKitInternal.h"
#include "testApp.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <future>
#include <limits>
#include <string>
#include <thread>
#include <vector>

namespace {

std::uint32_t bitsOf(float value) {
    std::uint32_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

float fromBits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A different bit pattern at every position of every block (tag tells blocks apart), mostly
// values a conversion or a clamp would change: NaNs with payloads (quiet and signalling),
// signed zeros, infinities, subnormals and values far outside -1..1.
std::vector<float> distinctiveBlock(int frames, std::uint32_t tag) {
    std::vector<float> samples(2 * static_cast<size_t>(frames));
    for (size_t p = 0; p < samples.size(); ++p) {
        const std::uint32_t id = (tag << 12) | static_cast<std::uint32_t>(p);
        switch (p % 6) {
        case 0:
            samples[p] = fromBits(0x7fc00000u | id); // quiet NaN
            break;
        case 1:
            samples[p] = fromBits(0x7f800000u | (id + 1)); // signalling NaN
            break;
        case 2:
            samples[p] = fromBits(0xffc00000u | id); // negative quiet NaN
            break;
        case 3:
            samples[p] = fromBits(id + 1); // subnormal
            break;
        case 4:
            samples[p] = -1000.0f - static_cast<float>(id);
            break;
        default:
            samples[p] = 3.0f + static_cast<float>(id);
            break;
        }
    }
    if (samples.size() >= 6) {
        samples[1] = -0.0f;
        samples[2] = std::numeric_limits<float>::infinity();
        samples[5] = -std::numeric_limits<float>::infinity();
    }
    return samples;
}

constexpr float guardValue = 12345.0f;
constexpr int guardLength = 16;

// A testApp as setup() would leave it, minus the audio stream; the buffers carry guard
// entries past the 256 so a write beyond them shows.
struct AudioApp {
    AudioApp() {
        app.left = std::make_unique<float[]>(channelLength + guardLength);
        app.right = std::make_unique<float[]>(channelLength + guardLength);
        for (int i = channelLength; i < channelLength + guardLength; ++i) {
            app.left[i] = app.right[i] = guardValue;
        }
    }

    void receive(std::vector<float> block, int frames, int channels) {
        app.audioReceived(block.data(), frames, channels);
    }

    testApp app;
};

// left[i] and right[i] hold exactly the bits of frame i of block, for i < count.
void expectFramesCopied(const testApp& app, const std::vector<float>& block, int count,
                        int firstIndex = 0) {
    for (int i = firstIndex; i < count; ++i) {
        ASSERT_EQ(bitsOf(app.left[i]), bitsOf(block[2 * i])) << "left[" << i << "]";
        ASSERT_EQ(bitsOf(app.right[i]), bitsOf(block[2 * i + 1])) << "right[" << i << "]";
    }
}

void expectGuardsIntact(const testApp& app) {
    for (int i = channelLength; i < channelLength + guardLength; ++i) {
        ASSERT_EQ(app.left[i], guardValue) << "left written past the buffer at " << i;
        ASSERT_EQ(app.right[i], guardValue) << "right written past the buffer at " << i;
    }
}

// A block of any length after a full one: its first min(frames, 256) frames replace the
// entries, the rest keep the earlier block's values.
class BlockLength : public testing::TestWithParam<int> {};

TEST_P(BlockLength, ReplacesOnlyTheFramesItHas) {
    const int frames = GetParam();
    AudioApp audio;
    const std::vector<float> earlier = distinctiveBlock(channelLength, 1);
    const std::vector<float> block = distinctiveBlock(frames, 2);
    audio.receive(earlier, channelLength, 2);
    audio.receive(block, frames, 2);

    const int replaced = std::min(frames, channelLength);
    expectFramesCopied(audio.app, block, replaced);
    expectFramesCopied(audio.app, earlier, channelLength, replaced);
    expectGuardsIntact(audio.app);
}

INSTANTIATE_TEST_SUITE_P(Frames, BlockLength, testing::Values(0, 1, 128, 255, 256, 257, 512));

// The stride is 2 whatever channel count the stream reports.
class ReportedChannels : public testing::TestWithParam<int> {};

TEST_P(ReportedChannels, DoNotChangeTheStride) {
    AudioApp audio;
    const std::vector<float> block = distinctiveBlock(channelLength, 3);
    audio.receive(block, channelLength, GetParam());
    expectFramesCopied(audio.app, block, channelLength);
    expectGuardsIntact(audio.app);
}

INSTANTIATE_TEST_SUITE_P(Channels, ReportedChannels, testing::Values(0, 1, 2, 4, 8));

// ---- The hand-over while a frame is drawn ----

// A frame held inside draw(): the kit calls this hook at the frame's first circle, after the
// app has taken its block. It says the frame is inside and waits (boundedly) for the audio
// thread's block; the hook is a plain function, so its state lives here.
struct HeldFrame {
    std::promise<void> inside;
    std::promise<void> handedOver;
    std::future<void> handedOverSeen = handedOver.get_future();
    bool blockCameWhileHeld = false;
    bool hookRan = false;
};

HeldFrame* heldFrame = nullptr;

// What a delivery may take at most: a block lasts 5.8 ms, so this is "forever" to the
// device, yet it tells a wait for the frame from none on a loaded machine.
constexpr auto handOverBound = std::chrono::seconds(2);

void holdTheFrame() {
    if (heldFrame == nullptr || heldFrame->hookRan) {
        return;
    }
    heldFrame->hookRan = true;
    heldFrame->inside.set_value();
    heldFrame->blockCameWhileHeld =
        heldFrame->handedOverSeen.wait_for(handOverBound) == std::future_status::ready;
}

// A block delivered while the main thread is inside draw() is handed over without waiting
// for the frame to end, and the next frame draws it.
TEST(AudioHandOver, NeverWaitsForTheFrameBeingDrawn) {
    AudioApp audio;
    audio.app.halfWidth = 512.0f;
    audio.app.halfHeight = 384.0f;
    HeldFrame held;
    heldFrame = &held;
    ofSetFrameHooks({holdTheFrame, nullptr, nullptr});

    std::vector<float> loud(2 * channelLength, 1.0f);
    std::thread audioThread([&] {
        held.inside.get_future().wait();
        audio.app.audioReceived(loud.data(), channelLength, 2);
        held.handedOver.set_value();
    });
    ofResetDrawnArea();
    audio.app.draw();
    audioThread.join();
    ofSetFrameHooks({});
    heldFrame = nullptr;

    ASSERT_TRUE(held.hookRan) << "draw() drew no circle";
    EXPECT_TRUE(held.blockCameWhileHeld)
        << "audioReceived did not return within 2 s while a frame was being drawn";
    // The held frame drew silence, radius 10 about the middle row; the next one the block,
    // circles of radius 394 that reach past the top.
    EXPECT_GT(ofGetDrawnArea().y0, 384.0f - 20.0f);
    ofResetDrawnArea();
    audio.app.draw();
    EXPECT_LT(ofGetDrawnArea().y0, 0.0f);
}

TEST(Deinterleave, CopiesTheFirst256FramesBitForBit) {
    const std::vector<float> block = distinctiveBlock(300, 4);
    std::vector<float> left(channelLength + 1, guardValue);
    std::vector<float> right(channelLength + 1, guardValue);
    deinterleave(block.data(), 300, left.data(), right.data());
    for (int i = 0; i < channelLength; ++i) {
        ASSERT_EQ(bitsOf(left[i]), bitsOf(block[2 * i])) << i;
        ASSERT_EQ(bitsOf(right[i]), bitsOf(block[2 * i + 1])) << i;
    }
    EXPECT_EQ(left[channelLength], guardValue);
    EXPECT_EQ(right[channelLength], guardValue);
}

struct HalfCase {
    int pixels;
    float half;
};

void PrintTo(const HalfCase& c, std::ostream* out) { *out << c.pixels << " pixels"; }

class Layout : public testing::TestWithParam<HalfCase> {};

TEST_P(Layout, HalvesInWholePixels) { EXPECT_EQ(halfOf(GetParam().pixels), GetParam().half); }

INSTANTIATE_TEST_SUITE_P(Sizes, Layout,
                         testing::Values(HalfCase{1024, 512.0f}, HalfCase{768, 384.0f},
                                         HalfCase{1023, 511.0f}, HalfCase{1, 0.0f},
                                         HalfCase{0, 0.0f}, HalfCase{1281, 640.0f}));

struct KeyCase {
    int key;
    bool saves;
};

void PrintTo(const KeyCase& c, std::ostream* out) { *out << "key " << c.key; }

class ScreenshotKey : public testing::TestWithParam<KeyCase> {};

TEST_P(ScreenshotKey, OnlyLowerCaseP) {
    EXPECT_EQ(isScreenshotKey(GetParam().key), GetParam().saves) << "key " << GetParam().key;
}

// 256 and up are GLUT's special keys; 256 + 'p' must not pass for 'p'.
INSTANTIATE_TEST_SUITE_P(Keys, ScreenshotKey,
                         testing::Values(KeyCase{'p', true}, KeyCase{'P', false},
                                         KeyCase{'o', false}, KeyCase{'q', false},
                                         KeyCase{'s', false}, KeyCase{27, false}, KeyCase{0, false},
                                         KeyCase{256 + 1, false}, KeyCase{256 + 100, false},
                                         KeyCase{256 + 'p', false}, KeyCase{'p' - 256, false}));

std::tm makeTime(int year, int month, int day, int hour, int minute, int second) {
    std::tm t{};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = hour;
    t.tm_min = minute;
    t.tm_sec = second;
    return t;
}

TEST(ScreenshotName, IsTheUnpaddedLocalTime) {
    EXPECT_EQ(screenshotName(makeTime(2010, 3, 7, 9, 5, 3)), "screenshot_2010-3-7_9-5_3.png");
    EXPECT_EQ(screenshotName(makeTime(2010, 12, 23, 14, 30, 59)),
              "screenshot_2010-12-23_14-30_59.png");
    EXPECT_EQ(screenshotName(makeTime(1999, 10, 10, 10, 10, 10)),
              "screenshot_1999-10-10_10-10_10.png");
}

// Sets TZ for the test's lifetime and puts the previous zone back.
class TimeZone {
public:
    explicit TimeZone(const char* zone) {
        if (const char* previous = std::getenv("TZ")) {
            previous_ = previous;
            hadZone_ = true;
        }
        setenv("TZ", zone, 1);
        tzset();
    }
    ~TimeZone() {
        if (hadZone_) {
            setenv("TZ", previous_.c_str(), 1);
        } else {
            unsetenv("TZ");
        }
        tzset();
    }

private:
    std::string previous_;
    bool hadZone_ = false;
};

struct ZoneCase {
    const char* zone;
    std::time_t when;
    const char* name;
};

void PrintTo(const ZoneCase& c, std::ostream* out) { *out << c.when << " in " << c.zone; }

class ScreenshotNameInZone : public testing::TestWithParam<ZoneCase> {};

// The turn of the year, in zones away from UTC: the name follows the local clock, not UTC.
TEST_P(ScreenshotNameInZone, FollowsTheLocalClock) {
    const ZoneCase& c = GetParam();
    TimeZone zone(c.zone);
    std::tm local{};
    ASSERT_NE(localtime_r(&c.when, &local), nullptr);
    EXPECT_EQ(screenshotName(local), c.name);
}

INSTANTIATE_TEST_SUITE_P(
    YearEnd, ScreenshotNameInZone,
    testing::Values(
        // POSIX rules, so no time-zone database is needed: UTC+5:30, and UTC-5 in winter.
        ZoneCase{"IST-5:30", 1293820200, "screenshot_2011-1-1_0-0_0.png"},
        ZoneCase{"IST-5:30", 1293820199, "screenshot_2010-12-31_23-59_59.png"},
        ZoneCase{"EST5EDT", 1293858000, "screenshot_2011-1-1_0-0_0.png"},
        ZoneCase{"EST5EDT", 1293857999, "screenshot_2010-12-31_23-59_59.png"}));

// The press names its file from one clock reading: fields of two readings at the turn of a
// second would make a name of neither (a minute of the new year with the old one's second).
// With no window the save stops at the empty picture, and its line names the file.
TEST(ScreenshotKeyPress, NamesTheFileFromOneClockReading) {
    TimeZone zone("UTC0");
    std::string said;
    {
        const MovingClock clock;
        testApp app;
        testing::internal::CaptureStdout();
        app.keyPressed('p');
        said = testing::internal::GetCapturedStdout();
        EXPECT_EQ(MovingClock::readings(), 1);
    }
    EXPECT_NE(said.find("/screenshot_2010-12-31_23-59_59.png: "), std::string::npos) << said;
}

} // namespace
