// Writes a changing signal for the benchmark to standard output, without end: interleaved
// stereo float32 frames at 44100 Hz, as pacat plays them into the sound server. The reader
// takes them only as fast as the server plays, so writes block and pace this.
//
//   signal_feed noise|music
//
// The signal is worked out for a stretch first and then played over and over, as a player
// decodes ahead of its output. Worked out piece by piece between writes, the pipe was short
// whenever pacat read from it, and PulseAudio then handed every fourth block of music over
// together with the next (a bare reader saw gaps of 6, 6, 12 and 0 ms), which no frame can
// show; played from memory, every block comes on its own.

#include "signals.h"

#include <algorithm>
#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

constexpr int stretchSeconds = 30; // far longer than any run remembers blocks
constexpr size_t bytesPerWrite = 64 * 1024;

bool writeAll(const char* data, size_t bytes) {
    while (bytes > 0) {
        const ssize_t written = write(STDOUT_FILENO, data, bytes);
        if (written <= 0) {
            return false; // the player went away: nothing left to feed
        }
        data += written;
        bytes -= static_cast<size_t>(written);
    }
    return true;
}

std::vector<signals::StereoFrame> stretchOf(const char* signal) {
    signals::Generator generator(signal, 1);
    std::vector<signals::StereoFrame> frames(static_cast<size_t>(signals::rate) * stretchSeconds);
    for (signals::StereoFrame& frame : frames) {
        frame = generator.next();
    }
    return frames;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 || !signals::Generator::known(argv[1])) {
        std::fprintf(stderr, "usage: %s noise|music\n", argv[0]);
        return 2;
    }
    static_assert(sizeof(signals::StereoFrame) == 8, "frames are two packed floats");
    const std::vector<signals::StereoFrame> frames = stretchOf(argv[1]);
    const char* data = reinterpret_cast<const char*>(frames.data());
    const size_t bytes = frames.size() * sizeof(signals::StereoFrame);
    for (size_t at = 0;;) {
        const size_t piece = std::min(bytesPerWrite, bytes - at);
        if (!writeAll(data + at, piece)) {
            return 0;
        }
        at = (at + piece) % bytes;
    }
}
