// What a frame costs, in one process and one window: Sonorbit's frame (the application drawing
// through the kit) against the batched reference (every fan in one multi-draw with a colour
// array, blending on, straight into the window), alternating, for constant and changing input.
// Frames per second, CPU per frame over every thread of the process (the driver's rasteriser
// threads too), and of the drawing thread alone. Changing input gets a new block every frame, for
// both.
//
//   tests/with-xvfb.sh build/bench/frame_cost [ROUNDS [SECONDS [INPUT...]]]
//
// INPUT names the inputs to measure (empty, silence, loud, noise, noise_0.3, music; default
// all), so a profiler can watch one. `empty` is the floor of any frame: the kit's frame with an
// application that draws nothing, against the reference's clear and swap alone.
// with LIBGL_ALWAYS_SOFTWARE=1 GALLIUM_DRIVER=llvmpipe for Mesa's software renderer.

#define GL_GLEXT_PROTOTYPES
#include "ofKitInternal.h"
#include "testApp.h"

#include <GL/freeglut.h>
#include <GL/gl.h>
#include <GL/glext.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace {

constexpr int blocksPerInput = 64;
constexpr int corners = 22;
constexpr int circles = 2 * channelLength;

using Block = std::vector<float>; // interleaved stereo, channelLength frames

struct Input {
    const char* name;
    std::vector<Block> blocks; // one, or a new one every frame
    bool drawsNothing = false; // the empty frame: clear and swap only, for both
};

Block blockOf(const std::function<float(int frame, int channel)>& sample) {
    Block block(2 * channelLength);
    for (int i = 0; i < channelLength; ++i) {
        block[2 * i] = sample(i, 0);
        block[2 * i + 1] = sample(i, 1);
    }
    return block;
}

Input noise(const char* name, float amplitude) {
    std::mt19937 generator(11);
    std::uniform_real_distribution<float> sample(-amplitude, amplitude);
    Input input{name, {}};
    for (int b = 0; b < blocksPerInput; ++b) {
        input.blocks.push_back(blockOf([&](int, int) { return sample(generator); }));
    }
    return input;
}

// A chord of three gliding tones with a slow swell, block after block.
Input music() {
    Input input{"music", {}};
    for (int b = 0; b < blocksPerInput; ++b) {
        const float swell = 0.35f + 0.25f * std::sin(0.2f * static_cast<float>(b));
        input.blocks.push_back(blockOf([&](int i, int channel) {
            const float t = static_cast<float>(b * channelLength + i) / 44100.0f;
            const float glide = 1.0f + 0.05f * std::sin(0.7f * t + static_cast<float>(channel));
            return swell * (0.5f * std::sin(2.0f * float(M_PI) * 220.0f * glide * t) +
                            0.3f * std::sin(2.0f * float(M_PI) * 330.0f * glide * t) +
                            0.2f * std::sin(2.0f * float(M_PI) * 1375.0f * t));
        }));
    }
    return input;
}

std::vector<Input> inputs() {
    const Block silent = blockOf([](int, int) { return 0.0f; });
    return {{"empty", {silent}, true},
            {"silence", {silent}},
            {"loud", {blockOf([](int, int) { return 0.5f; })}},
            noise("noise", 1.0f),
            noise("noise_0.3", 0.3f),
            music()};
}

// ---- The reference: the picture's fans in one multi-draw, as bench/reference_loop draws them.

struct Reference {
    std::array<float, 2 * corners> unitCircle{};
    std::vector<float> positions = std::vector<float>(2 * corners * circles);
    std::vector<unsigned char> colours = std::vector<unsigned char>(4 * corners * circles);
    std::array<GLint, circles> firsts{};
    std::array<GLsizei, circles> counts{};
    bool drawsCircles = true; // false: only the clear and the swap, the floor of any frame

