#include "ofDesktopNotice.h"

#include <dbus/dbus.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sys/stat.h>
#include <thread>

namespace {

// How long each call on the bus may take. A bus answers its own calls at once; a
// notification service that has to be started for the call (D-Bus activation) within a
// second or two. Whatever takes longer is taken for a bus or service that hangs.
constexpr int helloTimeoutMs = 1000;
constexpr int serviceTimeoutMs = 2000;
// How long the exit waits for notices still on their way.
constexpr auto exitWait = std::chrono::milliseconds(250);

constexpr std::size_t queueLength = 4;
constexpr std::size_t causesKept = 8;
constexpr std::size_t causeCapacity = 128;
constexpr std::size_t summaryCapacity = 128;
constexpr std::size_t bodyCapacity = 512;

const char* const serviceName = "org.freedesktop.Notifications";
const char* const servicePath = "/org/freedesktop/Notifications";

struct Notice {
    std::array<char, summaryCapacity> summary{};
    std::array<char, bodyCapacity> body{};
};

// Copies text into a fixed buffer: valid UTF-8, cut short to fit.
template <std::size_t N> void copyText(std::array<char, N>& target, const std::string& text) {
    const std::string prepared = ofNoticeText(text, N);
    std::memcpy(target.data(), prepared.c_str(), prepared.size() + 1);
}

// Everything the notice thread and the posting threads share. Made once and never destroyed,
// so a thread left behind at exit, still inside a call on the bus, finds it whole.
struct NoticeState {
    std::mutex mutex;
    std::condition_variable wake; // a notice queued, the thread idle, or the exit come
    std::array<Notice, queueLength> queue;
    std::size_t first = 0; // the oldest queued notice
    std::size_t queued = 0;
    std::array<std::array<char, causeCapacity>, causesKept> causes{};
    std::size_t causesShown = 0;
    bool delivering = false; // the thread holds a notice taken off the queue
    bool stopping = false;
    bool started = false;
    std::thread thread;

    bool shownBefore(const std::array<char, causeCapacity>& cause) const {
        for (std::size_t i = 0; i < causesShown; ++i) {
            if (std::strcmp(causes[i].data(), cause.data()) == 0) {
                return true;
            }
        }
        return false;
    }
};

NoticeState& state() {
    static NoticeState* const shared = new NoticeState;
    return *shared;
}

// ---- The bus, on the notice thread only.

// The session bus's address as D-Bus clients find it: the environment's, else the socket a
// systemd user session keeps in the runtime folder. Never one started for the occasion (as
// D-Bus's "autolaunch" would): without a bus nothing is shown.
std::string sessionBusAddress() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
        return address;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] == '\0') {
        return {};
    }
    const std::string socketPath = std::string(runtime) + "/bus";
    struct stat info {};
    if (stat(socketPath.c_str(), &info) != 0 || !S_ISSOCK(info.st_mode)) {
        return {};
    }
    char* escaped = dbus_address_escape_value(socketPath.c_str());
    if (escaped == nullptr) {
        return {};
    }
    std::string address = std::string("unix:path=") + escaped;
    dbus_free(escaped);
    return address;
}

// One call and its reply, within timeoutMs; null when it failed or took longer.
DBusMessage* call(DBusConnection* connection, DBusMessage* message, int timeoutMs) {
    if (message == nullptr) {
        return nullptr;
    }
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply =
        dbus_connection_send_with_reply_and_block(connection, message, timeoutMs, &error);
    dbus_message_unref(message);
    dbus_error_free(&error);
    return reply;
}

class SessionBus {
public:
    SessionBus() = default;
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
    ~SessionBus() { disconnect(); }

