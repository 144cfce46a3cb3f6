/*
 * Captures window pixels into a top-first byte buffer and writes such a buffer to an image file
 * through FreeImage. A screen save allocates, reads the frame with OpenGL, turns the rows if they
 * came bottom first, then copies them into a library bitmap that is encoded to a temporary file
 * and renamed into place. The save path shares one library state: it is initialised on first use,
 * collects the library's messages during encoding and is reset at shutdown. Failures are reported,
 * not returned to the caller.
 */
#include "ofImage.h"

#include "ofDesktopNotice.h"
#include "ofKitInternal.h"
#include "ofLog.h"
#include "ofUtils.h"
#include "ofWindowSize.h"

#include <FreeImage.h>
#include <GL/gl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

struct ImageLibraryState {
    bool initialised = false;
    std::string lastMessage; // the image library's latest complaint
};

ImageLibraryState imageLibrary;

// Each message replaces the one before, so a failed save reports the last thing the library said;
// a null message is kept as empty text.
void keepLibraryMessage(FREE_IMAGE_FORMAT, const char* message) {
    imageLibrary.lastMessage = message != nullptr ? message : "";
}

void initialiseLibrary() {
    if (!imageLibrary.initialised) {
        FreeImage_Initialise();
        FreeImage_SetOutputMessage(keepLibraryMessage);
        imageLibrary.initialised = true;
    }
}

// Must agree with glFormatOf: grabScreen sizes its buffer from this count while OpenGL writes as
// many bytes as that format has components. Any other value counts as three-byte colour in both.
int bytesPerPixelOf(ofImageType type) {
    switch (type) {
    case OF_IMAGE_GRAYSCALE:
        return 1;
    case OF_IMAGE_COLOR_ALPHA:
        return 4;
    default:
        return 3;
    }
}

GLenum glFormatOf(ofImageType type) {
    switch (type) {
    case OF_IMAGE_GRAYSCALE:
        return GL_LUMINANCE;
    case OF_IMAGE_COLOR_ALPHA:
        return GL_RGBA;
    default:
        return GL_RGB;
    }
}

// A file being written, with the first error the writes met.
struct OutputFile {
    int descriptor = -1;
    int error = 0;
};

// The encoder's write hook. One write() may take part of the data, so it loops until nothing
// remains, retrying when a signal interrupts. The first real error stays in the OutputFile, which
// makes later calls write nothing and return 0.
unsigned DLL_CALLCONV writeToFile(void* buffer, unsigned size, unsigned count, fi_handle handle) {
    auto& file = *static_cast<OutputFile*>(handle);
    const auto* bytes = static_cast<const char*>(buffer);
    size_t remaining = static_cast<size_t>(size) * count;
    while (remaining > 0 && file.error == 0) {
        const ssize_t written = write(file.descriptor, bytes, remaining);
        if (written < 0) {
            if (errno != EINTR) {
                file.error = errno;
            }
            continue;
        }
        bytes += written;
        remaining -= static_cast<size_t>(written);
    }
    return file.error == 0 ? count : 0;
}

unsigned DLL_CALLCONV readNothing(void*, unsigned, unsigned, fi_handle) { return 0; }

int DLL_CALLCONV seekInFile(fi_handle handle, long offset, int origin) {
    const auto& file = *static_cast<OutputFile*>(handle);
    // lseek returns the new offset, but the library expects 0 for success as from fseek.
    return lseek(file.descriptor, offset, origin) < 0 ? -1 : 0;
}

long DLL_CALLCONV tellInFile(fi_handle handle) {
    const auto& file = *static_cast<OutputFile*>(handle);
    return static_cast<long>(lseek(file.descriptor, 0, SEEK_CUR));
}

