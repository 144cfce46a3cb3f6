/* A minimal window manager for the tests: it takes the root window's substructure redirect,
 * and for every window asking to be mapped it prints, at that moment, what a window manager
 * reads then (its class, process id, machine, icon sizes and name), and maps it unchanged.
 *
 *   map_recorder        prints "ready" once it manages the display named by DISPLAY, then
 *                       one line per MapRequest:
 *                       map WINDOW class=INSTANCE/CLASS pid=PID machine=HOST icons=WxH,...
 *                       name=NAME
 *                       where an unset property reads "-", and "gone WINDOW" once a
 *                       top-level window is destroyed. Ends on SIGTERM or when the X server
 *                       goes away.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int anotherManager;

static int noteError(Display* display, XErrorEvent* error) {
    (void)display;
    if (error->error_code == BadAccess) {
        anotherManager = 1;
    }
    return 0; /* a window gone before we looked at it is no reason to stop */
}

static void printClass(Display* display, Window window) {
    XClassHint hint = {NULL, NULL};
    if (XGetClassHint(display, window, &hint)) {
        printf(" class=%s/%s", hint.res_name ? hint.res_name : "",
               hint.res_class ? hint.res_class : "");
        XFree(hint.res_name);
        XFree(hint.res_class);
    } else {
        printf(" class=-");
    }
}

/* The 32-bit CARDINAL property `name` of window, at most `most` values of it, or NULL; free
 * it with XFree. */
static unsigned long* cardinals(Display* display, Window window, const char* name, long most,
                                unsigned long* count) {
    Atom type;
    int format;
    unsigned long after;
    unsigned char* data = NULL;
    if (XGetWindowProperty(display, window, XInternAtom(display, name, False), 0, most, False,
                           XA_CARDINAL, &type, &format, count, &after, &data) != Success) {
        return NULL;
    }
    if (type != XA_CARDINAL || format != 32) {
        if (data) {
            XFree(data);
        }
        return NULL;
    }
    return (unsigned long*)data; /* format 32 arrives as longs */
}

static void printPid(Display* display, Window window) {
    unsigned long count = 0;
    unsigned long* pid = cardinals(display, window, "_NET_WM_PID", 1, &count);
    if (pid && count == 1) {
        printf(" pid=%lu", pid[0]);
    } else {
        printf(" pid=-");
    }
    if (pid) {
        XFree(pid);
    }
}

static void printMachine(Display* display, Window window) {
    XTextProperty machine;
    if (XGetWMClientMachine(display, window, &machine) && machine.value && machine.nitems > 0) {
        printf(" machine=%.*s", (int)machine.nitems, (const char*)machine.value);
        XFree(machine.value);
    } else {
        printf(" machine=-");
    }
}

/* The sizes the icon property holds: width, height, then width * height pixels, repeated. */
static void printIcons(Display* display, Window window) {
    unsigned long count = 0;
    unsigned long* values = cardinals(display, window, "_NET_WM_ICON", 1L << 20, &count);
    int printed = 0;
    unsigned long at = 0;
    while (values && at + 2 <= count) {
        const unsigned long width = values[at], height = values[at + 1];
        if (width == 0 || height == 0 || at + 2 + width * height > count) {
            break;
        }
        printf("%s%lux%lu", printed ? "," : " icons=", width, height);
        printed = 1;
        at += 2 + width * height;
    }
    if (!printed) {
        printf(" icons=-");
    }
    if (values) {
        XFree(values);
    }
}

static void printName(Display* display, Window window) {
    char* name = NULL;
    if (XFetchName(display, window, &name) && name) {
        printf(" name=%s", name);
        XFree(name);
    } else {
        printf(" name=-");
    }
}

static void configureAsAsked(Display* display, const XConfigureRequestEvent* request) {
    XWindowChanges changes;
    changes.x = request->x;
    changes.y = request->y;
    changes.width = request->width;
    changes.height = request->height;
    changes.border_width = request->border_width;
    changes.sibling = request->above;
    changes.stack_mode = request->detail;
    XConfigureWindow(display, request->window, (unsigned)request->value_mask, &changes);
}

int main(void) {
    Display* display = XOpenDisplay(NULL);
    if (!display) {
        fprintf(stderr, "map_recorder: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(noteError);
    XSelectInput(display, DefaultRootWindow(display),
                 SubstructureRedirectMask | SubstructureNotifyMask);
    XSync(display, False);
    if (anotherManager) {
        fprintf(stderr, "map_recorder: another window manager runs\n");
        return 2;
    }
    printf("ready\n");
    fflush(stdout);
    for (;;) {
        XEvent event;
        XNextEvent(display, &event);
        if (event.type == MapRequest) {
            const Window window = event.xmaprequest.window;
            printf("map 0x%lx", window);
            printClass(display, window);
            printPid(display, window);
            printMachine(display, window);
            printIcons(display, window);
            printName(display, window);
            printf("\n");
            fflush(stdout);
            XMapWindow(display, window);
        } else if (event.type == DestroyNotify) {
            printf("gone 0x%lx\n", event.xdestroywindow.window);
            fflush(stdout);
        } else if (event.type == ConfigureRequest) {
            configureAsAsked(display, &event.xconfigurerequest);
        }
    }
}
