#include "commandLine.h"
#include "testApp.h"

#include <cstdio>
#include <cstdlib>

namespace {

// Started with standard output or error closed (`>&- 2>&-`), the first descriptors opened
// would take their places, and console lines would go into the X connection. Closed ones
// become /dev/null before anything can open a descriptor: on Linux before every library's
// initialisation, elsewhere before the program's own.
void openMissingStandardStreams() { ofOpenMissingStandardStreams(); }

#ifdef __linux__
[[maybe_unused]] __attribute__((section(".preinit_array"), used)) void (*const openStreamsFirst)() =
    openMissingStandardStreams;
#else
__attribute__((constructor(101))) void openStreamsFirst() { openMissingStandardStreams(); }
#endif

} // namespace

int main(int argc, char* argv[]) {
    // Help, version and mistakes are answered before any window or sound is opened.
    const CommandLine commandLine = readCommandLine(argc, argv);
    if (commandLine.request != CommandLineRequest::run) {
        return answerCommandLine(commandLine, stdout);
    }
    ofAppGlutWindow window;
    ofSetupOpenGL(&window, 1024, 768, 0);
    ofRunApp(new testApp());
}
