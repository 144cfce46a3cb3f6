/* Preloaded into the program by the ALSA end-to-end tests: makes capture reads fail when the
 * test says so, the way a real device does, and passes every other read through.
 *
 *     SIGUSR1: the next read overruns: snd_pcm_readi returns -EPIPE and the next
 *              snd_pcm_state reports SND_PCM_STATE_XRUN; the reader's own recovery
 *              (snd_pcm_prepare) then runs on the real device.
 *     SIGUSR2: every read from then on fails as on a device that was unplugged (-ENODEV).
 *     SIGRTMIN: every read from then on overruns as the first signal's does.
 *     SIGRTMIN+1: as SIGUSR2, and every capture stream started from then on (a reopening)
 *              reads, fails, warns and has the block after that judged before its start
 *              returns: the audio library's start is held until its reader has issued the
 *              library's warning for the failed read, then stopped the stream or come back
 *              for a second read. Each start so held adds a line to the file named by
 *              $ALSA_READ_FAULT_NOTES, if set: "stopped" when the block after the warning
 *              stopped the stream, "read again" when the reader went on to a second read
 *              instead, "gave up" when neither came within five seconds of the start.
 *
 * Every overrun a read returns (this shim's and the device's own) appends one byte to the
 * file named by $ALSA_READ_FAULT_OVERRUNS, if set: its size is the number of blocks the
 * library can have marked as overflowed.
 *
 * The signals are taken by a thread of the shim's own, with both blocked everywhere else, so
 * they never interrupt a read that is waiting for the device. */

#define _GNU_SOURCE
#include <alsa/asoundlib.h>

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static atomic_bool overrun_asked;
static atomic_bool overrun_state;
static atomic_bool every_read_overruns;
static atomic_bool device_gone;
static atomic_bool starts_wait_for_the_reader;
static atomic_uint reads_begun;
static atomic_uint drops_outside_starts;
static atomic_uint warnings_outside_starts;
static _Thread_local bool in_start;
static sigset_t fault_signals;
static int overruns_fd = -1;

static void* take_signals(void* arg) {
    (void)arg;
    for (;;) {
        int sig = 0;
        if (sigwait(&fault_signals, &sig) != 0) {
            continue;
        }
        if (sig == SIGUSR1) {
            atomic_store(&overrun_asked, true);
        } else if (sig == SIGUSR2) {
            atomic_store(&device_gone, true);
        } else if (sig == SIGRTMIN) {
            atomic_store(&every_read_overruns, true);
        } else if (sig == SIGRTMIN + 1) {
            atomic_store(&starts_wait_for_the_reader, true);
            atomic_store(&device_gone, true);
        }
    }
    return NULL;
}

