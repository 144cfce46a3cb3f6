#pragma once
// What only the kit calls: the runner's hooks into the other services, and the helpers their
// tests reach. Not part of ofMain.h; an application never includes it.
// Main thread only, like the services themselves.

#include <cstdarg>
#include <cstdint>
#include <ctime>
#include <string>

class ofBaseApp;
struct ofColorF; // ofGraphics.h

// ---- Clock (ofUtils.cpp): where ofGetLocalTime's readings come from, the real-time clock
// unless a test hands in a clock of its own (nullptr gives the real one back).
using ofClockSource = timespec (*)();
void ofSetClockSource(ofClockSource source);

// ---- Window size (ofWindowSize.cpp): set by the runner from GLUT's reports.
void ofSetWindowSize(int width, int height);

// ---- Frame cycle and input dispatch (ofAppRunner.cpp), as the event loop runs them; tests
// and benchmarks drive frames with them without entering the loop.
void ofAttachApp(ofBaseApp* app);
void ofIdleStep();
void ofDisplayStep();
void ofReshapeStep(int width, int height);
void ofKeyDownStep(int key);
void ofKeyUpStep(int key);
void ofMouseButtonStep(int button, int state, int x, int y);
void ofMouseMotionStep(int x, int y, bool buttonHeld);

// Where frames are drawn (the runner's offscreen frame, ofOffscreenFrame.h). The runner hands
// the graphics service these hooks when it makes its frame, rather than being called by name,
// so that graphics and capture depend on nothing above them: firstCircleComing runs before
// the first circle goes into an empty batch (the runner needs none; a test may hold a frame
// there), drawingComing before anything is drawn with OpenGL, and bindFrameOnScreen binds for
// reading the frame on screen at the window's size and says whether its rows run from the top
// (else from the bottom, as OpenGL counts them). Until then there is no frame to prepare, and
// a capture reads the bound framebuffer.
struct ofFrameHooks {
    void (*firstCircleComing)() = nullptr;
    void (*drawingComing)() = nullptr;
    bool (*bindFrameOnScreen)() = nullptr;
};
void ofSetFrameHooks(ofFrameHooks hooks);
// For a capture: bindFrameOnScreen's answer, or false without a frame.
bool ofBindFrameForReading();
// Whether the last frame was of the kit's collected circles alone, drawn under its own state,
// so that the next one may repeat it; and whether the last display step repeated the frame
// before it from its kept pixels (tests check which way a frame took).
bool ofLastFrameOfCirclesAlone();
bool ofLastFrameRepeated();

// Whether the display step clears a frame: always with automatic clearing, else only the
// first three frames (0, 1 and 2), so a window's first pictures never show stale buffers.
bool ofFrameIsCleared(bool clearEveryFrame, std::uint64_t framesDisplayed);

// Frames displayed so far, as the runner counts them (64 bits, never wrapping); tests set it.
std::uint64_t ofFramesDisplayed();
void ofSetFramesDisplayed(std::uint64_t frames);
// Whether no frame has been displayed yet: the first display gives the window its size, and
// the mouse is not reported before it.
bool ofIsFirstFrame(std::uint64_t framesDisplayed);
// The count as ofGetFrameNum gives it: an int, staying at INT_MAX once the count passes it.
int ofFrameNumFrom(std::uint64_t framesDisplayed);

// The exit sequence, registered with atexit: closes the sound stream, shuts down the image
// library, calls the app's exit hook and deletes the app.
void ofExitCallback();

// Ends the run for a stop signal caught (ofStopSignals.h): the exit sequence, then the
// process dies of that signal. The idle step calls it, on the main thread.
[[noreturn]] void ofEndRunForSignal(int signalNumber);

// ---- Graphics (ofGraphics.cpp)

// Drawing state every window starts with: vertex arrays, alpha blending, white, grey background.
void ofSetupGraphicDefaults();
ofColorF ofGetBackground();
ofColorF ofColorFromComponents(int r, int g, int b, int a);

