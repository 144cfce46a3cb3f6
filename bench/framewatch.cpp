// Watches a program's frames from outside. Preloaded, it wraps
//
// - glXSwapBuffers: counts frames, with the monotonic time and the process's CPU time (every
//   thread) when each swap returns;
// - pa_simple_read: the audio library's PulseAudio backend reads one block per call and hands
//   it to the program's callback right after, so that is when a block arrives; each block
//   whose samples differ from the one before gets the next block number and is kept, with
//   its arrival time, among the latest few;
// - glBufferSubData: recognises the upload of every circle's corners (see CircleUpload) and
//   finds the block whose samples give exactly those circles.
//
// So a swap knows which block its frame shows. A frame showing a block no earlier frame
// showed is a distinct frame, and the time from that block's arrival to the swap is its
// delay. Blocks equal to the one before (any constant input) are not new: nothing new can be
// shown, so a constant input counts one distinct frame in all. A frame showing the block the
// frame before it showed is a repeated one, whether it uploaded its circles again or none at
// all (a kit that shows a repeat from the pixels it kept). A frame costs the time and CPU time
// from the swap before it to its own.
//
// The figures live in the file named by SONORBIT_WATCH_FILE, mapped shared; a benchmark reads
// them while the program runs (layout in WatchFile). Without the variable the shim only
// passes the calls on.

#include <GL/gl.h>
#include <GL/glx.h>
#include <pulse/simple.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// What the upload of the circles looks like: the one place that knows how the kit uploads.
// The kit writes all 512 circles' 22 corners (x, y floats, circle after circle in drawing
// order: left 0, right 0, left 1, ...) into a GL_ARRAY_BUFFER at offset 0 in one call,
// possibly followed by more points of its own. Corner 0 lies at angle 0 and corner 11 at
// angle pi, so half the x distance between them is the circle's (signed) radius, whatever
// its centre. Sonorbit makes the radius of sample s s * 384 + 10 (half the 768-pixel window
// height, plus 10). Other uploads of that size or more (the colours, say) match no block.
struct CircleUpload {
    static constexpr int samplesPerChannel = 256;
    static constexpr int circles = 2 * samplesPerChannel;
    static constexpr int corners = 22;
    static constexpr size_t bytes = sizeof(float) * 2 * corners * circles;
    static constexpr float radiusPerSample = 384.0f;
    static constexpr float radiusOffset = 10.0f;

    static bool is(GLenum target, GLintptr offset, GLsizeiptr size) {
        return target == GL_ARRAY_BUFFER && offset == 0 && static_cast<size_t>(size) >= bytes;
    }
    static float radius(const float* positions, int circle) {
        const float* corner = positions + 2 * corners * circle;
        return 0.5f * (corner[0] - corner[2 * (corners / 2)]);
    }
    static float radiusOf(float sample) { return sample * radiusPerSample + radiusOffset; }
};

// A block's circles against an upload's, in pixels: far below any difference two blocks of
// a changing input make, far above the float rounding of the corners.
constexpr float radiusTolerance = 0.02f;

constexpr std::int64_t togetherNs = 100000; // 0.1 ms

constexpr int latencySlots = 16384;

// The shared file. Little-endian 64-bit fields; `generation` is odd while the main thread
// updates the frame figures, so a reader takes them only between two equal even readings.
struct WatchFile {
    char magic[8];            // "SBWATCH3"
    std::uint32_t headerSize; // where latencyNs starts
    std::uint32_t latencyCapacity;
    std::atomic<std::uint64_t> generation;
    std::atomic<std::uint64_t> swaps;
    std::atomic<std::int64_t> lastSwapNs;    // CLOCK_MONOTONIC when the last swap returned
    std::atomic<std::int64_t> lastSwapCpuNs; // CLOCK_PROCESS_CPUTIME_ID then
    std::atomic<std::uint64_t> circleUploads;
    std::atomic<std::uint64_t> matchedFrames;  // frames whose circles are a block read
    std::atomic<std::uint64_t> distinctFrames; // frames showing a block not shown before
    std::atomic<std::uint64_t> latencies;      // delays written so far, into a ring
    std::atomic<std::uint64_t> blocks;         // by the audio thread: every block read
    std::atomic<std::uint64_t> newBlocks;      // by the audio thread: blocks unlike the last
    std::atomic<std::uint64_t> repeatedFrames; // frames showing the block the one before showed
    std::atomic<std::int64_t> repeatedNs;      // their time, swap to swap
    std::atomic<std::int64_t> repeatedCpuNs;   // their CPU time
    std::atomic<std::int64_t> distinctNs;      // the distinct frames' time, swap to swap
    std::atomic<std::int64_t> distinctCpuNs;   // their CPU time
    std::atomic<std::uint64_t> blocksWithNext; // by the audio thread: blocks read together with
                                               // the next (see pa_simple_read below)
    std::atomic<std::int64_t> latencyNs[latencySlots];
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "shared with another process");
static_assert(offsetof(WatchFile, latencyNs) == 144, "bench/readings.py reads this layout");

