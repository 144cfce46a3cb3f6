#include "ofWindowSystem.h"

#include "ofLog.h"
#include "ofWindowIcon.h"

#include <GL/glx.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <vector>

namespace {

// What the window is to carry for the desktop, until it has it.
struct WindowDescription {
    const char* instanceName = nullptr;
    const char* className = nullptr;
    bool pending = false;
};

struct WindowSystemState {
    Display* checkConnection = nullptr; // the display check's, open until GLUT has its own
    WindowDescription description;
    ofDisplayLostHandler displayLost = nullptr;
};

WindowSystemState windowSystem;

using MapWindowFunction = int (*)(Display*, Window);

// The window system's own XMapWindow, which the one below stands in front of.
MapWindowFunction systemMapWindow() {
    static const auto function =
        reinterpret_cast<MapWindowFunction>(dlsym(RTLD_NEXT, "XMapWindow"));
    return function;
}

void setClass(Display* display, Window window, const WindowDescription& description) {
    // XSetClassHint only reads the two texts.
    XClassHint hint;
    hint.res_name = const_cast<char*>(description.instanceName);
    hint.res_class = const_cast<char*>(description.className);
    XSetClassHint(display, window, &hint);
}

// _NET_WM_PID means something only beside the machine it was read on.
void setProcess(Display* display, Window window) {
    char host[HOST_NAME_MAX + 1] = {};
    if (gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') {
        char* hostList[] = {host};
        XTextProperty machine;
        if (XStringListToTextProperty(hostList, 1, &machine) != 0) {
            XSetWMClientMachine(display, window, &machine);
            XFree(machine.value);
        }
    }
    // Format 32 properties travel as longs on the client side, whatever their size.
    const long pid = static_cast<long>(getpid());
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(&pid), 1);
}

// Each size as width, height, then its pixels as 0xAARRGGBB, one after the other.
void setIcon(Display* display, Window window) {
    std::vector<long> values;
    for (const int size : ofWindowIconSizes) {
        const ofIconImage icon = ofWindowIcon(size);
        values.push_back(icon.size);
        values.push_back(icon.size);
        values.insert(values.end(), icon.argb.begin(), icon.argb.end());
    }
    XChangeProperty(display, window, XInternAtom(display, "_NET_WM_ICON", False), XA_CARDINAL, 32,
                    PropModeReplace, reinterpret_cast<const unsigned char*>(values.data()),
                    static_cast<int>(values.size()));
}

void describe(Display* display, Window window) {
    WindowDescription& description = windowSystem.description;
    setClass(display, window, description);
    setProcess(display, window);
    setIcon(display, window);
    description.pending = false;
}

// Xlib calls it on the thread whose call found the connection broken, with its lock held; the
// handler never returns, so neither Xlib's message nor its exit comes.
int onConnectionBroken(Display* display) {
    const char* const name = DisplayString(display);
    windowSystem.displayLost(name != nullptr ? name : "");
    return 0;
}

} // namespace

// GLUT creates and maps its window within glutCreateWindow, so the kit's definition of the
// mapping call stands in front of the window system's: linked into the program, it is the one
// GLUT's call reaches. The window it maps first after ofDescribeWindowBeforeMapping gets its
// description on the same connection just before the request to map it, so a window manager
// finds everything at the MapRequest. Every other call goes straight on.
extern "C" int XMapWindow(Display* display, Window window) {
    if (windowSystem.description.pending) {
        describe(display, window);
    }
    const MapWindowFunction mapWindow = systemMapWindow();
    if (mapWindow == nullptr) {
        // Not to be expected where Xlib is loaded; the window must be mapped all the same, or
        // GLUT would wait for it for ever.
        ofLog(OF_LOG_WARNING, "Xlib's XMapWindow not found; mapping the window raised instead");
        return XMapRaised(display, window);
    }
    return mapWindow(display, window);
}

bool ofDisplayAnswers(std::string& display) {
    const char* const named = XDisplayName(nullptr); // DISPLAY, or "" when unset
    display = named != nullptr ? named : "";
    if (windowSystem.checkConnection == nullptr) {
        windowSystem.checkConnection = XOpenDisplay(nullptr);
    }
    return windowSystem.checkConnection != nullptr;
}

void ofEndDisplayCheck() {
    if (windowSystem.checkConnection != nullptr) {
        XCloseDisplay(windowSystem.checkConnection);
        windowSystem.checkConnection = nullptr;
    }
}

void ofDescribeWindowBeforeMapping(const char* instanceName, const char* className) {
    WindowDescription& description = windowSystem.description;
    description.instanceName = instanceName;
    description.className = className;
    description.pending = true;
}

void ofFinishWindowDescription() {
    if (!windowSystem.description.pending) {
        return;
    }
    // GLUT made its new window's context current on its own display connection.
    Display* const display = glXGetCurrentDisplay();
    const GLXDrawable window = glXGetCurrentDrawable();
    if (display == nullptr || window == None) {
        ofLog(OF_LOG_WARNING, "no current X window; its WM_CLASS stays unset");
        windowSystem.description.pending = false;
        return;
    }
    describe(display, window);
    XFlush(display);
}

int ofWindowEventDescriptor() {
    Display* const display = glXGetCurrentDisplay();
    return display != nullptr ? ConnectionNumber(display) : -1;
}

bool ofWindowEventsWaiting() {
    Display* const display = glXGetCurrentDisplay();
    return display != nullptr && XEventsQueued(display, QueuedAfterFlush) > 0;
}

void ofOnDisplayLoss(ofDisplayLostHandler lost) {
    windowSystem.displayLost = lost;
    XSetIOErrorHandler(onConnectionBroken);
}
