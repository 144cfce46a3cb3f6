#pragma once
// Keeps the audio input connected from a thread of its own, so the main thread never waits on
// a sound server: that thread opens the stream; after a failure of the running capture it
// says so once, closes what is left and opens again about once a second until it works, then
// says so. A running stream that delivers nothing for a while (a server stopped or hung) is
// said once, and so is the sound's return; so is a library stuck in closing a stream by itself. A
// first open refused within the caller's wait is not retried: the library's message has said why,
// and the same system would give the same answer. One that outlasted the wait (a server that has
// not connected the input yet) is tried again until it works. The stream work itself (the audio
// library) is the owner's, behind ofSoundConnection::Stream; its calls all run on the connection's
// thread, one at a time.
//
// Main thread: start(), waitForFirstOpen(), noticeFailure() (every idle step), stop().
// Lines go to standard error with one write each, from the thread where the event happens,
// so they never mix with each other or with the audio library's messages.
// An exception out of the stream's calls (memory, a thread that could not start) ends the
// connection's work with one line; the program runs on without input.

#include "ofFailureMailbox.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

class ofSoundConnection {
public:
    class Stream {
    public:
        virtual ~Stream() = default;
        // Opens and starts the input; may block for as long as the sound server lets it.
        // The first open prints why it failed; later ones stay quiet.
        virtual bool open(bool first) = 0;
        // Closes whatever the last open left (a running stream, a failed one, or one that
        // never opened); may block for ever when the device no longer answers.
        virtual void close() = 0;
        // Asked about every watch interval while a stream runs: posts to the mailbox a
        // failure that no callback reports (a library that closed the stream by itself).
        virtual void watch() {}
        // Blocks the running stream has delivered so far, asked with the watch; none where
        // the stream does not count them, which leaves it unwatched for stalls.
        virtual std::optional<std::uint64_t> blocksDelivered() { return std::nullopt; }
        // Whether the library began closing the running stream by itself and has not finished
        // in the time such a close takes at most, asked with the watch: the library is then
        // stuck in its own close, and nothing else of it may be used (opens fail at once)
        // until that close comes through, if ever.
        virtual bool stuckClosing() { return false; }
        // Whether the library is closing the running stream by itself at all: no stall then.
        virtual bool closingItself() { return false; }
    };

    // failure is what the stream's audio side posts to; the connection owns its reports.
    // retryInterval is the pause before each try to reopen; say prints one line (default:
    // ofWriteToStderr with a newline); watchInterval is how often a running stream is
    // watched; stallAfter is how long a running stream may deliver no block before that is
    // said (and said again when blocks come back); callBound is how long a reconnection's
    // open or close may stay inside the library before the idle step says so.
    ofSoundConnection(std::unique_ptr<Stream> stream, ofFailureMailbox& failure,
                      std::chrono::milliseconds retryInterval = std::chrono::seconds(1),
                      std::function<void(const std::string&)> say = {},
                      std::chrono::milliseconds watchInterval = std::chrono::milliseconds(100),
                      std::chrono::milliseconds stallAfter = std::chrono::seconds(2),
                      std::chrono::milliseconds callBound = std::chrono::seconds(8));
    ~ofSoundConnection();
    ofSoundConnection(const ofSoundConnection&) = delete;
    ofSoundConnection& operator=(const ofSoundConnection&) = delete;

    void start();

    // Waits up to `timeout` for the first open to finish; when it has not, says that the sound
    // server has not connected the input yet (and later, once it has, that capture started).
    // Returns whether it finished. `givesUp`, asked every few milliseconds (any thread-safe
    // test, such as whether a stop signal came), ends the wait early and quietly.
    bool waitForFirstOpen(std::chrono::milliseconds timeout,
                          const std::function<bool()>& givesUp = {});

    // Cheap unless a failure was posted: wakes the connection thread, once per outage. Says,
    // once per outage, when a reconnection's call has been inside the library too long.
    void noticeFailure();

    // Ends the connection thread, which closes the stream. Waits up to `timeout`; a thread
    // still inside the library then is left behind with everything it uses (it opens nothing
    // more, and closes what a late open gives it). Returns whether it ended.
    bool stop(std::chrono::milliseconds timeout);

private:
    void sayIfACallTakesLong();

    struct Shared;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};
