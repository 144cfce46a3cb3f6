#include "ofSoundSystem.h"

#include <alsa/asoundlib.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <iostream>
#include <iterator>
#include <mutex>
#include <string>

#include <dlfcn.h>
#include <pthread.h>

namespace {

enum class SoundServer { absent, usable, unlistable };

// What the audio library's device listing will meet. It copies, into strings, the server's
// default sink and source names, and each sink's and source's name and "device.description"
// property, and crashes on any that is missing: a server without an output device has no
// default sink, and PipeWire gives a node without a description none of its own (its
// pa_sink_info.description is filled from the node's name, the property is not).
struct ServerQuery {
    bool serverAnswered = false;
    bool hasDefaults = false;
    int listsPending = 2; // sinks and sources
    bool everyDeviceDescribed = true;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* userData) {
    auto& query = *static_cast<ServerQuery*>(userData);
    query.serverAnswered = true;
    query.hasDefaults = info != nullptr && info->default_sink_name != nullptr &&
                        info->default_source_name != nullptr;
}

template <typename DeviceInfo>
void onDeviceInfo(pa_context*, const DeviceInfo* info, int last, void* userData) {
    auto& query = *static_cast<ServerQuery*>(userData);
    if (last != 0) {
        --query.listsPending;
    } else if (info == nullptr || info->name == nullptr ||
               pa_proplist_gets(info->proplist, PA_PROP_DEVICE_DESCRIPTION) == nullptr) {
        query.everyDeviceDescribed = false;
    }
}

// Runs loop until done() or the context fails.
template <typename Done> bool iterateUntil(pa_mainloop* loop, pa_context* context, Done done) {
    while (!done()) {
        if (!PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) ||
            pa_mainloop_iterate(loop, 1, nullptr) < 0) {
            return false;
        }
    }
    return true;
}

// Asks the desktop sound server for a connection without starting one, and whether the audio
// library can list its devices. libpulse reports a refusal only through the context state, so
// this prints nothing.
SoundServer probeSoundServer() {
    pa_mainloop* loop = pa_mainloop_new();
    if (loop == nullptr) {
        return SoundServer::absent;
    }
    SoundServer server = SoundServer::absent;
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "Sonorbit probe");
    if (context != nullptr &&
        pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) >= 0) {
        const bool ready = iterateUntil(
            loop, context, [context] { return pa_context_get_state(context) == PA_CONTEXT_READY; });
        ServerQuery query;
        if (ready) {
            pa_operation* operations[] = {
                pa_context_get_server_info(context, onServerInfo, &query),
                pa_context_get_sink_info_list(context, onDeviceInfo<pa_sink_info>, &query),
                pa_context_get_source_info_list(context, onDeviceInfo<pa_source_info>, &query)};
            const bool started = std::all_of(std::begin(operations), std::end(operations),
                                             [](pa_operation* operation) { return operation; });
            const bool answered = started && iterateUntil(loop, context, [&query] {
                                      return query.serverAnswered && query.listsPending == 0;
                                  });
            for (pa_operation* operation : operations) {
                if (operation != nullptr) {
                    pa_operation_unref(operation);
                }
            }
            if (answered) {
                server = query.hasDefaults && query.everyDeviceDescribed ? SoundServer::usable
                                                                         : SoundServer::unlistable;
            }
        }
        pa_context_disconnect(context);
    }
    if (context != nullptr) {
        pa_context_unref(context);
    }
    pa_mainloop_free(loop);
    return server;
}

// Asks JACK itself: the audio library's JACK client (RtAudio 5) connects with
// JackNoStartServer, so asking starts no server even where libjack would start one for other
// clients, and reports no devices when none runs. The reconnection after an outage asks this
// about once a second.
bool jackServerRuns() {
    RtAudio jack(RtAudio::UNIX_JACK);
    return jack.getCurrentApi() == RtAudio::UNIX_JACK && jack.getDeviceCount() > 0;
}

using JackShutdownHandler = void (*)(void*);
// libjack's jack_on_shutdown, here with an untyped client: the kit needs no JACK headers.
using JackOnShutdown = void (*)(void*, JackShutdownHandler, void*);

// Taken by a hold, tried by the shutdown callback; the library's handler, when it runs, runs
// under it.
std::mutex jackShutdownLock;
// The audio library's handler: every stream it opens registers the same function.
std::atomic<JackShutdownHandler> libraryShutdownHandler{nullptr};
std::atomic<unsigned> jackShutdownsHandled{0};

