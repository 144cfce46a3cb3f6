#pragma once
// The audio input stream. Setup and close run on the main thread; the stream itself is opened,
// watched and reopened on a connection thread of its own (ofSoundConnection), so no sound
// server can hold the window. The receiver's audioReceived runs on the audio library's
// real-time thread, once per block, from the moment a stream starts until ofSoundStreamClose
// begins.
//
// The audio system is chosen once, by the first open (asking may wait on a server too): the
// desktop sound server (PulseAudio, or PipeWire's PulseAudio service) when one answers, else a
// running JACK server, else ALSA's default device. Failures to open at the start are printed
// to standard error, the library's message followed by a line of Sonorbit's own on what it
// means (ofOpenFailure), shown as a desktop notice too (ofDesktopNotice), and the program runs
// on silent. When a running capture fails (the server
// went away), one line says so and the input is opened again on the same system about once a
// second until it works; one line says when capture is back. That holds for JACK too, whose
// audio library closes the stream by itself when the server goes and says nothing: the
// connection watches for it, and says so should that close never finish (libjack can be left
// stuck on its own lock). A running stream that delivers no block for about two seconds (a
// server stopped or hung) is said once, and so is the return of its blocks. The overflow line
// ("Stream over/underflow detected.") is only counted on the audio thread and written by the idle
// step, as far as standard output takes it without waiting. Left out: output streams and device
// selection.

class ofBaseApp;

// Starts opening a stream on the default input device and waits up to about two seconds for
// it; an open that takes longer goes on on the connection thread, with one line saying so.
// bufferSize is raised to a power of two; nBuffers is accepted for compatibility and not used.
void ofSoundStreamSetup(int nOutputChannels, int nInputChannels, ofBaseApp* receiver,
                        int sampleRate, int bufferSize, int nBuffers);

// Stops and closes the stream; no block is delivered once it has begun. A device that no
// longer answers, or an open still waiting for its server, is given half a second, then left
// behind so the program can still end.
void ofSoundStreamClose();
