#pragma once
// Desktop notifications for failures that a user who started Sonorbit from the menu would
// not see on the console (a screenshot that could not be saved, a start with no usable audio
// input): shown through the desktop's notification service (org.freedesktop.Notifications on
// the session bus) as well as the console line, never instead of it.
//
// Thread: any but the audio thread. A notice is copied into a small fixed queue and the call
// returns at once; a thread of the kit, started at the first notice, talks to the bus, each
// call with a timeout of a second or two (a connect to a bus that has stopped taking
// connections waits as long as the bus does), so no frame, key and audio block ever waits
// for the bus. At exit, notices still queued get a quarter of a second, then the thread is
// left behind. With no session bus, or no notification service on it, a notice is dropped and
// nothing is printed about it. Each cause is shown once per run: later notices of a cause
// already shown (the same save failure on every press) are dropped, as are notices while
// the queue is full.
// Left out: actions, replacing or closing a notice, and any system without a session bus
// (the _none variant shows nothing).

#include <cstddef>
#include <string>

// Shows a notice with that summary and body, unless one of the same cause was shown before.
// The texts are cut short to fit (at most a few hundred bytes), and bytes that are not UTF-8
// (a folder name in another encoding) shown as "?".
void ofShowDesktopNotice(const std::string& cause, const std::string& summary,
                         const std::string& body);

// The first bytes of text, up to capacity - 1 of them, as valid UTF-8 without control
// characters but for newlines: a byte that does not begin a valid sequence becomes "?", and a
// sequence that would not fit whole is left out.
std::string ofNoticeText(const std::string& text, std::size_t capacity);

// The text with "&", "<" and ">" escaped, for a service that reads markup in a notice's body.
std::string ofEscapeNoticeMarkup(const std::string& text);