    // Shows the notice; false when it could not (no bus, no service, a call that timed out).
    bool show(const Notice& notice) {
        if (connection_ == nullptr && !connect()) {
            return false;
        }
        if (!askCapabilities()) {
            return false;
        }
        return notify(notice);
    }

private:
    // Opens a connection of its own (D-Bus's shared one would end the program when the bus
    // goes away) and registers it with the bus; the registration's reply also bounds the
    // connection's authentication, which a bus that hangs would never finish.
    bool connect() {
        const std::string address = sessionBusAddress();
        if (address.empty()) {
            return false;
        }
        DBusError error;
        dbus_error_init(&error);
        connection_ = dbus_connection_open_private(address.c_str(), &error);
        dbus_error_free(&error);
        if (connection_ == nullptr) {
            return false;
        }
        dbus_connection_set_exit_on_disconnect(connection_, FALSE);
        DBusMessage* reply = call(connection_,
                                  dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS,
                                                               DBUS_INTERFACE_DBUS, "Hello"),
                                  helloTimeoutMs);
        if (reply == nullptr) {
            disconnect();
            return false;
        }
        dbus_message_unref(reply);
        return true;
    }

    void disconnect() {
        if (connection_ != nullptr) {
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
            connection_ = nullptr;
        }
        capabilitiesKnown_ = false;
    }

    // Whether a service answers, and whether it reads markup in the body (then a "<" in a
    // folder's name must be escaped). A service that does not answer is asked again with the
    // next notice: it may have been started since.
    bool askCapabilities() {
        if (capabilitiesKnown_) {
            return true;
        }
        DBusMessage* reply = call(
            connection_,
            dbus_message_new_method_call(serviceName, servicePath, serviceName, "GetCapabilities"),
            serviceTimeoutMs);
        if (reply == nullptr) {
            dropIfDisconnected();
            return false;
        }
        readsMarkup_ = false;
        DBusMessageIter reading;
        DBusMessageIter names;
        if (dbus_message_iter_init(reply, &reading) &&
            dbus_message_iter_get_arg_type(&reading) == DBUS_TYPE_ARRAY &&
            dbus_message_iter_get_element_type(&reading) == DBUS_TYPE_STRING) {
            dbus_message_iter_recurse(&reading, &names);
            for (; dbus_message_iter_get_arg_type(&names) == DBUS_TYPE_STRING;
                 dbus_message_iter_next(&names)) {
                const char* name = nullptr;
                dbus_message_iter_get_basic(&names, &name);
                readsMarkup_ = readsMarkup_ || std::strcmp(name, "body-markup") == 0;
            }
        }
        dbus_message_unref(reply);
        capabilitiesKnown_ = true;
        return true;
    }

    bool notify(const Notice& notice) {
        DBusMessage* message =
            dbus_message_new_method_call(serviceName, servicePath, serviceName, "Notify");
        const std::string body =
            readsMarkup_ ? ofEscapeNoticeMarkup(notice.body.data()) : notice.body.data();
        if (message == nullptr || !appendNotify(message, notice.summary.data(), body.c_str())) {
            if (message != nullptr) {
                dbus_message_unref(message);
            }
            return false;
        }
        DBusMessage* reply = call(connection_, message, serviceTimeoutMs);
        if (reply == nullptr) {
            dropIfDisconnected();
            return false;
        }
        dbus_message_unref(reply);
        return true;
    }

    // Notify(app_name, replaces_id, app_icon, summary, body, actions, hints, expire_timeout):
    // a new notice under the menu entry's name and icon, shown as long as the service likes.
    static bool appendNotify(DBusMessage* message, const char* summary, const char* body) {
        const char* appName = "Sonorbit";
        const char* icon = "sonorbit";
        const dbus_uint32_t replacesNone = 0;
        const dbus_int32_t serviceDecides = -1;
        DBusMessageIter args;
        dbus_message_iter_init_append(message, &args);
        if (!dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &appName) ||
            !dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &replacesNone) ||
            !dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &icon) ||
            !dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &summary) ||
            !dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &body)) {
            return false;
        }
        DBusMessageIter actions;
        if (!dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "s", &actions) ||
            !dbus_message_iter_close_container(&args, &actions)) {
            return false;
        }
        DBusMessageIter hints;
        if (!dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &hints) ||
            !appendHint(&hints, "desktop-entry", DBUS_TYPE_STRING, "s", &icon) ||
            !dbus_message_iter_close_container(&args, &hints)) {
            return false;
        }
        return dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &serviceDecides);
    }

    static bool appendHint(DBusMessageIter* hints, const char* key, int type, const char* signature,
                           const void* value) {
        DBusMessageIter entry;
        DBusMessageIter variant;
        return dbus_message_iter_open_container(hints, DBUS_TYPE_DICT_ENTRY, nullptr, &entry) &&
               dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key) &&
               dbus_message_iter_open_container(&entry, DBUS_TYPE_VARIANT, signature, &variant) &&
               dbus_message_iter_append_basic(&variant, type, value) &&
               dbus_message_iter_close_container(&entry, &variant) &&
               dbus_message_iter_close_container(hints, &entry);
    }

    // A bus that went away, or hung past a call's timeout, is connected anew for the next
    // notice; one that merely has no service stays connected.
    void dropIfDisconnected() {
        if (!dbus_connection_get_is_connected(connection_)) {
            disconnect();
        }
        capabilitiesKnown_ = false;
    }

    DBusConnection* connection_ = nullptr;
    bool capabilitiesKnown_ = false;
    bool readsMarkup_ = false;
};

