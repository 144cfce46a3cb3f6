#include "commandLine.h"
#include "testApp.h"

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    // Help and version are answered before any window or sound is opened.
    const CommandLineRequest request = commandLineRequest(argc, argv);
    if (request != CommandLineRequest::run) {
        return answerRequest(request, stdout) ? EXIT_SUCCESS : EXIT_FAILURE;
    }
    ofAppGlutWindow window;
    ofSetupOpenGL(&window, 1024, 768, 0);
    ofRunApp(new testApp());
}
