#pragma once
// Which audio system the input stream opens on, as each system decides it; one file per
// system implements this:
//   ofSoundSystem_linux.cpp: the desktop sound server (PulseAudio, or PipeWire's PulseAudio
//   service) when one answers and the audio library can list its devices, else a running
//   JACK server, else ALSA's default device. Starts no server; prints nothing but one line
//   when a server is passed over. When none answers it sets PULSE_SERVER (if unset) to the
//   places libpulse looks by default, so that no PulseAudio client in the process, ALSA's
//   pulse plugin included, starts one.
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

// The audio library's JACK stream closes itself from JACK's shutdown callback (on a thread it
// starts there) and tells its caller nothing; a close of the caller's at the same time would
// close the same JACK client twice. So the kit stands in front of libjack's jack_on_shutdown:
// while an ofJackShutdownHold lives (the caller is stopping and closing the stream itself),
// the library's shutdown handler is skipped; otherwise it runs, counted, and a hold waits for
// it to return (it only starts that thread and prints one line). No-op where JACK is not used.
class ofJackShutdownHold {
public:
    ofJackShutdownHold();
    ~ofJackShutdownHold();
    ofJackShutdownHold(const ofJackShutdownHold&) = delete;
    ofJackShutdownHold& operator=(const ofJackShutdownHold&) = delete;
};

// How many times the library's JACK shutdown handler has run: once it ran for a running
// stream, the library closes that stream itself, and the stream reads as closed when done.
unsigned ofJackShutdownsHandled();
