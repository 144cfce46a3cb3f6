#include "ofOffscreenFrame.h"

#include "ofLog.h"
#include "ofWindowSize.h"

#define GL_GLEXT_PROTOTYPES
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/glu.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

// What changes the pixels a filled triangle from a colour array leaves in the colour buffer,
// beyond the blending the kit itself sets. The kit turns none of them on; a frame is kept as
// its circles only when they are all off, and its circles are drawn again with them off.
// Texturing counts for the active texture unit, the one an application's own would use.
constexpr std::array<GLenum, 21> capabilitiesLeftOff = {
    GL_DEPTH_TEST,  GL_STENCIL_TEST,   GL_ALPHA_TEST,      GL_SCISSOR_TEST, GL_COLOR_LOGIC_OP,
    GL_CULL_FACE,   GL_POLYGON_SMOOTH, GL_POLYGON_STIPPLE, GL_LIGHTING,     GL_FOG,
    GL_COLOR_SUM,   GL_TEXTURE_1D,     GL_TEXTURE_2D,      GL_TEXTURE_3D,   GL_TEXTURE_CUBE_MAP,
    GL_CLIP_PLANE0, GL_CLIP_PLANE1,    GL_CLIP_PLANE2,     GL_CLIP_PLANE3,  GL_CLIP_PLANE4,
    GL_CLIP_PLANE5};

// The blending ofSetupGraphicDefaults sets: with it an opaque colour replaces what is under it.
bool kitBlending() {
    GLint values[6] = {};
    const GLenum names[6] = {GL_BLEND_SRC_RGB,   GL_BLEND_DST_RGB,      GL_BLEND_SRC_ALPHA,
                             GL_BLEND_DST_ALPHA, GL_BLEND_EQUATION_RGB, GL_BLEND_EQUATION_ALPHA};
    for (int i = 0; i < 6; ++i) {
        glGetIntegerv(names[i], &values[i]);
    }
    return values[0] == GL_SRC_ALPHA && values[1] == GL_ONE_MINUS_SRC_ALPHA &&
           values[2] == GL_SRC_ALPHA && values[3] == GL_ONE_MINUS_SRC_ALPHA &&
           values[4] == GL_FUNC_ADD && values[5] == GL_FUNC_ADD;
}

// Whether the collected circles drawn now can be drawn again with the same pixels by setting
// the kit's own state: nothing of the application's changes how they land.
bool drawingUnderKitState() {
    for (const GLenum capability : capabilitiesLeftOff) {
        if (glIsEnabled(capability)) {
            return false;
        }
    }
    GLint polygonModes[2] = {GL_FILL, GL_FILL};
    glGetIntegerv(GL_POLYGON_MODE, polygonModes);
    GLboolean mask[4] = {GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE};
    glGetBooleanv(GL_COLOR_WRITEMASK, mask);
    GLint program = 0;
    glGetIntegerv(GL_CURRENT_PROGRAM, &program);
    return polygonModes[0] == GL_FILL && polygonModes[1] == GL_FILL && mask[0] && mask[1] &&
           mask[2] && mask[3] && program == 0 && (!glIsEnabled(GL_BLEND) || kitBlending());
}