    Reference() {
        const float step = static_cast<float>(2.0 * M_PI / corners);
        float angle = 0.0f;
        for (int k = 0; k < corners; ++k) {
            unitCircle[2 * k] = std::cos(angle);
            unitCircle[2 * k + 1] = std::sin(angle);
            angle += step;
        }
        for (int circle = 0; circle < circles; ++circle) {
            const int i = circle / 2;
            const bool right = circle % 2 == 1;
            const unsigned char colour[4] = {static_cast<unsigned char>(right ? 0 : 255),
                                             static_cast<unsigned char>(right ? i : 0),
                                             static_cast<unsigned char>(right ? 255 : i), 255};
            for (int k = 0; k < corners; ++k) {
                std::copy(colour, colour + 4, &colours[4 * (circle * corners + k)]);
            }
            firsts[circle] = circle * corners;
            counts[circle] = corners;
        }
    }

    void frame(const Block& block) {
        const float half = 512.0f, middle = 384.0f;
        for (int circle = 0; circle < circles; ++circle) {
            const int i = circle / 2;
            const int channel = circle % 2;
            const float x = channel * half + (half * static_cast<float>(i)) / 256.0f;
            const float radius = block[2 * i + channel] * middle + 10.0f;
            for (int k = 0; k < corners; ++k) {
                const int vertex = circle * corners + k;
                positions[2 * vertex] = radius * unitCircle[2 * k] + x;
                positions[2 * vertex + 1] = radius * unitCircle[2 * k + 1] + middle;
            }
        }
        GLint kitFramebuffer = 0;
        glGetIntegerv(GL_DRAW_FRAMEBUFFER_BINDING, &kitFramebuffer);
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
        glViewport(0, 0, 1024, 768);
        glClearColor(200 / 255.0f, 200 / 255.0f, 200 / 255.0f, 1.0f);
        glClear(GL_COLOR_BUFFER_BIT); // the only buffer it uses
        ofSetupScreen();
        glEnableClientState(GL_COLOR_ARRAY);
        glVertexPointer(2, GL_FLOAT, 0, positions.data());
        glColorPointer(4, GL_UNSIGNED_BYTE, 0, colours.data());
        if (drawsCircles) {
            glMultiDrawArrays(GL_TRIANGLE_FAN, firsts.data(), counts.data(), circles);
        }
        glDisableClientState(GL_COLOR_ARRAY);
        glutSwapBuffers();
        glBindFramebuffer(GL_FRAMEBUFFER, static_cast<GLuint>(kitFramebuffer));
    }
};

// ---- Timing

double seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + 1e-9 * static_cast<double>(now.tv_nsec);
}

struct Cost {
    double fps;
    double cpuMs;        // per frame, all threads
    double mainThreadMs; // per frame, the thread that draws: the driver's vertex and triangle
                         // work and our own code, not the rasteriser threads
};