// The latest blocks, written by the audio thread. A slot is valid while its number is the
// one looked for: the writer sets the number last, and a reader checks it again afterwards.
constexpr int keptBlocks = 128;
struct KeptBlock {
    std::atomic<std::uint64_t> number{0};
    std::atomic<std::int64_t> arrivalNs{0};
    std::array<std::atomic<float>, CircleUpload::circles> radii{};
};

struct Watch {
    WatchFile* file = nullptr;
    void (*realSwap)(Display*, GLXDrawable) = nullptr;
    int (*realRead)(pa_simple*, void*, size_t, int*) = nullptr;
    void (*realUpload)(GLenum, GLintptr, GLsizeiptr, const void*) = nullptr;

    // Audio thread.
    std::array<KeptBlock, keptBlocks> kept;
    std::atomic<std::uint64_t> latestBlock{0};
    std::array<float, CircleUpload::circles> lastRadii{};
    std::int64_t lastReadNs = 0;

    // Main thread: the newest block the frame being drawn uploaded (0: none), whether it
    // uploaded circles at all, what earlier frames showed, and when the last swap returned.
    std::uint64_t uploadedBlock = 0;
    std::int64_t uploadedArrivalNs = 0;
    bool uploadedCircles = false;
    std::array<float, CircleUpload::circles> uploadedRadii{}; // of the last upload
    bool anyUpload = false;
    std::uint64_t lastShownBlock = 0;
    std::uint64_t previousFrameBlock = 0; // 0: the frame before showed no block read
    std::int64_t previousSwapNs = 0;
    std::int64_t previousSwapCpuNs = 0;
};

Watch watch;

std::int64_t nanoseconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

