/* Preloaded into the program by the exit race test: holds the sound connection's thread inside
 * the audio library's device listing, as a sound server that takes the connection and does not
 * answer would, until the exit has run the audio library's static destructors; then lets that
 * thread go on listing, and holds the exit until it has come through, so a process that still
 * runs those destructors while a thread is left inside the library meets them every time.
 *
 *     SONORBIT_EXIT_RACE_ARMED=PATH  the first pa_mainloop_run (the library's listing loop)
 *                                    started once the file PATH exists is held
 *     SONORBIT_EXIT_RACE_HELD=PATH   the shim creates the file PATH once the thread is held
 *
 * The thread has come through once it asks for a stream (pa_simple_new). Without the first
 * variable the shim holds nothing. */

#define _GNU_SOURCE
#include "shim_files.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <pthread.h>
#include <pulse/mainloop.h>
#include <pulse/simple.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

enum stage { RUNNING, HELD, RELEASED, THROUGH };

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
static enum stage stage = RUNNING;
static bool release_registered;

/* How long the exit waits for the released thread at most: long enough for a loaded machine,
 * short enough that a thread that never comes through does not stall the test. */
static const int through_wait_seconds = 10;

/* Whether the test has asked for the hold. */
static bool armed(void) { return shim_file_exists("SONORBIT_EXIT_RACE_ARMED"); }

static void say_held(void) { shim_create_file("SONORBIT_EXIT_RACE_HELD"); }

/* The connection's thread, at the hold point: waits for the exit to let it go. */
static void hold(void) {
    pthread_mutex_lock(&lock);
    stage = HELD;
    pthread_cond_broadcast(&changed);
    say_held();
    while (stage == HELD) {
        pthread_cond_wait(&changed, &lock);
    }
    pthread_mutex_unlock(&lock);
}

/* Runs in exit right after the audio library's static destructors (it is registered just
 * before the first of them): a held thread goes on, and the exit waits for it. */
static void release_held_thread(void* unused) {
    (void)unused;
    pthread_mutex_lock(&lock);
    if (stage == HELD) {
        stage = RELEASED;
        pthread_cond_broadcast(&changed);
        struct timespec deadline;
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += through_wait_seconds;
        while (stage == RELEASED) {
            if (pthread_cond_timedwait(&changed, &lock, &deadline) != 0) {
                break;
            }
        }
    }
    pthread_mutex_unlock(&lock);
}

/* Static destructors are registered here as each library is initialised, before main. */
int __cxa_atexit(void (*function)(void*), void* argument, void* dso) {
    static int (*real_cxa_atexit)(void (*)(void*), void*, void*);
    if (real_cxa_atexit == NULL) {
        real_cxa_atexit = (int (*)(void (*)(void*), void*, void*))dlsym(RTLD_NEXT, "__cxa_atexit");
    }
    Dl_info library;
    if (!release_registered && dladdr((void*)function, &library) != 0 &&
        library.dli_fname != NULL && strstr(library.dli_fname, "librtaudio") != NULL) {
        release_registered = true;
        real_cxa_atexit(release_held_thread, NULL, NULL);
    }
    return real_cxa_atexit(function, argument, dso);
}

int pa_mainloop_run(pa_mainloop* loop, int* result) {
    static int (*real_run)(pa_mainloop*, int*);
    static atomic_bool held_once;
    if (real_run == NULL) {
        real_run = (int (*)(pa_mainloop*, int*))dlsym(RTLD_NEXT, "pa_mainloop_run");
    }
    if (armed() && !atomic_exchange(&held_once, true)) {
        hold();
    }
    return real_run(loop, result);
}

pa_simple* pa_simple_new(const char* server, const char* name, pa_stream_direction_t direction,
                         const char* device, const char* stream_name, const pa_sample_spec* spec,
                         const pa_channel_map* map, const pa_buffer_attr* attributes, int* error) {
    static pa_simple* (*real_new)(const char*, const char*, pa_stream_direction_t, const char*,
                                  const char*, const pa_sample_spec*, const pa_channel_map*,
                                  const pa_buffer_attr*, int*);
    if (real_new == NULL) {
        real_new = (pa_simple * (*)(const char*, const char*, pa_stream_direction_t, const char*,
                                    const char*, const pa_sample_spec*, const pa_channel_map*,
                                    const pa_buffer_attr*, int*)) dlsym(RTLD_NEXT, "pa_simple_new");
    }
    pthread_mutex_lock(&lock);
    if (stage == RELEASED) {
        stage = THROUGH;
        pthread_cond_broadcast(&changed);
    }
    pthread_mutex_unlock(&lock);
    return real_new(server, name, direction, device, stream_name, spec, map, attributes, error);
}
