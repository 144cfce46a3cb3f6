/* Preloaded into the program by the JACK outage test: stages the audio library's close of its
 * stream on JACK's shutdown at its worst moment. The library's shutdown handler starts a thread
 * that closes the JACK client, and that close cancels JACK's thread (asynchronously), which is
 * still in the handler writing the library's line on std::cerr. Here that line's first flush of
 * stderr waits until the thread's cancellation has been asked for, so it lands inside the
 * flush, as it can by chance: there the line's insertion may not throw, and a thread
 * cancelled there ends the process unless the handler runs with cancellation held off.
 * Every wait gives up after five seconds. */

#define _GNU_SOURCE
#include <dlfcn.h>
#include <jack/jack.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdio.h>
#include <time.h>

static JackShutdownCallback handler;
static _Thread_local bool in_shutdown_handler;
static _Thread_local bool flush_held;
static atomic_ulong cancelled_thread;

static void on_shutdown(void* argument) {
    atomic_store(&cancelled_thread, 0); /* ids of ended threads are reused */
    in_shutdown_handler = true;
    handler(argument);
    in_shutdown_handler = false;
}

void jack_on_shutdown(jack_client_t* client, JackShutdownCallback callback, void* argument) {
    static void (*real_on_shutdown)(jack_client_t*, JackShutdownCallback, void*);
    if (real_on_shutdown == NULL) {
        real_on_shutdown = (void (*)(jack_client_t*, JackShutdownCallback, void*))dlsym(
            RTLD_NEXT, "jack_on_shutdown");
    }
    handler = callback;
    real_on_shutdown(client, on_shutdown, argument);
}

int pthread_cancel(pthread_t thread) {
    static int (*real_cancel)(pthread_t);
    if (real_cancel == NULL) {
        real_cancel = (int (*)(pthread_t))dlsym(RTLD_NEXT, "pthread_cancel");
    }
    const int result = real_cancel(thread);
    atomic_store(&cancelled_thread, (unsigned long)thread); /* its cancellation now pending */
    return result;
}

/* The first flush of stderr in the shutdown handler waits for its thread's cancellation. */
int fflush(FILE* stream) {
    static int (*real_fflush)(FILE*);
    if (real_fflush == NULL) {
        real_fflush = (int (*)(FILE*))dlsym(RTLD_NEXT, "fflush");
    }
    if (in_shutdown_handler && stream == stderr && !flush_held) {
        flush_held = true;
        const struct timespec tick = {0, 1000000};
        for (int waited = 0;
             waited < 5000 && atomic_load(&cancelled_thread) != (unsigned long)pthread_self();
             ++waited) {
            nanosleep(&tick, NULL);
        }
        pthread_testcancel();
    }
    return real_fflush(stream);
}
