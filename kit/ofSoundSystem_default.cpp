#include "ofSoundSystem.h"

// One audio layer, which the library finds by itself.
ofAudioSystem ofChooseAudioSystem() { return {RtAudio::UNSPECIFIED, 0}; }

// Only opening the device tells.
bool ofAudioSystemAnswers(const ofAudioSystem& /*system*/) { return true; }

ofJackShutdownHold::ofJackShutdownHold() = default;
ofJackShutdownHold::~ofJackShutdownHold() = default;

unsigned ofJackShutdownsHandled() { return 0; }