// For its lifetime, the state a frame kept as its circles was drawn under: the kit's, with that
// frame's transforms, viewport and blending. The application's own is put back afterwards.
class KitDrawingState {
public:
    KitDrawingState(const float* projection, const float* modelView, const int* viewport,
                    bool blending) {
        // Enables, polygon mode, viewport and scissor box through the attribute stack; the
        // blend function and colour mask are kept by hand: their attribute group would also
        // restore the draw buffer, which belongs to the framebuffer bound when it was saved.
        glPushAttrib(GL_ENABLE_BIT | GL_POLYGON_BIT | GL_VIEWPORT_BIT | GL_TRANSFORM_BIT |
                     GL_SCISSOR_BIT);
        glGetIntegerv(GL_BLEND_SRC_RGB, &blend_[0]);
        glGetIntegerv(GL_BLEND_DST_RGB, &blend_[1]);
        glGetIntegerv(GL_BLEND_SRC_ALPHA, &blend_[2]);
        glGetIntegerv(GL_BLEND_DST_ALPHA, &blend_[3]);
        glGetIntegerv(GL_BLEND_EQUATION_RGB, &blend_[4]);
        glGetIntegerv(GL_BLEND_EQUATION_ALPHA, &blend_[5]);
        glGetBooleanv(GL_COLOR_WRITEMASK, mask_);
        glGetIntegerv(GL_CURRENT_PROGRAM, &program_);
        glGetIntegerv(GL_CLIP_ORIGIN, &clipOrigin_);
        glGetIntegerv(GL_CLIP_DEPTH_MODE, &clipDepth_);

        for (const GLenum capability : capabilitiesLeftOff) {
            glDisable(capability);
        }
        if (blending) {
            glEnable(GL_BLEND);
        } else {
            glDisable(GL_BLEND);
        }
        glBlendFunc(GL_SRC_ALPHA, GL_ONE_MINUS_SRC_ALPHA);
        glBlendEquation(GL_FUNC_ADD);
        glPolygonMode(GL_FRONT_AND_BACK, GL_FILL);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
        glUseProgram(0);
        // Drawn into the window, the circles were rasterised with the top row first; with the
        // clip origin at the upper left an offscreen framebuffer is drawn the same way, rows
        // running down from its row 0, and gets the same pixels.
        glClipControl(GL_UPPER_LEFT, static_cast<GLenum>(clipDepth_));
        // Nothing beyond the frame's own viewport, as the window's edges cut it then.
        glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
        glScissor(viewport[0], viewport[1], viewport[2], viewport[3]);
        glEnable(GL_SCISSOR_TEST);
        glMatrixMode(GL_PROJECTION);
        glPushMatrix();
        glLoadMatrixf(projection);
        glMatrixMode(GL_MODELVIEW);
        glPushMatrix();
        glLoadMatrixf(modelView);
    }

    ~KitDrawingState() {
        glMatrixMode(GL_PROJECTION);
        glPopMatrix();
        glMatrixMode(GL_MODELVIEW);
        glPopMatrix();
        glUseProgram(static_cast<GLuint>(program_));
        glClipControl(static_cast<GLenum>(clipOrigin_), static_cast<GLenum>(clipDepth_));
        glColorMask(mask_[0], mask_[1], mask_[2], mask_[3]);
        glBlendEquationSeparate(static_cast<GLenum>(blend_[4]), static_cast<GLenum>(blend_[5]));
        glBlendFuncSeparate(static_cast<GLenum>(blend_[0]), static_cast<GLenum>(blend_[1]),
                            static_cast<GLenum>(blend_[2]), static_cast<GLenum>(blend_[3]));
        glPopAttrib(); // matrix mode, enables, polygon mode, viewport, scissor box
    }

    KitDrawingState(const KitDrawingState&) = delete;
    KitDrawingState& operator=(const KitDrawingState&) = delete;

private:
    GLint blend_[6] = {};
    GLboolean mask_[4] = {};
    GLint program_ = 0;
    GLint clipOrigin_ = GL_LOWER_LEFT;
    GLint clipDepth_ = GL_NEGATIVE_ONE_TO_ONE;
};

void clearTo(const ofColorF& colour) {
    glClearColor(colour.r, colour.g, colour.b, colour.a);
    glClear(GL_COLOR_BUFFER_BIT);
}

// Clears and copies whole pixels, whatever scissor box and colour mask the application left.
class PlainPixelCopies {
public:
    PlainPixelCopies() : scissor_(glIsEnabled(GL_SCISSOR_TEST)) {
        glGetBooleanv(GL_COLOR_WRITEMASK, mask_);
        glDisable(GL_SCISSOR_TEST);
        glColorMask(GL_TRUE, GL_TRUE, GL_TRUE, GL_TRUE);
    }
    ~PlainPixelCopies() {
        glColorMask(mask_[0], mask_[1], mask_[2], mask_[3]);
        if (scissor_) {
            glEnable(GL_SCISSOR_TEST);
        }
    }
    PlainPixelCopies(const PlainPixelCopies&) = delete;
    PlainPixelCopies& operator=(const PlainPixelCopies&) = delete;

private:
    GLboolean scissor_;
    GLboolean mask_[4] = {};
};

