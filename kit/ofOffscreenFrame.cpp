#include "ofOffscreenFrame.h"

#include "ofGraphics.h"
#include "ofLog.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace {

int clampTo(float value, int limit) {
    return static_cast<int>(std::clamp(value, 0.0f, static_cast<float>(limit)));
}

void copy(int x0, int y0, int x1, int y1) {
    glBlitFramebuffer(x0, y0, x1, y1, x0, y0, x1, y1, GL_COLOR_BUFFER_BIT, GL_NEAREST);
}

bool framebufferObjectsAvailable() {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    const GLubyte* extensions = glGetString(GL_EXTENSIONS);
    return (version != nullptr && std::atoi(version) >= 3) ||
           (extensions != nullptr &&
            gluCheckExtension(reinterpret_cast<const GLubyte*>("GL_ARB_framebuffer_object"),
                              extensions));
}

} // namespace

void ofOffscreenFrame::create(int width, int height) {
    if (!framebufferObjectsAvailable()) {
        ofLog(OF_LOG_WARNING, "no framebuffer objects; screenshots read the back buffer");
        return;
    }
    glGenFramebuffers(1, &framebuffer_);
    glGenRenderbuffers(1, &colour_);
    setSize(width, height);
}

void ofOffscreenFrame::setSize(int width, int height) {
    if (framebuffer_ == 0) {
        return;
    }
    width_ = std::max(width, 1);
    height_ = std::max(height, 1);
    glBindRenderbuffer(GL_RENDERBUFFER, colour_);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width_, height_);
    glBindFramebuffer(GL_FRAMEBUFFER, framebuffer_);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, colour_);
    if (glCheckFramebufferStatus(GL_FRAMEBUFFER) != GL_FRAMEBUFFER_COMPLETE) {
        fallBack("no offscreen framebuffer; screenshots read the back buffer");
    }
}

void ofOffscreenFrame::fallBack(const char* why) {
    ofLog(OF_LOG_WARNING, "%s", why);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    glDeleteRenderbuffers(1, &colour_);
    glDeleteFramebuffers(1, &framebuffer_);
    framebuffer_ = 0;
}

void ofOffscreenFrame::present(const ofDrawnArea& area, const ofColorF* background) const {
    if (framebuffer_ == 0) {
        return;
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    if (area.whole || background == nullptr) {
        copy(0, 0, width_, height_);
    } else {
        glClearColor(background->r, background->g, background->b, background->a);
        glClear(GL_COLOR_BUFFER_BIT);
        // Window rows from the top become OpenGL rows from the bottom.
        const int x0 = clampTo(std::floor(area.x0), width_);
        const int x1 = clampTo(std::ceil(area.x1), width_);
        const int top = clampTo(std::floor(area.y0), height_);
        const int bottom = clampTo(std::ceil(area.y1), height_);
        if (x0 < x1 && top < bottom) {
            copy(x0, height_ - bottom, x1, height_ - top);
        }
    }
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, framebuffer_);
}