// JACK's thread, on which this runs, is cancelled by any jack_client_close of its client, the
// library's own closing thread's among them, and libjack's threads may be cancelled at any
// instruction: inside the library's handler that ends the process ("terminate called without
// an active exception", cancelled in a frame that may not throw), and inside the lock it would
// leave the lock taken for good. So the handler runs with cancellation held off; the close
// that cancels simply waits until it has returned. It never waits on a hold: a holder closes
// the stream anyway, and its close may be the very one that cancels this thread.
void onJackShutdown(void* argument) {
    int cancelState = PTHREAD_CANCEL_ENABLE;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &cancelState);
    if (jackShutdownLock.try_lock()) {
        jackShutdownsHandled.fetch_add(1);
        libraryShutdownHandler.load()(argument);
        jackShutdownLock.unlock();
    }
    pthread_setcancelstate(cancelState, nullptr);
}

void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

// Where libpulse looks for a server when none is named: the user's own socket, then the
// system-wide one. Runtime folders from before XDG_RUNTIME_DIR are left out.
std::string defaultServerPlaces() {
    std::string places;
    if (const char* runtime = std::getenv("PULSE_RUNTIME_PATH")) {
        places = std::string("unix:") + runtime + "/native ";
    } else if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
        places = std::string("unix:") + runtime + "/pulse/native ";
    }
    return places + "unix:/var/run/pulse/native";
}

// With no server answering, libpulse starts one where the user's client configuration allows
// it (autospawn) for any client that does not forbid it. The probe forbids it; the ALSA route
// does not: ALSA's hook that sends the default device to PulseAudio "if it is running" and
// its pulse plugin both connect that way. A named server turns autospawn off for every
// client in the process, and naming the places libpulse looks anyway still finds a server
// started there later. This runs on the connection's thread while the main thread draws, and
// setenv is not safe against a getenv elsewhere in general; it is here because nothing else in
// the process changes its environment, and glibc's first change copies the array into a new
// one and leaves the old one in place, so a getenv meanwhile reads one or the other. It
// happens once: from then on the variable is set.
void keepPulseClientsFromStartingServer() {
    if (std::getenv("PULSE_SERVER") == nullptr) {
        setenv("PULSE_SERVER", defaultServerPlaces().c_str(), 0);
    }
}

} // namespace

ofAudioSystem ofChooseAudioSystem() {
    switch (probeSoundServer()) {
    case SoundServer::usable:
        return {RtAudio::LINUX_PULSE, 0};
    case SoundServer::unlistable:
        std::cerr << "The sound server's devices cannot be listed by the audio library (it has "
                     "no output device, or a device without a description); trying JACK and "
                     "ALSA instead.\n";
        break;
    case SoundServer::absent:
        keepPulseClientsFromStartingServer();
        break;
    }
    if (jackServerRuns()) {
        return {RtAudio::UNIX_JACK, 0};
    }
    // alsa-lib prints its configuration lookups (a dozen lines when there is no card); the
    // audio library's own message says what failed.
    snd_lib_error_set_handler(ignoreAlsaMessage);
    // The default device follows the user's ALSA configuration (often a sound server's plugin).
    return {RtAudio::LINUX_ALSA, RTAUDIO_ALSA_USE_DEFAULT};
}

bool ofAudioSystemAnswers(const ofAudioSystem& system) {
    switch (system.api) {
    case RtAudio::LINUX_PULSE:
        return probeSoundServer() == SoundServer::usable;
    case RtAudio::UNIX_JACK:
        return jackServerRuns();
    default:
        return true; // ALSA's device: only opening it tells
    }
}

// Linked into the program, this is the jack_on_shutdown the audio library's call reaches; it
// puts onJackShutdown in front of the library's handler. Any other handler goes straight on.
extern "C" void jack_on_shutdown(void* client, JackShutdownHandler handler, void* argument) {
    static const auto onShutdown =
        reinterpret_cast<JackOnShutdown>(dlsym(RTLD_NEXT, "jack_on_shutdown"));
    if (onShutdown == nullptr) {
        return; // not to be expected: libjack is what calls reach here from
    }
    JackShutdownHandler expected = nullptr;
    if (libraryShutdownHandler.compare_exchange_strong(expected, handler) || expected == handler) {
        onShutdown(client, onJackShutdown, argument);
    } else {
        onShutdown(client, handler, argument);
    }
}

ofJackShutdownHold::ofJackShutdownHold() { jackShutdownLock.lock(); }

ofJackShutdownHold::~ofJackShutdownHold() { jackShutdownLock.unlock(); }

unsigned ofJackShutdownsHandled() { return jackShutdownsHandled.load(); }