// For its lifetime, pixel transfers between OpenGL and memory as the kit lays rows out: packed
// 4-byte pixels, no buffer object in between. The application's settings are put back.
class PixelStoreForMemory {
public:
    PixelStoreForMemory() {
        glGetIntegerv(GL_PIXEL_PACK_BUFFER_BINDING, &packBuffer_);
        glGetIntegerv(GL_PIXEL_UNPACK_BUFFER_BINDING, &unpackBuffer_);
        glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
        glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, 0);
        for (const GLenum name :
             {GL_PACK_ROW_LENGTH, GL_PACK_SKIP_ROWS, GL_PACK_SKIP_PIXELS, GL_UNPACK_ROW_LENGTH,
              GL_UNPACK_SKIP_ROWS, GL_UNPACK_SKIP_PIXELS}) {
            glPixelStorei(name, 0);
        }
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    }
    ~PixelStoreForMemory() {
        glPopClientAttrib();
        glBindBuffer(GL_PIXEL_PACK_BUFFER, static_cast<GLuint>(packBuffer_));
        glBindBuffer(GL_PIXEL_UNPACK_BUFFER, static_cast<GLuint>(unpackBuffer_));
    }
    PixelStoreForMemory(const PixelStoreForMemory&) = delete;
    PixelStoreForMemory& operator=(const PixelStoreForMemory&) = delete;

private:
    GLint packBuffer_ = 0;
    GLint unpackBuffer_ = 0;
};

int clampTo(float value, int limit) {
    return static_cast<int>(std::clamp(value, 0.0f, static_cast<float>(limit)));
}

bool versionAtLeast(int major, int minor) {
    const char* version = reinterpret_cast<const char*>(glGetString(GL_VERSION));
    int actualMajor = 0;
    int actualMinor = 0;
    if (version == nullptr || std::sscanf(version, "%d.%d", &actualMajor, &actualMinor) != 2) {
        return false;
    }
    return actualMajor > major || (actualMajor == major && actualMinor >= minor);
}

bool extensionAvailable(const char* name) {
    const GLubyte* extensions = glGetString(GL_EXTENSIONS);
    return extensions != nullptr &&
           gluCheckExtension(reinterpret_cast<const GLubyte*>(name), extensions);
}

bool clipControlAvailable() {
    return versionAtLeast(4, 5) || extensionAvailable("GL_ARB_clip_control");
}

bool framebufferObjectsAvailable() {
    return versionAtLeast(3, 0) || extensionAvailable("GL_ARB_framebuffer_object");
}

int windowHeight() { return std::max(ofGetHeight(), 1); }

} // namespace

bool ofOffscreenFrame::allocate(Buffer& buffer, int width, int height) {
    if (buffer.framebuffer == 0) {
        glGenFramebuffers(1, &buffer.framebuffer);
        glGenRenderbuffers(1, &buffer.colour);
    }
    buffer.width = width;
    buffer.height = height;
    glBindRenderbuffer(GL_RENDERBUFFER, buffer.colour);
    glRenderbufferStorage(GL_RENDERBUFFER, GL_RGBA8, width, height);
    glBindFramebuffer(GL_FRAMEBUFFER, buffer.framebuffer);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, buffer.colour);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

void ofOffscreenFrame::release(Buffer& buffer) {
    if (buffer.framebuffer != 0) {
        glDeleteRenderbuffers(1, &buffer.colour);
        glDeleteFramebuffers(1, &buffer.framebuffer);
    }
    buffer = Buffer{};
}

void ofOffscreenFrame::create(int width, int height) {
    if (!framebufferObjectsAvailable()) {
        ofLog(OF_LOG_WARNING, "no framebuffer objects; screenshots read the back buffer");
        return;
    }
    available_ = true;
    circlesDrawnAgainExactly_ = clipControlAvailable();
    if (!allocate(copy_, std::max(width, 1), std::max(height, 1)) || !allocate(nowhere_, 1, 1)) {
        fallBack("no offscreen framebuffer; screenshots read the back buffer");
    }
    bindForThePhase();
}

bool ofOffscreenFrame::fitToWindow(Buffer& buffer) {
    const int width = ofGetWidth();
    const int height = windowHeight();
    if (buffer.width == width && buffer.height == height) {
        return true;
    }
    if (allocate(buffer, width, height)) {
        return true;
    }
    fallBack("no offscreen framebuffer; screenshots read the back buffer");
    return false;
}

void ofOffscreenFrame::bindWindow() const {
    if (available_) {
        glBindFramebuffer(GL_FRAMEBUFFER, 0);
    }
}

void ofOffscreenFrame::bindForThePhase() const {
    if (!available_) {
        return;
    }
    // Between frames nothing touches the window's buffers: Mesa's software driver takes the
    // window's size for them at their first use after a swap, and a use between frames would
    // keep the size from before a resize for the next frame. Drawing between frames belongs to
    // no frame and goes nowhere.
    glBindFramebuffer(GL_FRAMEBUFFER, inFrame_ ? 0 : nowhere_.framebuffer);
}

