#pragma once
// Which audio system the input stream opens on, as each system decides it; one file per
// system implements this:
//   ofSoundSystem_linux.cpp: the desktop sound server (PulseAudio, or PipeWire's PulseAudio
//   service) when one answers and the audio library can list its devices, else a running
//   JACK server, else ALSA's default device. Starts no server; prints nothing but one line
//   when a server is passed over.
//   ofSoundSystem_default.cpp: the one audio layer the library finds (Core Audio on macOS).
//   Compiled by no build here: untested.
// The sound connection's thread only, since asking may wait on a hung server: it chooses,
// then asks again before each reopening.

#include <RtAudio.h>

struct ofAudioSystem {
    RtAudio::Api api;
    RtAudioStreamFlags flags; // what opening the stream on it needs
};

ofAudioSystem ofChooseAudioSystem();

// Whether the system chosen at start answers now, asked as quietly as the choice (no server
// started, nothing printed): reopening after a failure waits for this. For the desktop server
// it also means the audio library can list its devices again.
bool ofAudioSystemAnswers(const ofAudioSystem& system);
