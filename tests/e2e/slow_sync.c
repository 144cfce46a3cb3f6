/* Preloaded into the program: every fdatasync() takes a quarter of a second longer, as on a
 * slow or busy disk, so that saving a screenshot takes longer than a held key's repeat. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <time.h>

int fdatasync(int descriptor) {
    static int (*systemSync)(int);
    if (!systemSync) {
        systemSync = (int (*)(int))dlsym(RTLD_NEXT, "fdatasync");
    }
    struct timespec remaining = {0, 250 * 1000 * 1000};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
    return systemSync ? systemSync(descriptor) : 0;
}
