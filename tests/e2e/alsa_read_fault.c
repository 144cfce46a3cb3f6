/* Preloaded into the program by the ALSA end-to-end tests: makes capture reads fail when the
 * test says so, the way a real device does, and passes every other read through.
 *
 *     SIGUSR1: the next read overruns: snd_pcm_readi returns -EPIPE and the next
 *              snd_pcm_state reports SND_PCM_STATE_XRUN; the reader's own recovery
 *              (snd_pcm_prepare) then runs on the real device.
 *     SIGUSR2: every read from then on fails as on a device that was unplugged (-ENODEV).
 *     SIGRTMIN: every read from then on overruns as the first signal's does.
 *
 * The signals are taken by a thread of the shim's own, with both blocked everywhere else, so
 * they never interrupt a read that is waiting for the device. */

#define _GNU_SOURCE
#include <alsa/asoundlib.h>

#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdatomic.h>
#include <stdbool.h>

static atomic_bool overrun_asked;
static atomic_bool overrun_state;
static atomic_bool every_read_overruns;
static atomic_bool device_gone;
static sigset_t fault_signals;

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
        }
    }
    return NULL;
}

/* Runs before main, so every thread the program starts inherits the blocked signals. */
__attribute__((constructor)) static void start_signal_thread(void) {
    sigemptyset(&fault_signals);
    sigaddset(&fault_signals, SIGUSR1);
    sigaddset(&fault_signals, SIGUSR2);
    sigaddset(&fault_signals, SIGRTMIN);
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
    if (atomic_load(&device_gone)) {
        return -ENODEV;
    }
    if (atomic_exchange(&overrun_asked, false) || atomic_load(&every_read_overruns)) {
        atomic_store(&overrun_state, true);
        return -EPIPE;
    }
    return real_readi(pcm, buffer, size);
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