void ofOffscreenFrame::beginFrame(bool cleared, const ofColorF& background) {
    releaseCapture();
    bindWindow();
    inFrame_ = true;
    cleared_ = cleared;
    background_ = background;
    frame_ = Kept::undecided;
    collectedThisFrame_ = false;
    // A frame drawn onto the last one starts from that one's pixels, taken before its own
    // circles are collected in place of the last frame's.
    if (!cleared) {
        drawLastFrameIntoWindow();
    }
}

void ofOffscreenFrame::beforeCollecting() {
    if (inFrame_) {
        collectedThisFrame_ = true;
        return;
    }
    // Circles collected between frames would replace those the last frame is kept as.
    holdLastFrameAsCopy();
}

void ofOffscreenFrame::beforeDrawing() {
    // Drawing before the frame's end, the application's own or circles the batch could not
    // hold: the frame is more than one final batch, so it is copied.
    if (inFrame_ && frame_ == Kept::undecided) {
        keepAsCopy();
    }
}

void ofOffscreenFrame::finishDrawing() {
    if (frame_ != Kept::undecided) {
        return;
    }
    if (available_ && circlesDrawnAgainExactly_ && cleared_ && drawingUnderKitState()) {
        keepAsCircles();
    } else {
        keepAsCopy();
    }
}

void ofOffscreenFrame::keepAsCircles() {
    frame_ = Kept::circles;
    clearTo(background_); // colour only: nothing drawn under the kit's state uses depth
    circles_.width = ofGetWidth();
    circles_.height = windowHeight();
    circles_.background = background_;
    glGetFloatv(GL_PROJECTION_MATRIX, circles_.projection);
    glGetFloatv(GL_MODELVIEW_MATRIX, circles_.modelView);
    glGetIntegerv(GL_VIEWPORT, circles_.viewport);
    circles_.blending = glIsEnabled(GL_BLEND) == GL_TRUE;
    circles_.any = collectedThisFrame_;
}

void ofOffscreenFrame::keepAsCopy() {
    frame_ = Kept::copy;
    if (cleared_) {
        // Drawing of the application's own may use the window's depth buffer.
        glClearColor(background_.r, background_.g, background_.b, background_.a);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    }
}

void ofOffscreenFrame::present(const ofDrawnArea& area) {
    inFrame_ = false;
    lastFrame_ = frame_;
    if (frame_ != Kept::copy || !available_) {
        // A frame kept otherwise leaves the copy unused until a capture, which gives it the
        // size it needs then: storage a capture at a larger size took goes back now.
        if (available_ && (copy_.width > ofGetWidth() || copy_.height > windowHeight())) {
            fitToWindow(copy_);
        }
        bindForThePhase();
        return;
    }
    if (!fitToWindow(copy_)) {
        bindForThePhase();
        return;
    }
    const PlainPixelCopies plain;
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, copy_.framebuffer);
    const int width = copy_.width;
    const int height = copy_.height;
    // The copy's rows run from the top, the window's from the bottom: each copy turns over.
    if (area.whole || !cleared_) {
        glBlitFramebuffer(0, 0, width, height, 0, height, width, 0, GL_COLOR_BUFFER_BIT,
                          GL_NEAREST);
    } else {
        // The copy is a full-screen pass for the driver, a clear is cheap, and the pixels are
        // the same: the cleared frame plus the part that was drawn in.
        clearTo(background_);
        const int x0 = clampTo(std::floor(area.x0), width);
        const int x1 = clampTo(std::ceil(area.x1), width);
        const int top = clampTo(std::floor(area.y0), height);
        const int bottom = clampTo(std::ceil(area.y1), height);
        if (x0 < x1 && top < bottom) {
            glBlitFramebuffer(x0, height - bottom, x1, height - top, x0, bottom, x1, top,
                              GL_COLOR_BUFFER_BIT, GL_NEAREST);
        }
    }
    bindForThePhase();
}

