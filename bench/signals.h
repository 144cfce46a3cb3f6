#pragma once
// The changing inputs of the benchmark, made by the same code in the feeder that plays them
// into the sound server and in the reference loops that draw them, so both have the same
// statistics:
//
//   noise  every sample uniform in [-0.3, 0.3), each channel on its own
//   music  per channel a chord of four sines, each swelling with its own slow tremolo, plus
//          a little uniform noise; peaks stay below 0.5
//
// Every generator gives stereo frames at 44100 Hz, one after the other.

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

namespace signals {

constexpr double rate = 44100.0;

struct StereoFrame {
    float left;
    float right;
};

// splitmix64: fast, and good enough that no two blocks of it look alike.
class UniformNoise {
public:
    UniformNoise(std::uint64_t seed, float amplitude) : state_(seed), amplitude_(amplitude) {}

    float next() {
        state_ += 0x9E3779B97F4A7C15ULL;
        std::uint64_t z = state_;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        z ^= z >> 31;
        // 24 random bits give a float in [0, 1) exactly.
        const float unit = static_cast<float>(z >> 40) * (1.0f / 16777216.0f);
        return amplitude_ * (2.0f * unit - 1.0f);
    }

private:
    std::uint64_t state_;
    float amplitude_;
};

constexpr float noiseAmplitude = 0.3f;

class Noise {
public:
    explicit Noise(std::uint64_t seed) : noise_(seed, noiseAmplitude) {}
    StereoFrame next() { return {noise_.next(), noise_.next()}; }

private:
    UniformNoise noise_;
};

class Music {
public:
    explicit Music(std::uint64_t seed) : noise_(seed, 0.02f) {}

    StereoFrame next() {
        const double t = static_cast<double>(frame_++) / rate;
        return {chord(leftChord, t) + noise_.next(), chord(rightChord, t) + noise_.next()};
    }

private:
    struct Partial {
        double frequency; // Hz
        double amplitude; // at the tremolo's peak
        double tremolo;   // Hz
    };
    using Chord = std::array<Partial, 4>;
    static constexpr double tremoloDepth = 0.6;
    static constexpr Chord leftChord = {
        {{110.0, 0.18, 4.0}, {277.18, 0.12, 5.5}, {329.63, 0.10, 3.0}, {440.0, 0.06, 6.5}}};
    static constexpr Chord rightChord = {
        {{164.81, 0.16, 3.5}, {246.94, 0.12, 4.5}, {392.0, 0.09, 2.5}, {523.25, 0.06, 7.0}}};

    static double cycle(double frequency, double t) {
        // The fraction of the period only, so the phase stays exact over hours.
        const double turns = frequency * t;
        return 2.0 * M_PI * (turns - std::floor(turns));
    }

    static float chord(const Chord& partials, double t) {
        double sum = 0.0;
        for (const Partial& p : partials) {
            const double swell = 1.0 - tremoloDepth * 0.5 * (1.0 + std::sin(cycle(p.tremolo, t)));
            sum += p.amplitude * swell * std::sin(cycle(p.frequency, t));
        }
        return static_cast<float>(sum);
    }

    std::uint64_t frame_ = 0;
    UniformNoise noise_;
};

// One generator for a name given on a command line: "noise" or "music".
class Generator {
public:
    static bool known(const std::string& name) { return name == "noise" || name == "music"; }

    Generator(const std::string& name, std::uint64_t seed)
        : music_(name == "music"), noise_(seed), tune_(seed) {}

    StereoFrame next() { return music_ ? tune_.next() : noise_.next(); }

private:
    bool music_;
    Noise noise_;
    Music tune_;
};

} // namespace signals
