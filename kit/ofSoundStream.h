#pragma once
// The audio input stream. Opening and closing run on the main thread; the receiver's
// audioReceived runs on the audio library's real-time thread, once per block, from the
// moment the stream starts until ofSoundStreamClose returns.
//
// The audio system is chosen once per open: the desktop sound server (PulseAudio, or
// PipeWire's PulseAudio service) when one answers, else a running JACK server, else ALSA's
// default device. Failures to open are printed to standard error and the program runs on
// silent.
// Left out: output streams, device selection and reopening.

class ofBaseApp;

// Opens and starts a stream on the default input device. bufferSize is raised to a power of
// two; nBuffers is accepted for compatibility and not used.
void ofSoundStreamSetup(int nOutputChannels, int nInputChannels, ofBaseApp* receiver,
                        int sampleRate, int bufferSize, int nBuffers);

// Stops and closes the stream; no block is delivered after it returns. A device that no longer
// answers is given half a second, then left open so the program can still end.
void ofSoundStreamClose();