template <typename Function> void resolve(Function& function, const char* name) {
    function = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

__attribute__((constructor)) void openWatchFile() {
    resolve(watch.realSwap, "glXSwapBuffers");
    resolve(watch.realRead, "pa_simple_read");
    resolve(watch.realUpload, "glBufferSubData");
    const char* path = std::getenv("SONORBIT_WATCH_FILE");
    if (path == nullptr) {
        return;
    }
    const int fd = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ftruncate(fd, sizeof(WatchFile)) != 0) {
        if (fd >= 0) {
            close(fd);
        }
        return; // the benchmark sees no figures and says so
    }
    void* mapped = mmap(nullptr, sizeof(WatchFile), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    close(fd);
    if (mapped == MAP_FAILED) {
        return;
    }
    auto* file = static_cast<WatchFile*>(mapped); // zero-filled by ftruncate
    file->headerSize = offsetof(WatchFile, latencyNs);
    file->latencyCapacity = latencySlots;
    const char magic[8] = {'S', 'B', 'W', 'A', 'T', 'C', 'H', '3'};
    for (int i = 0; i < 8; ++i) {
        file->magic[i] = magic[i];
    }
    watch.file = file;
}

// Audio thread: remembers a block unless it equals the one before.
void keepBlock(const float* frames, std::int64_t arrivalNs) {
    std::array<float, CircleUpload::circles> radii{};
    for (int i = 0; i < CircleUpload::samplesPerChannel; ++i) {
        radii[2 * i] = CircleUpload::radiusOf(frames[2 * i]);
        radii[2 * i + 1] = CircleUpload::radiusOf(frames[2 * i + 1]);
    }
    const std::uint64_t latest = watch.latestBlock.load(std::memory_order_relaxed);
    if (latest != 0 && radii == watch.lastRadii) {
        return;
    }
    watch.lastRadii = radii;
    const std::uint64_t number = latest + 1;
    KeptBlock& slot = watch.kept[number % keptBlocks];
    slot.number.store(0, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    slot.arrivalNs.store(arrivalNs, std::memory_order_relaxed);
    for (int c = 0; c < CircleUpload::circles; ++c) {
        slot.radii[c].store(radii[c], std::memory_order_relaxed);
    }
    slot.number.store(number, std::memory_order_release);
    watch.latestBlock.store(number, std::memory_order_release);
    watch.file->newBlocks.fetch_add(1, std::memory_order_relaxed);
}

bool sameCircles(const KeptBlock& block, const std::array<float, CircleUpload::circles>& radii) {
    for (int c = 0; c < CircleUpload::circles; ++c) {
        const float kept = block.radii[c].load(std::memory_order_relaxed);
        if (!(std::fabs(kept - radii[c]) <= radiusTolerance)) {
            return false;
        }
    }
    return true;
}

// Main thread: notes the newest kept block whose circles the last upload held, if it is newer
// than one an earlier upload of this frame held.
void findUploadedBlock() {
    const std::array<float, CircleUpload::circles>& radii = watch.uploadedRadii;
    const std::uint64_t latest = watch.latestBlock.load(std::memory_order_acquire);
    for (std::uint64_t number = latest;
         number > watch.uploadedBlock && number > 0 && latest - number < keptBlocks; --number) {
        const KeptBlock& slot = watch.kept[number % keptBlocks];
        if (slot.number.load(std::memory_order_acquire) != number) {
            continue;
        }
        const std::int64_t arrival = slot.arrivalNs.load(std::memory_order_relaxed);
        const bool same = sameCircles(slot, radii);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (same && slot.number.load(std::memory_order_relaxed) == number) {
            watch.uploadedBlock = number;
            watch.uploadedArrivalNs = arrival;
            return;
        }
    }
}

// Main thread, after a swap: the frame's figures, published as one.
void countFrame(std::int64_t swapNs, std::int64_t cpuNs) {
    WatchFile& file = *watch.file;
    // A frame that uploaded no circles shows the last upload's: the newest block with those
    // circles, which may have come after they were drawn (a constant's first block, say).
    if (!watch.uploadedCircles && watch.anyUpload) {
        findUploadedBlock();
    }
    const std::uint64_t shown = watch.uploadedBlock;
    const std::uint64_t generation = file.generation.load(std::memory_order_relaxed);
    file.generation.store(generation + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    file.swaps.fetch_add(1, std::memory_order_relaxed);
    file.lastSwapNs.store(swapNs, std::memory_order_relaxed);
    file.lastSwapCpuNs.store(cpuNs, std::memory_order_relaxed);
    const bool timed = watch.previousSwapNs != 0;
    const std::int64_t frameNs = swapNs - watch.previousSwapNs;
    const std::int64_t frameCpuNs = cpuNs - watch.previousSwapCpuNs;
    if (shown != 0 && shown == watch.previousFrameBlock) {
        file.repeatedFrames.fetch_add(1, std::memory_order_relaxed);
        if (timed) {
            file.repeatedNs.fetch_add(frameNs, std::memory_order_relaxed);
            file.repeatedCpuNs.fetch_add(frameCpuNs, std::memory_order_relaxed);
        }
    }
    if (shown != 0) {
        file.matchedFrames.fetch_add(1, std::memory_order_relaxed);
        if (shown > watch.lastShownBlock) {
            watch.lastShownBlock = shown;
            file.distinctFrames.fetch_add(1, std::memory_order_relaxed);
            if (timed) {
                file.distinctNs.fetch_add(frameNs, std::memory_order_relaxed);
                file.distinctCpuNs.fetch_add(frameCpuNs, std::memory_order_relaxed);
            }
            const std::uint64_t written = file.latencies.load(std::memory_order_relaxed);
            file.latencyNs[written % latencySlots].store(swapNs - watch.uploadedArrivalNs,
                                                         std::memory_order_relaxed);
            file.latencies.store(written + 1, std::memory_order_relaxed);
        }
    }
    file.generation.store(generation + 2, std::memory_order_release);
    watch.previousFrameBlock = shown;
    watch.previousSwapNs = swapNs;
    watch.previousSwapCpuNs = cpuNs;
    watch.uploadedBlock = 0;
    watch.uploadedCircles = false;
}

} // namespace

extern "C" {

void glXSwapBuffers(Display* display, GLXDrawable drawable) {
    watch.realSwap(display, drawable);
    if (watch.file != nullptr) {
        countFrame(nanoseconds(CLOCK_MONOTONIC), nanoseconds(CLOCK_PROCESS_CPUTIME_ID));
    }
}

int pa_simple_read(pa_simple* stream, void* data, size_t bytes, int* error) {
    const int result = watch.realRead(stream, data, bytes, error);
    if (watch.file != nullptr && result >= 0) {
        const std::int64_t arrival = nanoseconds(CLOCK_MONOTONIC);
        watch.file->blocks.fetch_add(1, std::memory_order_relaxed);
        // A read that returns this soon after the last one found its block waiting: the
        // server handed both over at once, and no frame can be drawn in between to show the
        // first. Far below a block's 5.8 ms and any frame's time, far above a read's own.
        if (arrival - watch.lastReadNs < togetherNs) {
            watch.file->blocksWithNext.fetch_add(1, std::memory_order_relaxed);
        }
        watch.lastReadNs = arrival;
        // Sonorbit reads interleaved stereo float32 frames, a block at a time.
        if (bytes >= sizeof(float) * 2 * CircleUpload::samplesPerChannel) {
            keepBlock(static_cast<const float*>(data), arrival);
        }
    }
    return result;
}

void glBufferSubData(GLenum target, GLintptr offset, GLsizeiptr size, const void* data) {
    if (watch.file != nullptr && data != nullptr && CircleUpload::is(target, offset, size)) {
        const auto* positions = static_cast<const float*>(data);
        for (int c = 0; c < CircleUpload::circles; ++c) {
            watch.uploadedRadii[c] = CircleUpload::radius(positions, c);
        }
        watch.uploadedCircles = true;
        watch.anyUpload = true;
        findUploadedBlock();
    }
    watch.realUpload(target, offset, size, data);
}

} // extern "C"