Cost measure(const std::function<void(int)>& frame, double duration) {
    for (int warm = 0; warm < 3; ++warm) {
        frame(warm);
    }
    const double wall0 = seconds(CLOCK_MONOTONIC);
    const double cpu0 = seconds(CLOCK_PROCESS_CPUTIME_ID);
    const double main0 = seconds(CLOCK_THREAD_CPUTIME_ID);
    int frames = 0;
    while (frames < 10 || seconds(CLOCK_MONOTONIC) - wall0 < duration) {
        frame(frames++);
    }
    const double wall = seconds(CLOCK_MONOTONIC) - wall0;
    const double cpu = seconds(CLOCK_PROCESS_CPUTIME_ID) - cpu0;
    const double main = seconds(CLOCK_THREAD_CPUTIME_ID) - main0;
    return {frames / wall, 1e3 * cpu / frames, 1e3 * main / frames};
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

ofBaseApp idleApp;

struct Row {
    std::vector<double> kitFps, referenceFps, ratio, kitCpu, referenceCpu, kitMain, referenceMain;
};

// Sonorbit's rate for an input as a share of its empty frame's rate, when both were measured.
void printRateOfEmpty(const std::vector<Input>& all, const std::vector<Row>& rows,
                      const char* input) {
    auto find = [&](const char* name) {
        for (size_t n = 0; n < all.size(); ++n) {
            if (std::string(all[n].name) == name) {
                return static_cast<int>(n);
            }
        }
        return -1;
    };
    const int empty = find("empty");
    const int measured = find(input);
    if (empty >= 0 && measured >= 0) {
        std::printf("\nSonorbit, %s: %.0f %% of its empty frame's rate\n", input,
                    100.0 * median(rows[measured].kitFps) / median(rows[empty].kitFps));
    }
}

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const double duration = argc > 2 ? std::max(0.1, std::atof(argv[2])) : 1.0;

    static ofAppGlutWindow window;
    ofSetupOpenGL(&window, 1024, 768, 0);
    window.initializeWindow(&idleApp);
    testApp app;
    app.left = std::make_unique<float[]>(channelLength);
    app.right = std::make_unique<float[]>(channelLength);
    app.halfWidth = 512.0f;
    app.halfHeight = 384.0f;
    ofAttachApp(&app);
    ofDisplayStep(); // the first frame sets the window's size
    glutMainLoopEvent();

    Reference reference;
    std::vector<Input> all = inputs();
    if (argc > 3) {
        const std::vector<std::string> wanted(argv + 3, argv + argc);
        all.erase(std::remove_if(all.begin(), all.end(),
                                 [&](const Input& input) {
                                     return std::find(wanted.begin(), wanted.end(), input.name) ==
                                            wanted.end();
                                 }),
                  all.end());
    }
    std::vector<Row> rows(all.size());
    for (int round = 0; round < rounds; ++round) {
        for (size_t n = 0; n < all.size(); ++n) {
            const std::vector<Block>& blocks = all[n].blocks;
            auto blockAt = [&](int frame) -> Block& {
                return const_cast<Block&>(blocks[static_cast<size_t>(frame) % blocks.size()]);
            };
            ofAttachApp(all[n].drawsNothing ? &idleApp : &app);
            reference.drawsCircles = !all[n].drawsNothing;
            const Cost kit = measure(
                [&](int frame) {
                    app.audioReceived(blockAt(frame).data(), channelLength, 2);
                    ofDisplayStep();
                },
                duration);
            const Cost ref = measure([&](int frame) { reference.frame(blockAt(frame)); }, duration);
            rows[n].kitFps.push_back(kit.fps);
            rows[n].referenceFps.push_back(ref.fps);
            rows[n].ratio.push_back(kit.fps / ref.fps);
            rows[n].kitCpu.push_back(kit.cpuMs);
            rows[n].referenceCpu.push_back(ref.cpuMs);
            rows[n].kitMain.push_back(kit.mainThreadMs);
            rows[n].referenceMain.push_back(ref.mainThreadMs);
        }
    }
    std::printf("frame cost, median of %d rounds of %.1f s each (LP_NUM_THREADS %s)\n\n", rounds,
                duration, std::getenv("LP_NUM_THREADS") ? std::getenv("LP_NUM_THREADS") : "unset");
    std::printf("| input     | fps Sonorbit | fps batched | ratio | CPU ms/frame Sonorbit | CPU "
                "ms/frame batched | main thread ms/frame Sonorbit | main thread ms/frame "
                "batched |\n");
    std::printf("|-----------|--------------|-------------|-------|-----------------------|-----"
                "-----------------|-------------------------------|----------------------------"
                "-|\n");
    for (size_t n = 0; n < all.size(); ++n) {
        std::printf("| %-9s | %12.1f | %11.1f | %5.2f | %21.2f | %20.2f | %29.2f | %28.2f |\n",
                    all[n].name, median(rows[n].kitFps), median(rows[n].referenceFps),
                    median(rows[n].ratio), median(rows[n].kitCpu), median(rows[n].referenceCpu),
                    median(rows[n].kitMain), median(rows[n].referenceMain));
    }
    printRateOfEmpty(all, rows, "silence");
    std::fflush(stdout);
    std::_Exit(0); // no exit sequence: nothing was opened but the window
}
