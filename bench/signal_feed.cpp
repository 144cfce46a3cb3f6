// Writes a changing signal for the benchmark to standard output, without end: interleaved
// stereo float32 frames at 44100 Hz, as pacat plays them into the sound server. The reader
// takes them only as fast as the server plays, so writes block and pace this.
//
//   signal_feed noise|music

#include "signals.h"

#include <array>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace {

constexpr int framesPerWrite = 1024;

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

} // namespace

int main(int argc, char** argv) {
    if (argc != 2 || !signals::Generator::known(argv[1])) {
        std::fprintf(stderr, "usage: %s noise|music\n", argv[0]);
        return 2;
    }
    static_assert(sizeof(signals::StereoFrame) == 8, "frames are two packed floats");
    signals::Generator generator(argv[1], 1);
    std::array<signals::StereoFrame, framesPerWrite> frames{};
    do {
        for (signals::StereoFrame& frame : frames) {
            frame = generator.next();
        }
    } while (writeAll(reinterpret_cast<const char*>(frames.data()), sizeof(frames)));
    return 0;
}
