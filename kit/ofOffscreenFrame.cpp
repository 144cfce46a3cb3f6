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
#include <cstring>
#include <vector>

namespace {

// What changes the pixels a filled triangle from a colour array leaves in the colour buffer,
// beyond the blending the kit itself sets. The kit turns none of them on; a frame is of circles
// alone only when they are all off, so that two such frames of the same circles, transforms,
// viewport and blending give the same pixels. Texturing counts for the active texture unit,
// the one an application's own would use.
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

// Whether the collected circles drawn now land as the kit's own state draws them: nothing of
// the application's changes how. sRGB writes count where the driver knows them: they encode
// only into a buffer of an sRGB format, which the window may be and the kept frame is not.
bool drawingUnderKitState(bool srgbWritesKnown) {
    for (const GLenum capability : capabilitiesLeftOff) {
        if (glIsEnabled(capability)) {
            return false;
        }
    }
    if (srgbWritesKnown && glIsEnabled(GL_FRAMEBUFFER_SRGB)) {
        return false;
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

// For its lifetime, the application's binding of a target (a texture's on the active unit)
// is kept: read with `query`, put back with `bind`.
class BindingKept {
public:
    BindingKept(GLenum query, GLenum target, void (*bind)(GLenum, GLuint))
        : target_(target), bind_(bind) {
        glGetIntegerv(query, &name_);
    }
    ~BindingKept() { bind_(target_, static_cast<GLuint>(name_)); }
    BindingKept(const BindingKept&) = delete;
    BindingKept& operator=(const BindingKept&) = delete;

private:
    GLenum target_;
    void (*bind_)(GLenum, GLuint);
    GLint name_ = 0;
};

// For its lifetime, pixel transfers between OpenGL and memory as the kit lays rows out: packed
// 4-byte pixels, no buffer object in between. The application's settings are put back.
class PixelStoreForMemory {
public:
    PixelStoreForMemory() {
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
    ~PixelStoreForMemory() { glPopClientAttrib(); }
    PixelStoreForMemory(const PixelStoreForMemory&) = delete;
    PixelStoreForMemory& operator=(const PixelStoreForMemory&) = delete;

private:
    const BindingKept packBuffer_{GL_PIXEL_PACK_BUFFER_BINDING, GL_PIXEL_PACK_BUFFER, glBindBuffer};
    const BindingKept unpackBuffer_{GL_PIXEL_UNPACK_BUFFER_BINDING, GL_PIXEL_UNPACK_BUFFER,
                                    glBindBuffer};
};

// Whether the bound 2D texture keeps 8 bits or more of every channel.
bool boundTextureKeepsEightBits() {
    for (const GLenum size : {GL_TEXTURE_RED_SIZE, GL_TEXTURE_GREEN_SIZE, GL_TEXTURE_BLUE_SIZE,
                              GL_TEXTURE_ALPHA_SIZE}) {
        GLint bits = 0;
        glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, size, &bits);
        if (bits < 8) {
            return false;
        }
    }
    return true;
}

// Gives the bound 2D texture storage for a frame. Stored in the window's byte order where the
// driver can (an unsized format lets the order given choose it), so that a copy between the
// two is a plain memory copy: Mesa's software driver draws any other copy as a textured
// rectangle, which costs more than a whole frame of circles. A driver that would keep fewer
// bits that way gets the sized format.
void giveFrameStorage(int width, int height) {
    const PixelStoreForMemory store; // no pixels come from a buffer object
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, nullptr);
    if (!boundTextureKeepsEightBits()) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     nullptr);
    }
}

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

bool framebufferObjectsAvailable() {
    return versionAtLeast(3, 0) || extensionAvailable("GL_ARB_framebuffer_object");
}

bool srgbWritesAvailable() {
    return versionAtLeast(3, 0) || extensionAvailable("GL_ARB_framebuffer_sRGB") ||
           extensionAvailable("GL_EXT_framebuffer_sRGB");
}

bool clipControlAvailable() {
    return versionAtLeast(4, 5) || extensionAvailable("GL_ARB_clip_control");
}