// ---- The notice thread.

void deliverNotices(NoticeState& shared) {
    SessionBus bus;
    Notice notice;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(shared.mutex);
            shared.delivering = false;
            shared.wake.notify_all();
            shared.wake.wait(lock, [&shared] { return shared.stopping || shared.queued > 0; });
            if (shared.queued == 0) {
                return; // stopping, with nothing left
            }
            notice = shared.queue[shared.first];
            shared.first = (shared.first + 1) % queueLength;
            --shared.queued;
            shared.delivering = true;
        }
        bus.show(notice); // a notice that cannot be shown is dropped, silently
    }
}

// At exit: notices already queued get a moment to go out; a thread still inside a call on
// the bus after it is left behind, and the process ends without it.
void finishNotices() {
    NoticeState& shared = state();
    std::unique_lock<std::mutex> lock(shared.mutex);
    const bool idle = shared.wake.wait_for(
        lock, exitWait, [&shared] { return shared.queued == 0 && !shared.delivering; });
    shared.stopping = true;
    shared.wake.notify_all();
    lock.unlock();
    if (idle) {
        shared.thread.join();
    } else {
        shared.thread.detach();
    }
}

bool startThread(NoticeState& shared) {
    try {
        shared.thread = std::thread([&shared] { deliverNotices(shared); });
    } catch (...) {
        return false; // no thread: no notices, as without a bus
    }
    std::atexit(finishNotices);
    return true;
}

} // namespace

std::string ofNoticeText(const std::string& text, std::size_t capacity) {
    std::string out;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.c_str());
    for (std::size_t i = 0; bytes[i] != 0;) {
        const unsigned char lead = bytes[i];
        std::size_t length = 0;
        std::uint32_t lowest = 0;
        if (lead < 0x80) {
            length = 1;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2;
            lowest = 0x80;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3;
            lowest = 0x800;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
            lowest = 0x10000;
        }
        std::uint32_t point = length == 1 ? lead : lead & (0x7F >> length);
        bool valid = length > 0;
        for (std::size_t k = 1; valid && k < length; ++k) {
            valid = (bytes[i + k] & 0xC0) == 0x80; // a zero ends the text and fails here too
            point = (point << 6) | (bytes[i + k] & 0x3F);
        }
        valid =
            valid && point >= lowest && point <= 0x10FFFF && !(point >= 0xD800 && point <= 0xDFFF);
        const bool control = length == 1 && (lead < 0x20 || lead == 0x7F) && lead != '\n';
        if (!valid || control) {
            length = 1;
        }
        if (out.size() + length + 1 > capacity) {
            break;
        }
        if (!valid || control) {
            out += '?';
        } else {
            out.append(text, i, length);
        }
        i += length;
    }
    return out;
}

std::string ofEscapeNoticeMarkup(const std::string& text) {
    std::string out;
    for (const char c : text) {
        switch (c) {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        default:
            out += c;
        }
    }
    return out;
}

void ofShowDesktopNotice(const std::string& cause, const std::string& summary,
                         const std::string& body) {
    NoticeState& shared = state();
    std::array<char, causeCapacity> key{};
    copyText(key, cause);
    Notice notice;
    copyText(notice.summary, summary);
    copyText(notice.body, body);
    const std::lock_guard<std::mutex> lock(shared.mutex);
    if (shared.stopping || shared.shownBefore(key) || shared.causesShown == causesKept ||
        shared.queued == queueLength) {
        return;
    }
    if (!shared.started) {
        shared.started = true;
        if (!startThread(shared)) {
            shared.stopping = true;
            return;
        }
    }
    shared.causes[shared.causesShown++] = key;
    shared.queue[(shared.first + shared.queued) % queueLength] = notice;
    ++shared.queued;
    shared.wake.notify_all();
}