void ofOffscreenFrame::holdLastFrameAsCopy() {
    if (!available_ || lastFrame_ == Kept::copy) {
        return;
    }
    if (lastFrame_ != Kept::circles) {
        // No frame yet: the background stands for one.
        if (!fitToWindow(copy_)) {
            return;
        }
        glBindFramebuffer(GL_FRAMEBUFFER, copy_.framebuffer);
        const PlainPixelCopies plain;
        clearTo(ofGetBackground());
    } else {
        // The circles drawn again at the frame's size, with its transforms and background.
        if ((copy_.width != circles_.width || copy_.height != circles_.height) &&
            !allocate(copy_, circles_.width, circles_.height)) {
            fallBack("no offscreen framebuffer; screenshots read the back buffer");
            return;
        }
        glBindFramebuffer(GL_FRAMEBUFFER, copy_.framebuffer);
        const KitDrawingState state(circles_.projection, circles_.modelView, circles_.viewport,
                                    circles_.blending);
        clearTo(circles_.background);
        if (circles_.any) {
            ofRedrawLastCollectedCircles();
        }
    }
    lastFrame_ = Kept::copy;
    bindForThePhase();
}

void ofOffscreenFrame::drawLastFrameIntoWindow() {
    holdLastFrameAsCopy();
    if (!available_) {
        return; // the back buffer as the swap left it
    }
    const PlainPixelCopies plain;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, copy_.framebuffer);
    const int width = ofGetWidth();
    const int height = windowHeight();
    const int w = std::min(copy_.width, width);
    const int h = std::min(copy_.height, height);
    if (w < width || h < height) {
        clearTo(ofGetBackground());
    }
    // The copy's top rows to the window's top rows, turned over.
    glBlitFramebuffer(0, 0, w, h, 0, height, w, height - h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    bindWindow();
}

bool ofOffscreenFrame::bindForReading() {
    holdLastFrameAsCopy();
    if (!available_) {
        return false; // the window's back buffer as the frame left it, bottom row first
    }
    const int width = ofGetWidth();
    const int height = windowHeight();
    if (width == copy_.width && height == copy_.height) {
        glBindFramebuffer(GL_READ_FRAMEBUFFER, copy_.framebuffer);
        return true;
    }
    // Resized since the last frame: the window shows that frame at its top-left corner. It is
    // composed apart, so the copy stays whole for a later capture at another size.
    if (!composeCapture(width, height)) {
        fallBack("no offscreen framebuffer; screenshots read the back buffer");
        return false;
    }
    bindForThePhase();
    glBindFramebuffer(GL_READ_FRAMEBUFFER, capture_.framebuffer);
    return true;
}

bool ofOffscreenFrame::composeCapture(int width, int height) {
    // Composed in a framebuffer (cleared to the background, the copy blitted in), the capture
    // kept its storage in Mesa's software driver after the framebuffer was deleted, until the
    // next such capture: 24 MB at 3000 x 2000. Nothing draws into a texture given its pixels,
    // so the capture is composed in memory, and both go when the next frame begins.
    const int w = std::min(copy_.width, width);
    const int h = std::min(copy_.height, height);
    const ofColorF background = ofGetBackground();
    // The background as a clear would store it.
    const unsigned char fill[4] = {ofByteFromUnit(background.r), ofByteFromUnit(background.g),
                                   ofByteFromUnit(background.b), ofByteFromUnit(background.a)};
    std::vector<unsigned char> pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4);
    for (size_t at = 0; at < pixels.size(); at += 4) {
        std::copy(fill, fill + 4, pixels.begin() + static_cast<std::ptrdiff_t>(at));
    }
    const PixelStoreForMemory store;
    glPixelStorei(GL_PACK_ROW_LENGTH, width);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, copy_.framebuffer);
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());

    if (capture_.framebuffer == 0) {
        glGenFramebuffers(1, &capture_.framebuffer);
        glGenTextures(1, &capture_.texture);
    }
    GLint texture = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &texture);
    glBindTexture(GL_TEXTURE_2D, capture_.texture);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                 pixels.data());
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(texture));
    glBindFramebuffer(GL_READ_FRAMEBUFFER, capture_.framebuffer);
    glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                           capture_.texture, 0);
    return glCheckFramebufferStatus(GL_READ_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

void ofOffscreenFrame::releaseCapture() {
    if (capture_.framebuffer != 0) {
        glDeleteFramebuffers(1, &capture_.framebuffer);
        glDeleteTextures(1, &capture_.texture);
    }
    capture_ = Composed{};
}

void ofOffscreenFrame::fallBack(const char* why) {
    ofLog(OF_LOG_WARNING, "%s", why);
    glBindFramebuffer(GL_FRAMEBUFFER, 0);
    releaseCapture();
    release(copy_);
    release(nowhere_);
    available_ = false;
}