int windowHeight() { return std::max(ofGetHeight(), 1); }

bool sameColour(const ofColorF& a, const ofColorF& b) {
    return std::memcmp(&a, &b, sizeof(ofColorF)) == 0;
}

// What the collected circles are drawn with now, beside themselves.
ofFrameDrawing drawingNow(const ofColorF& background) {
    ofFrameDrawing drawing{};
    drawing.width = ofGetWidth();
    drawing.height = windowHeight();
    drawing.background = background;
    glGetFloatv(GL_PROJECTION_MATRIX, drawing.projection.data());
    glGetFloatv(GL_MODELVIEW_MATRIX, drawing.modelView.data());
    glGetIntegerv(GL_VIEWPORT, drawing.viewport.data());
    drawing.blending = glIsEnabled(GL_BLEND) == GL_TRUE;
    return drawing;
}

template <typename T, size_t n>
bool sameBits(const std::array<T, n>& a, const std::array<T, n>& b) {
    return std::memcmp(a.data(), b.data(), sizeof(T) * n) == 0;
}

// Whether the transforms and viewport of two drawings are the same, bit for bit.
bool samePlacement(const ofFrameDrawing& a, const ofFrameDrawing& b) {
    return sameBits(a.projection, b.projection) && sameBits(a.modelView, b.modelView) &&
           a.viewport == b.viewport;
}

} // namespace

bool ofSameDrawing(const ofFrameDrawing& a, const ofFrameDrawing& b) {
    // Bit for bit: a matrix entry of -0 where the other has 0 draws the full way, which costs
    // a frame, never a wrong one.
    return a.width == b.width && a.height == b.height && sameColour(a.background, b.background) &&
           samePlacement(a, b) && a.blending == b.blending;
}

bool ofOffscreenFrame::allocate(Buffer& buffer, int width, int height) {
    if (buffer.framebuffer == 0) {
        glGenFramebuffers(1, &buffer.framebuffer);
        glGenTextures(1, &buffer.colour);
        glGenRenderbuffers(1, &buffer.depth);
    }
    buffer.width = width;
    buffer.height = height;
    {
        const BindingKept kept(GL_TEXTURE_BINDING_2D, GL_TEXTURE_2D, glBindTexture);
        glBindTexture(GL_TEXTURE_2D, buffer.colour);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        giveFrameStorage(width, height);
    }
    // Never tested against, but there as in the window: Mesa's software driver clips triangles
    // differently where a target of the window's byte order has no depth buffer, and pixels
    // at the edges would then differ from the window's.
    {
        const BindingKept kept(GL_RENDERBUFFER_BINDING, GL_RENDERBUFFER, glBindRenderbuffer);
        glBindRenderbuffer(GL_RENDERBUFFER, buffer.depth);
        glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT16, width, height);
    }
    glBindFramebuffer(GL_FRAMEBUFFER, buffer.framebuffer);
    glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, buffer.colour, 0);
    glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, buffer.depth);
    return glCheckFramebufferStatus(GL_FRAMEBUFFER) == GL_FRAMEBUFFER_COMPLETE;
}