// Draws the collected circles, leaving the drawn area as it is (ofFlushDrawing marks it whole).
void ofFlushCollectedCircles();

// A frame that repeats the last one: ofKeepCollectedCircles keeps what the batch holds now (the
// inputs of every ofCircle since the last flush, in order, with their colours);
// ofCollectedCirclesAreKept says whether the batch now holds exactly those, bit for bit; and
// ofDiscardCollectedCircles empties the batch without drawing, for a frame shown from the
// kept pixels of the last one.
void ofKeepCollectedCircles();
bool ofCollectedCirclesAreKept();
void ofDiscardCollectedCircles();

// The part of the window drawn since ofResetDrawnArea(), in whole window pixels from the
// top-left corner, [x0, x1) x [y0, y1), with a margin; `whole` when it cannot be told (drawing
// of one's own, coordinates that are not finite).
struct ofDrawnArea {
    float x0, y0, x1, y1;
    bool whole;
};
void ofResetDrawnArea();
ofDrawnArea ofGetDrawnArea();

// ---- Image (ofImage.cpp)

// Shuts the image library down if a capture initialised it (part of the exit sequence).
void ofImageShutdownLibrary();

// Reverses the order of rows in place, so a bottom-up picture becomes top-down.
void ofFlipRows(unsigned char* pixels, int rowBytes, int rows);

// ---- Sound stream (ofSoundStream.cpp)

// Every idle step: writes the overflow lines the audio side counted, as far as standard
// output takes them without waiting, and passes a failure of the running capture (the sound
// server went away, say) to the sound connection, which says why once and opens the input
// again until it works. The picture keeps the last block received meanwhile. Costs two
// atomic loads otherwise.
void ofSoundStreamReportFailure();

// What the stream callback answers the audio library for a block of no input with this
// status, with or without a capture failure posted (2 stops the stream at once, 0 goes on).
// Leaves the failure mailbox empty; only while no stream is open.
int ofSoundStreamCallbackAnswer(unsigned int status, bool failurePosted);

// The smallest power of two not below frames (at least 1).
int ofNextPowerOfTwo(int frames);

// Where an error of the audio library goes, by who raised it and when: one from the library's
// own threads (the audio side), or any while capturing, is a failure of the stream, kept for
// the connection to report once, also while the stream is still starting; one of the
// connection's own calls is printed as the library would, except while a reopening tries its
// start, where a retry that fails says nothing.
enum class ofAudioErrorRoute { failure, printed, ignored };
ofAudioErrorRoute ofRouteAudioError(bool fromConnection, bool capturing, bool reopening);

// The close for a run that ends from another thread while the main thread is blocked: as
// ofSoundStreamClose, but the connection object is kept for the main thread.
void ofSoundStreamCloseForStuckRun();

// Whether ofSoundStreamClose gave up on the connection's thread, which may still be inside the
// audio library and use what it holds.
bool ofSoundThreadLeftBehind();

// ---- Utilities (ofUtils.cpp)

// A colour component of 0..1 (clamped) as the nearest of 0..255, as OpenGL stores it in an
// 8-bit buffer.
std::uint8_t ofByteFromUnit(float value);

// The folder text of an executable's path: "/" and every piece but the last, each followed
// by "/" (empty pieces dropped), so "/opt//demo/Sonorbit" gives "/opt/demo/".
std::string ofFolderOfExecutable(const std::string& executablePath);

// Makes large buffers (a screenshot's take several megabytes) come straight from the system
// and go back to it when freed. glibc otherwise raises its threshold for that after the first
// such buffer is freed, later ones stay in the heap, and a long run never gives them back.
void ofKeepLargeBuffersOffTheHeap();

// ---- Log (ofLog.cpp)

// The line ofLog would print for level, or an empty text when it is below the threshold.
std::string ofLogLine(int level, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));
