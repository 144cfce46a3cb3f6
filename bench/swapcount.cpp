// Counts buffer swaps from outside a program: preloaded, it wraps glXSwapBuffers and keeps
// "<swaps> <monotonic nanoseconds>" at the start of the file named by SONORBIT_SWAP_FILE, so a
// benchmark can read frame rates without the program printing or doing anything different.

#include <GL/glx.h>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

using SwapFunction = void (*)(Display*, GLXDrawable);

struct SwapCounter {
    SwapFunction realSwap = nullptr;
    int file = -1;
    unsigned long long swaps = 0;
};

SwapCounter counter;

void openCounter() {
    counter.realSwap = reinterpret_cast<SwapFunction>(dlsym(RTLD_NEXT, "glXSwapBuffers"));
    const char* path = std::getenv("SONORBIT_SWAP_FILE");
    if (path != nullptr) {
        counter.file = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    }
}

} // namespace

extern "C" void glXSwapBuffers(Display* display, GLXDrawable drawable) {
    if (counter.realSwap == nullptr) {
        openCounter();
    }
    counter.realSwap(display, drawable);
    ++counter.swaps;
    if (counter.file >= 0) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        char line[64];
        const int length =
            std::snprintf(line, sizeof(line), "%20llu %20lld\n", counter.swaps,
                          static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
        if (pwrite(counter.file, line, static_cast<size_t>(length), 0) != length) {
            close(counter.file);
            counter.file = -1;
        }
    }
}