void ofOffscreenFrame::release(Buffer& buffer) {
    if (buffer.framebuffer != 0) {
        glDeleteRenderbuffers(1, &buffer.depth);
        glDeleteTextures(1, &buffer.colour);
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
    clipControl_ = clipControlAvailable();
    srgbWritesKnown_ = srgbWritesAvailable();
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
    if (&buffer == &copy_) {
        held_ = false; // new storage holds nothing yet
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
    // A frame drawn onto the last one starts from that one's pixels.
    if (!cleared) {
        drawLastFrameIntoWindow();
    }
}

void ofOffscreenFrame::screenSetUp() {
    screen_ = drawingNow(background_);
    // Circles collected between frames are drawn when the projection is set, before the
    // drawn area is reset: the frame's area does not hold them.
    areaInScreenPixels_ = frame_ == Kept::undecided;
}

void ofOffscreenFrame::checkPlacement() {
    // The drawn area is told from the circles' window coordinates, as the screen projection
    // places them; under other transforms or another viewport it says nothing.
    if (areaInScreenPixels_ && !samePlacement(drawingNow(background_), screen_)) {
        areaInScreenPixels_ = false;
    }
}

void ofOffscreenFrame::beforeDrawing() {
    if (!inFrame_) {
        return;
    }
    checkPlacement();
    // Drawing before the frame's end, the application's own or circles the batch could not
    // hold: the frame is more than one final batch.
    if (frame_ == Kept::undecided) {
        keepAsCopy();
    }
}

void ofOffscreenFrame::finishDrawing() {
    checkPlacement(); // the final flush draws under what is set now
    if (frame_ != Kept::undecided) {
        return;
    }
    if (!available_ || !cleared_ || !drawingUnderKitState(srgbWritesKnown_)) {
        keepAsCopy();
        return;
    }
    drawing_ = drawingNow(background_);
    // The copy holds the last frame exactly as the window showed it, and this one would draw
    // the same pixels: it is shown from there.
    if (held_ && lastFrame_ == Kept::circles && ofSameDrawing(drawing_, lastDrawing_) &&
        ofCollectedCirclesAreKept()) {
        frame_ = Kept::repeat;
        ofDiscardCollectedCircles();
        return;
    }
    keepAsCircles();
}

void ofOffscreenFrame::keepAsCircles() {
    frame_ = Kept::circles;
    ofKeepCollectedCircles();
    drawnOffscreen_ = canDrawOffscreen() && fitToWindow(copy_);
    if (!drawnOffscreen_) {
        // Into the window, copied out at the end. Colour only: nothing drawn under the kit's
        // state uses depth.
        clearTo(background_);
        return;
    }
    // The circles go straight into the kept frame, so that nothing is read back from the
    // window. The driver rasterises a framebuffer object upside down from the window (rows
    // from the bottom where the window's run from the top), and a pixel on an edge two
    // triangles share can then go to the other one; with the clip origin at the upper left
    // it rasterises as into the window, each row the window's row of the same number from the
    // top. Only for the whole window's viewport: it is the same turned over.
    glClipControl(GL_UPPER_LEFT, static_cast<GLenum>(clipDepthMode_));
    glBindFramebuffer(GL_FRAMEBUFFER, copy_.framebuffer);
    clearKeptTo(background_);
    held_ = false; // until the frame is presented
}

bool ofOffscreenFrame::canDrawOffscreen() {
    if (!available_ || !clipControl_) {
        return false;
    }
    GLint origin = GL_LOWER_LEFT;
    glGetIntegerv(GL_CLIP_ORIGIN, &origin);
    glGetIntegerv(GL_CLIP_DEPTH_MODE, &clipDepthMode_);
    const std::array<int, 4> whole = {0, 0, ofGetWidth(), windowHeight()};
    return origin == GL_LOWER_LEFT && drawing_.viewport == whole;
}

void ofOffscreenFrame::clearKeptTo(const ofColorF& background) {
    // Where the copy already shows this background, only the last frame's part is cleared.
    if (held_ && !keptBand_.whole && sameColour(keptBackground_, background)) {
        if (!keptBand_.coversNothing()) {
            const PlainPixelCopies plain;
            glEnable(GL_SCISSOR_TEST);
            glScissor(keptBand_.x0, keptBand_.y0, keptBand_.x1 - keptBand_.x0,
                      keptBand_.y1 - keptBand_.y0);
            clearTo(background);
            glDisable(GL_SCISSOR_TEST);
        }
        return;
    }
    const PlainPixelCopies plain;
    clearTo(background);
}

ofOffscreenFrame::Band ofOffscreenFrame::bandOf(const ofDrawnArea& area) const {
    const int width = copy_.width;
    const int height = copy_.height;
    if (area.whole || !areaInScreenPixels_ || !cleared_) {
        return {0, 0, width, height, true};
    }
    // Rows from the top, as the drawn area counts them.
    return {clampTo(std::floor(area.x0), width), clampTo(std::floor(area.y0), height),
            clampTo(std::ceil(area.x1), width), clampTo(std::ceil(area.y1), height), false};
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
    lastRepeated_ = frame_ == Kept::repeat;
    if (lastRepeated_) {
        showKeptFrame();
        bindForThePhase();
        return;
    }
    lastFrame_ = frame_;
    lastDrawing_ = drawing_;
    if (frame_ == Kept::circles && drawnOffscreen_) {
        drawnOffscreen_ = false;
        glClipControl(GL_LOWER_LEFT, static_cast<GLenum>(clipDepthMode_));
        // Drawn into the copy: the drawn part goes into the window.
        keptBand_ = bandOf(area);
        keptBackground_ = background_;
        held_ = true;
        showKeptFrame();
    } else if (available_ && fitToWindow(copy_)) {
        copyIntoKept(bandOf(area));
    }
    bindForThePhase();
}

void ofOffscreenFrame::blitBand(const Band& band, bool intoWindow) const {
    if (band.coversNothing()) {
        return;
    }
    // The same rows turned over: the copy's row y from the top is the window's.
    const int height = copy_.height;
    const int windowY0 = height - band.y0;
    const int windowY1 = height - band.y1;
    if (intoWindow) {
        glBlitFramebuffer(band.x0, band.y0, band.x1, band.y1, band.x0, windowY0, band.x1, windowY1,
                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
    } else {
        glBlitFramebuffer(band.x0, windowY1, band.x1, windowY0, band.x0, band.y1, band.x1, band.y0,
                          GL_COLOR_BUFFER_BIT, GL_NEAREST);
    }
}

void ofOffscreenFrame::copyIntoKept(const Band& band) {
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, copy_.framebuffer);
    // A copy is a pass over its pixels for the driver, a clear is cheap, and the pixels are
    // the same: the cleared frame plus the part that was drawn in.
    if (!band.whole) {
        clearKeptTo(background_);
    }
    glBindFramebuffer(GL_READ_FRAMEBUFFER, 0);
    const PlainPixelCopies plain;
    blitBand(band, false);
    keptBand_ = band;
    keptBackground_ = background_;
    held_ = true;
}

void ofOffscreenFrame::showKeptFrame() {
    const PlainPixelCopies plain;
    glBindFramebuffer(GL_DRAW_FRAMEBUFFER, 0);
    glBindFramebuffer(GL_READ_FRAMEBUFFER, copy_.framebuffer);
    // GLX leaves the back buffer undefined after a swap: every pixel is written again, by one
    // copy of the whole kept frame and no clear (Mesa's software driver copies between buffers
    // of one byte order as memory, and wakes every rasteriser thread for a clear).
    blitBand({0, 0, copy_.width, copy_.height, true}, true);
}

void ofOffscreenFrame::holdLastFrame() {
    if (!available_ || held_) {
        return;
    }
    // No frame yet: the background stands for one.
    if (!fitToWindow(copy_)) {
        return;
    }
    glBindFramebuffer(GL_FRAMEBUFFER, copy_.framebuffer);
    {
        const PlainPixelCopies plain;
        clearTo(ofGetBackground());
    }
    keptBand_ = {0, 0, 0, 0, false};
    keptBackground_ = ofGetBackground();
    held_ = true;
    bindForThePhase();
}

void ofOffscreenFrame::drawLastFrameIntoWindow() {
    holdLastFrame();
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
    // The copy's top rows (its first) to the window's top rows, turned over.
    glBlitFramebuffer(0, 0, w, h, 0, height, w, height - h, GL_COLOR_BUFFER_BIT, GL_NEAREST);
    bindWindow();
}

bool ofOffscreenFrame::bindForReading() {
    holdLastFrame();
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
    // Rows top first, as the copy's: its top rows are the capture's top rows.
    glReadPixels(0, 0, w, h, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());

    if (capture_.framebuffer == 0) {
        glGenFramebuffers(1, &capture_.framebuffer);
        glGenTextures(1, &capture_.texture);
    }
    {
        const BindingKept kept(GL_TEXTURE_BINDING_2D, GL_TEXTURE_2D, glBindTexture);
        glBindTexture(GL_TEXTURE_2D, capture_.texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     pixels.data());
    }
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
    held_ = false;
}
