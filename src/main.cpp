#include "commandLine.h"
#include "testApp.h"

#include <cstdio>
#include <cstdlib>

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