/* Runs before main, so every thread the program starts inherits the blocked signals. */
__attribute__((constructor)) static void start_signal_thread(void) {
    const char* overruns = getenv("ALSA_READ_FAULT_OVERRUNS");
    if (overruns != NULL) {
        overruns_fd = open(overruns, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    }
    sigemptyset(&fault_signals);
    sigaddset(&fault_signals, SIGUSR1);
    sigaddset(&fault_signals, SIGUSR2);
    sigaddset(&fault_signals, SIGRTMIN);
    sigaddset(&fault_signals, SIGRTMIN + 1);
    pthread_sigmask(SIG_BLOCK, &fault_signals, NULL);
    pthread_t thread;
    if (pthread_create(&thread, NULL, take_signals, NULL) == 0) {
        pthread_detach(thread);
    }
}

snd_pcm_sframes_t snd_pcm_readi(snd_pcm_t* pcm, void* buffer, snd_pcm_uframes_t size) {
    static snd_pcm_sframes_t (*real_readi)(snd_pcm_t*, void*, snd_pcm_uframes_t);
    if (real_readi == NULL) {
        real_readi = (snd_pcm_sframes_t(*)(snd_pcm_t*, void*, snd_pcm_uframes_t))dlsym(
            RTLD_NEXT, "snd_pcm_readi");
    }
    atomic_fetch_add(&reads_begun, 1);
    if (atomic_load(&device_gone)) {
        return -ENODEV;
    }
    snd_pcm_sframes_t result = -EPIPE;
    if (atomic_exchange(&overrun_asked, false) || atomic_load(&every_read_overruns)) {
        atomic_store(&overrun_state, true);
    } else {
        result = real_readi(pcm, buffer, size);
    }
    if (result == -EPIPE && overruns_fd >= 0) {
        (void)!write(overruns_fd, "o", 1);
    }
    return result;
}

snd_pcm_state_t snd_pcm_state(snd_pcm_t* pcm) {
    static snd_pcm_state_t (*real_state)(snd_pcm_t*);
    if (real_state == NULL) {
        real_state = (snd_pcm_state_t(*)(snd_pcm_t*))dlsym(RTLD_NEXT, "snd_pcm_state");
    }
    if (atomic_exchange(&overrun_state, false)) {
        return SND_PCM_STATE_XRUN;
    }
    return real_state(pcm);
}

/* The audio library stops a stream its callback asks to stop by dropping the device's
 * frames; the drops a start makes itself do not count. */
int snd_pcm_drop(snd_pcm_t* pcm) {
    static int (*real_drop)(snd_pcm_t*);
    if (real_drop == NULL) {
        real_drop = (int (*)(snd_pcm_t*))dlsym(RTLD_NEXT, "snd_pcm_drop");
    }
    if (!in_start) {
        atomic_fetch_add(&drops_outside_starts, 1);
    }
    return real_drop(pcm);
}

/* RtApi::error(RtAudioError::Type), through which the library says every error and warning
 * (its ALSA reader's after each failed read among them). */
void _ZN5RtApi5errorEN12RtAudioError4TypeE(void* api, int type) {
    static void (*real_error)(void*, int);
    if (real_error == NULL) {
        real_error =
            (void (*)(void*, int))dlsym(RTLD_NEXT, "_ZN5RtApi5errorEN12RtAudioError4TypeE");
    }
    enum { warning = 0 }; /* RtAudioError::WARNING */
    real_error(api, type);
    if (type == warning && !in_start) {
        atomic_fetch_add(&warnings_outside_starts, 1);
    }
}

static void note(const char* line) {
    const char* path = getenv("ALSA_READ_FAULT_NOTES");
    if (path == NULL) {
        return;
    }
    const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
        (void)!write(fd, line, strlen(line));
        close(fd);
    }
}

/* What the reader of a held start did: NULL while it has not yet warned and then stopped the
 * stream or begun a second read. */
static const char* reader_outcome(unsigned reads, unsigned drops, unsigned warnings) {
    if (atomic_load(&warnings_outside_starts) == warnings) {
        return NULL;
    }
    if (atomic_load(&reads_begun) - reads >= 2) {
        return "read again\n";
    }
    return atomic_load(&drops_outside_starts) != drops ? "stopped\n" : NULL;
}

/* RtApiAlsa::startStream(), which the library's table of virtual functions reaches by name,
 * so a preloaded definition takes its place. Once asked to, it returns only when the reader
 * it let go has failed its first read, warned, and had the next block judged: the stream
 * stopped (a drop), or a second read began. The program marks its stream as capturing only
 * once the start has returned, so that warning always comes before. */
void _ZN9RtApiAlsa11startStreamEv(void* api) {
    static void (*real_start)(void*);
    if (real_start == NULL) {
        real_start = (void (*)(void*))dlsym(RTLD_NEXT, "_ZN9RtApiAlsa11startStreamEv");
    }
    const unsigned reads = atomic_load(&reads_begun);
    const unsigned drops = atomic_load(&drops_outside_starts);
    const unsigned warnings = atomic_load(&warnings_outside_starts);
    in_start = true;
    real_start(api);
    if (atomic_load(&starts_wait_for_the_reader)) {
        const char* outcome = NULL;
        for (int waited_ms = 0; waited_ms < 5000 && outcome == NULL; ++waited_ms) {
            outcome = reader_outcome(reads, drops, warnings);
            if (outcome == NULL) {
                usleep(1000);
            }
        }
        note(outcome != NULL ? outcome : "gave up\n");
    }
    in_start = false;
}
