/* Preloaded into the program by the JACK stall test: once armed, a jack_client_close never
 * returns, as libjack's does when a thread it cancelled left its lock held; jack_client_open
 * then waits for ever too, as behind that same lock. The audio library's own close of a stream
 * whose server went away so never comes through.
 *
 *     SONORBIT_JACK_HOLD_ARMED=PATH  closes started once the file PATH exists are held
 *     SONORBIT_JACK_HOLD_HELD=PATH   the shim creates the file PATH once a close is held
 *
 * Without the first variable the shim holds nothing. */

#define _GNU_SOURCE
#include "shim_files.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <jack/jack.h>
#include <pthread.h>
#include <stdarg.h>
#include <stdbool.h>
#include <stdlib.h>
#include <unistd.h>

static pthread_mutex_t lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t never = PTHREAD_COND_INITIALIZER;
static bool held;

static bool armed(void) { return shim_file_exists("SONORBIT_JACK_HOLD_ARMED"); }

static void say_held(void) { shim_create_file("SONORBIT_JACK_HOLD_HELD"); }

/* The calling thread waits for good. */
static void wait_for_ever(void) {
    pthread_mutex_lock(&lock);
    for (;;) {
        pthread_cond_wait(&never, &lock);
    }
}

int jack_client_close(jack_client_t* client) {
    static int (*real_close)(jack_client_t*);
    if (real_close == NULL) {
        real_close = (int (*)(jack_client_t*))dlsym(RTLD_NEXT, "jack_client_close");
    }
    if (armed()) {
        pthread_mutex_lock(&lock);
        held = true;
        pthread_mutex_unlock(&lock);
        say_held();
        wait_for_ever();
    }
    return real_close(client);
}

jack_client_t* jack_client_open(const char* name, jack_options_t options, jack_status_t* status,
                                ...) {
    static jack_client_t* (*real_open)(const char*, jack_options_t, jack_status_t*, ...);
    if (real_open == NULL) {
        real_open = (jack_client_t * (*)(const char*, jack_options_t, jack_status_t*, ...))
            dlsym(RTLD_NEXT, "jack_client_open");
    }
    pthread_mutex_lock(&lock);
    const bool behind_a_held_close = held;
    pthread_mutex_unlock(&lock);
    if (behind_a_held_close) {
        wait_for_ever();
    }
    if ((options & JackServerName) != 0) {
        va_list arguments;
        va_start(arguments, status);
        const char* server = va_arg(arguments, const char*);
        va_end(arguments);
        return real_open(name, options, status, server);
    }
    return real_open(name, options, status);
}
