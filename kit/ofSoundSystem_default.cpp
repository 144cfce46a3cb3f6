#include "ofSoundSystem.h"

// One audio layer, which the library finds by itself.
ofAudioSystem ofChooseAudioSystem() { return {RtAudio::UNSPECIFIED, 0}; }