// The image as the library's bitmap: bottom-up rows, colour bytes in the library's order.
FIBITMAP* toBitmap(const unsigned char* pixels, int width, int height, int bytesPerPixel) {
    FIBITMAP* bitmap = FreeImage_Allocate(width, height, 8 * bytesPerPixel);
    if (bitmap == nullptr) {
        return nullptr;
    }
    if (bytesPerPixel == 1) {
        RGBQUAD* palette = FreeImage_GetPalette(bitmap);
        // An 8-bit bitmap stores palette indexes, so a ramp where entry n is grey n lets the grey
        // bytes be copied unchanged.
        for (int level = 0; level < 256; ++level) {
            palette[level].rgbRed = palette[level].rgbGreen = palette[level].rgbBlue =
                static_cast<BYTE>(level);
        }
    }
    for (int row = 0; row < height; ++row) {
        const unsigned char* source =
            pixels + static_cast<size_t>(row) * static_cast<size_t>(width * bytesPerPixel);
        // Source row 0 goes to the last scan line. Asking for each line's address also allows for
        // the library's padding to 4 bytes: 5 colour pixels take 15 bytes in the source but 16 in
        // the bitmap.
        BYTE* target = FreeImage_GetScanLine(bitmap, height - 1 - row);
        if (bytesPerPixel == 1) {
            std::memcpy(target, source, static_cast<size_t>(width));
            continue;
        }
        for (int x = 0; x < width; ++x, source += bytesPerPixel, target += bytesPerPixel) {
            target[FI_RGBA_RED] = source[0];
            target[FI_RGBA_GREEN] = source[1];
            target[FI_RGBA_BLUE] = source[2];
            if (bytesPerPixel == 4) {
                target[FI_RGBA_ALPHA] = source[3];
            }
        }
    }
    return bitmap;
}

bool fileExists(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

FREE_IMAGE_FORMAT formatFor(const std::string& path) {
    // The content of an existing file outranks its name: a PNG stored as shot.jpg is replaced by a
    // PNG. A missing or unrecognised file falls through to the extension.
    if (fileExists(path)) {
        const FREE_IMAGE_FORMAT existing = FreeImage_GetFileType(path.c_str(), 0);
        if (existing != FIF_UNKNOWN) {
            return existing;
        }
    }
    return FreeImage_GetFIFFromFilename(path.c_str());
}

// A name beside path, hidden, that no other writer uses.
std::string temporaryNameFor(const std::string& path, int attempt) {
    const size_t slash = path.rfind('/');
    const size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    // For "/data/shot.png", process 41 and attempt 0 this gives "/data/.shot.png.41-0.tmp".
    // Staying in the same folder lets rename() replace the target in one step.
    return path.substr(0, nameStart) + "." + path.substr(nameStart) + "." +
           std::to_string(getpid()) + "-" + std::to_string(attempt) + ".tmp";
}

int createTemporaryFile(const std::string& path, std::string& temporaryPath) {
    for (int attempt = 0;; ++attempt) {
        temporaryPath = temporaryNameFor(path, attempt);
        const int descriptor =
            open(temporaryPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        // O_EXCL refuses a name already taken, and only that error leads to another attempt, up to
        // number 100. On failure the caller reads errno, so nothing may disturb it before the
        // return.
        if (descriptor >= 0 || errno != EEXIST || attempt >= 100) {
            return descriptor;
        }
    }
}

// Encodes bitmap into a temporary file and renames it over path; an empty text on success,
// else the reason.
std::string writeAtomically(FREE_IMAGE_FORMAT format, FIBITMAP* bitmap, const std::string& path) {
    std::string temporaryPath;
    OutputFile file;
    file.descriptor = createTemporaryFile(path, temporaryPath);
    if (file.descriptor < 0) {
        return std::strerror(errno);
    }
    FreeImageIO io{readNothing, writeToFile, seekInFile, tellInFile};
    // Otherwise a complaint from an earlier save could be given as the reason for this one.
    imageLibrary.lastMessage.clear();
    const bool encoded = FreeImage_SaveToHandle(format, bitmap, &io, &file, 0) != FALSE;
    // The data must reach storage before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (file.error == 0 && encoded && fdatasync(file.descriptor) != 0) {
        file.error = errno;
    }
    // Closes whatever happened before, but keeps an earlier error, which is nearer the cause.
    if (close(file.descriptor) != 0 && file.error == 0) {
        file.error = errno;
    }
    if (file.error == 0 && encoded && rename(temporaryPath.c_str(), path.c_str()) != 0) {
        file.error = errno;
    }
    if (file.error == 0 && encoded) {
        return {};
    }
    // Every failure after the file was created ends here, with the target not replaced. The
    // system's error is preferred to the library's message, since a failed write also makes the
    // encoding fail.
    unlink(temporaryPath.c_str());
    if (file.error != 0) {
        return std::strerror(file.error);
    }
    return imageLibrary.lastMessage.empty() ? "the image library could not encode it"
                                            : imageLibrary.lastMessage;
}

// The console line, and a desktop notice once per reason: a user who started Sonorbit from
// the menu sees no console.
void reportSaveFailure(const std::string& path, const std::string& reason) {
    ofLog(OF_LOG_ERROR, "could not save %s: %s", path.c_str(), reason.c_str());
    ofShowDesktopNotice("could not save: " + reason, "Sonorbit could not save the screenshot",
                        path + ": " + reason);
}

} // namespace

