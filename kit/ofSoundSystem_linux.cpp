#include "ofSoundSystem.h"

#include <alsa/asoundlib.h>
#include <pulse/pulseaudio.h>

#include <algorithm>
#include <iostream>
#include <iterator>

namespace {

enum class SoundServer { absent, usable, unlistable };

// What the audio library's device listing will meet: it crashes on a server without a default
// output device, and on a device without a description.
struct ServerQuery {
    bool serverAnswered = false;
    bool hasDefaultSink = false;
    int listsPending = 2; // sinks and sources
    bool everyDeviceDescribed = true;
};

void onServerInfo(pa_context*, const pa_server_info* info, void* userData) {
    auto& query = *static_cast<ServerQuery*>(userData);
    query.serverAnswered = true;
    query.hasDefaultSink = info != nullptr && info->default_sink_name != nullptr;
}

template <typename DeviceInfo>
void onDeviceInfo(pa_context*, const DeviceInfo* info, int last, void* userData) {
    auto& query = *static_cast<ServerQuery*>(userData);
    if (last != 0) {
        --query.listsPending;
    } else if (info != nullptr && info->description == nullptr) {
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
                server = query.hasDefaultSink && query.everyDeviceDescribed
                             ? SoundServer::usable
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

// The JACK library connects without starting a server and reports no devices when none runs.
bool jackServerRuns() {
    RtAudio jack(RtAudio::UNIX_JACK);
    return jack.getCurrentApi() == RtAudio::UNIX_JACK && jack.getDeviceCount() > 0;
}

void ignoreAlsaMessage(const char*, int, const char*, int, const char*, ...) {}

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