void ofFlipRows(unsigned char* pixels, int rowBytes, int rows) {
    std::vector<unsigned char> spare(static_cast<size_t>(rowBytes));
    // With 5 rows it swaps 0 with 4 and 1 with 3, and row 2 stays; with 0 or 1 rows nothing moves.
    for (int top = 0, bottom = rows - 1; top < bottom; ++top, --bottom) {
        unsigned char* upper = pixels + static_cast<size_t>(top) * static_cast<size_t>(rowBytes);
        unsigned char* lower = pixels + static_cast<size_t>(bottom) * static_cast<size_t>(rowBytes);
        std::memcpy(spare.data(), upper, spare.size());
        std::memcpy(upper, lower, spare.size());
        std::memcpy(lower, spare.data(), spare.size());
    }
}

void ofImage::allocate(int width, int height, ofImageType type) {
    // Negative sizes become 0 and leave an empty buffer, which grabScreen and saveImage both test
    // for.
    width_ = std::max(width, 0);
    height_ = std::max(height, 0);
    type_ = type;
    bytesPerPixel_ = bytesPerPixelOf(type);
    pixels_.assign(static_cast<size_t>(width_) * static_cast<size_t>(height_) *
                       static_cast<size_t>(bytesPerPixel_),
                   0);
}

void ofImage::grabScreen(int x, int y, int width, int height) {
    // A buffer of the right size is reused, and the image keeps its type either way.
    if (width != width_ || height != height_ || pixels_.empty()) {
        allocate(width, height, type_);
    }
    if (pixels_.empty()) {
        return;
    }
    // Circles still waiting in the batch would be missing from the picture.
    ofFlushCollectedCircles();
    // The frame on screen; OpenGL counts rows from the bottom unless it is kept top first.
    const bool topRowFirst = ofBindFrameForReading();
    // In a window 600 high, y = 100 and a height of 50 give first row 450, because OpenGL starts
    // from the lowest row wanted.
    const int firstRow = topRowFirst ? y : ofGetHeight() - (y + height_);
    glPushClientAttrib(GL_CLIENT_PIXEL_STORE_BIT);
    // The default alignment of 4 would pad rows, so a 5-pixel colour row would take 16 bytes
    // instead of 15 and the read would run past the buffer. The push and pop restore the setting
    // for other code.
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, firstRow, width_, height_, glFormatOf(type_), GL_UNSIGNED_BYTE, pixels_.data());
    glPopClientAttrib();
    if (!topRowFirst) {
        ofFlipRows(pixels_.data(), width_ * bytesPerPixel_, height_);
    }
}

void ofImage::saveImage(const std::string& fileName) const {
    const std::string path = ofToDataPath(fileName);
    if (pixels_.empty()) {
        reportSaveFailure(path, "the image is empty");
        return;
    }
    // Has to precede formatFor, which already asks the library about the file.
    initialiseLibrary();
    const FREE_IMAGE_FORMAT format = formatFor(path);
    if (format == FIF_UNKNOWN) {
        reportSaveFailure(path, "no image format for that name");
        return;
    }
    FIBITMAP* bitmap = toBitmap(pixels_.data(), width_, height_, bytesPerPixel_);
    if (bitmap == nullptr) {
        reportSaveFailure(path, "out of memory for the picture");
        return;
    }
    const std::string failure = writeAtomically(format, bitmap, path);
    FreeImage_Unload(bitmap);
    if (!failure.empty()) {
        reportSaveFailure(path, failure);
    }
}

void ofSaveScreen(const std::string& fileName) {
    ofImage screen;
    // Sets the type to three-byte colour; grabScreen then finds the size matching and does not
    // allocate again.
    screen.allocate(ofGetWidth(), ofGetHeight(), OF_IMAGE_COLOR);
    screen.grabScreen(0, 0, ofGetWidth(), ofGetHeight());
    screen.saveImage(fileName);
}

void ofImageShutdownLibrary() {
    if (imageLibrary.initialised) {
        FreeImage_DeInitialise();
        // Clearing the flag makes a second call do nothing and lets a later save initialise the
        // library again.
        imageLibrary.initialised = false;
    }
}
