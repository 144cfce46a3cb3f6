// Counts heap allocations from outside a program, per thread and by the code that asked for
// them. Preloaded, it wraps the C allocation functions, operator new, glXSwapBuffers (to count
// frames) and pa_simple_read (the audio library's PulseAudio backend reads one block per call
// on its callback thread, so that thread's reads are its audio blocks).
//
// The counters live in the file named by SONORBIT_ALLOC_FILE, mapped shared, so a benchmark
// reads them while the program runs and takes differences over an interval. The file starts
// with a Header that gives every size, then the object records, then the thread records.
//
// "The code that asked" is the innermost stack frame outside the C and C++ runtime (libc,
// libstdc++, libgcc_s, libm, the dynamic loader) and this shim: a std::vector growing in the
// program counts as the program's, a buffer Mesa takes inside a GL call counts as Mesa's.

#include <GL/glx.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <new>
#include <pthread.h>
#include <sys/mman.h>
#include <unistd.h>
#include <unwind.h>

namespace {

constexpr uint32_t maxObjects = 128;
constexpr uint32_t maxThreads = 64;
constexpr uint32_t nameLength = 240;
constexpr int maxFrames = 64;

enum Kind : uint32_t { mallocCall, callocCall, reallocCall, alignedCall, newCall, freeCall, kinds };

// Object record flags.
constexpr uint32_t programObject = 1;
constexpr uint32_t runtimeObject = 2;

// Object 0 stands for code in no loaded object (generated code) or a stack that could not be
// walked past the runtime; the last thread record is shared by threads beyond the others.
constexpr uint32_t unknownObject = 0;
constexpr uint32_t sharedThread = maxThreads - 1;

struct Header {
    char magic[8];
    uint32_t headerSize;
    uint32_t objectSize;
    uint32_t threadSize;
    uint32_t maxObjects;
    uint32_t maxThreads;
    uint32_t nameLength;
    uint32_t kinds;
    uint32_t objects; // object records in use
    uint32_t threads; // thread records claimed; may run past maxThreads
    uint32_t reserved;
};

struct ObjectRecord {
    char name[nameLength];
    uint32_t flags;
    uint32_t reserved;
};

struct ThreadRecord {
    int32_t tid; // -1: the record shared by threads beyond the others
    uint32_t reserved;
    uint64_t swaps;
    uint64_t reads;
    uint64_t calls[kinds];
    uint64_t allocationsBy[maxObjects]; // every call but free, by the object that asked
};

struct Table {
    Header header;
    ObjectRecord objects[maxObjects];
    ThreadRecord threads[maxThreads];
};

struct RealFunctions {
    void* (*malloc)(size_t) = nullptr;
    void* (*calloc)(size_t, size_t) = nullptr;
    void* (*realloc)(void*, size_t) = nullptr;
    void (*free)(void*) = nullptr;
    int (*posixMemalign)(void**, size_t, size_t) = nullptr;
    void* (*alignedAlloc)(size_t, size_t) = nullptr;
    void* (*memalign)(size_t, size_t) = nullptr;
    void (*swapBuffers)(Display*, GLXDrawable) = nullptr;
    int (*simpleRead)(pa_simple*, void*, size_t, int*) = nullptr;
};

RealFunctions real;
bool resolving = false;

// Null until the constructor has mapped the file: start-up before that is not counted.
Table* table = nullptr;
// Where each object record's object starts in memory, to find records without names.
const void* objectStarts[maxObjects];
std::atomic<bool> addingObject{false};
const void* shimStart = nullptr;

// The thread's record, and whether it is inside the counting (whose own helpers may allocate).
// Initial-exec: a preloaded object's TLS is static, so reaching it never allocates.
__attribute__((tls_model("initial-exec"))) thread_local ThreadRecord* ownRecord = nullptr;
__attribute__((tls_model("initial-exec"))) thread_local bool counting = false;

// dlsym itself may allocate before the real functions are known; those few early blocks come
// from here. Each carries its size in front, for realloc, and they are never given back.
alignas(16) char bootstrap[64 * 1024];
size_t bootstrapUsed = 0;
constexpr size_t bootstrapHeader = 16;

void* bootstrapAllocate(size_t size) {
    const size_t total = bootstrapHeader + ((size + 15) & ~size_t{15});
    if (total > sizeof(bootstrap) - bootstrapUsed) {
        return nullptr;
    }
    char* block = bootstrap + bootstrapUsed;
    bootstrapUsed += total;
    std::memcpy(block, &size, sizeof(size));
    return block + bootstrapHeader;
}

bool fromBootstrap(const void* pointer) {
    const char* p = static_cast<const char*>(pointer);
    return p >= bootstrap && p < bootstrap + sizeof(bootstrap);
}

size_t bootstrapSize(const void* pointer) {
    size_t size = 0;
    std::memcpy(&size, static_cast<const char*>(pointer) - bootstrapHeader, sizeof(size));
    return size;
}

template <typename Function> void next(Function& function, const char* name) {
    function = reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

void resolve() {
    resolving = true;
    next(real.malloc, "malloc");
    next(real.calloc, "calloc");
    next(real.realloc, "realloc");
    next(real.free, "free");
    next(real.posixMemalign, "posix_memalign");
    next(real.alignedAlloc, "aligned_alloc");
    next(real.memalign, "memalign");
    resolving = false;
}

void increment(uint64_t& counter) { __atomic_fetch_add(&counter, 1, __ATOMIC_RELAXED); }

bool startsWith(const char* text, const char* prefix) {
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

const char* baseName(const char* path) {
    const char* slash = std::strrchr(path, '/');
    return slash == nullptr ? path : slash + 1;
}

bool isRuntime(const char* path, const void* start) {
    const char* name = baseName(path);
    return start == shimStart || startsWith(name, "libc.so") || startsWith(name, "libstdc++.so") ||
           startsWith(name, "libgcc_s.so") || startsWith(name, "libm.so") ||
           startsWith(name, "ld-linux");
}

void describeObject(ObjectRecord& record, const dl_find_object& found) {
    const char* path = found.dlfo_link_map->l_name;
    // The dynamic loader names every object but the program itself.
    if (path[0] == '\0') {
        const ssize_t length = readlink("/proc/self/exe", record.name, nameLength - 1);
        record.name[length > 0 ? length : 0] = '\0';
        record.flags = programObject;
        return;
    }
    std::strncpy(record.name, path, nameLength - 1);
    record.flags = isRuntime(path, found.dlfo_map_start) ? runtimeObject : 0;
}

// Rare (once per object), so a spin lock will do; it never waits on anything that allocates.
uint32_t addObject(const dl_find_object& found) {
    while (addingObject.exchange(true, std::memory_order_acquire)) {
    }
    const uint32_t used = table->header.objects;
    uint32_t index = unknownObject;
    for (uint32_t i = 1; i < used && index == unknownObject; ++i) {
        if (objectStarts[i] == found.dlfo_map_start) {
            index = i;
        }
    }
    if (index == unknownObject && used < maxObjects) {
        index = used;
        describeObject(table->objects[index], found);
        objectStarts[index] = found.dlfo_map_start;
        __atomic_store_n(&table->header.objects, used + 1, __ATOMIC_RELEASE);
    }
    addingObject.store(false, std::memory_order_release);
    return index;
}

// _dl_find_object takes no lock and does not allocate, unlike dladdr, which also searches
// the symbol table: cheap enough to ask for every frame of every allocation.
uint32_t objectAt(uintptr_t address) {
    dl_find_object found{};
    if (_dl_find_object(reinterpret_cast<void*>(address), &found) != 0) {
        return unknownObject;
    }
    const uint32_t used = __atomic_load_n(&table->header.objects, __ATOMIC_ACQUIRE);
    for (uint32_t i = 1; i < used; ++i) {
        if (objectStarts[i] == found.dlfo_map_start) {
            return i;
        }
    }
    return addObject(found);
}

struct Walk {
    int frames = 0;
    uint32_t innermost = unknownObject; // first object past the shim, should all be runtime
    uint32_t caller = unknownObject;
    bool found = false;
};

_Unwind_Reason_Code visitFrame(_Unwind_Context* context, void* argument) {
    Walk& walk = *static_cast<Walk*>(argument);
    int beforeInstruction = 0;
    const uintptr_t ip = _Unwind_GetIPInfo(context, &beforeInstruction);
    // A return address may be the first byte after a call at the end of a function; one byte
    // back is inside the call, in the calling object.
    const uint32_t object = objectAt(beforeInstruction != 0 ? ip : ip - 1);
    const bool runtime = object != unknownObject && (table->objects[object].flags & runtimeObject);
    const bool shim = object != unknownObject && objectStarts[object] == shimStart;
    if (!shim && walk.innermost == unknownObject) {
        walk.innermost = object;
    }
    if (!runtime) {
        walk.caller = object;
        walk.found = true;
        return _URC_END_OF_STACK;
    }
    return ++walk.frames < maxFrames ? _URC_NO_REASON : _URC_END_OF_STACK;
}

uint32_t callingObject() {
    Walk walk;
    _Unwind_Backtrace(visitFrame, &walk);
    return walk.found ? walk.caller : walk.innermost;
}

ThreadRecord& threadRecord() {
    if (ownRecord == nullptr) {
        uint32_t slot = __atomic_fetch_add(&table->header.threads, 1, __ATOMIC_RELAXED);
        if (slot >= sharedThread) {
            slot = sharedThread;
            table->threads[slot].tid = -1;
        } else {
            table->threads[slot].tid = gettid();
        }
        ownRecord = &table->threads[slot];
    }
    return *ownRecord;
}

void count(Kind kind) {
    if (table == nullptr || counting) {
        return;
    }
    counting = true;
    ThreadRecord& record = threadRecord();
    increment(record.calls[kind]);
    if (kind != freeCall) {
        increment(record.allocationsBy[callingObject()]);
    }
    counting = false;
}

void ensureResolved() {
    if (real.malloc == nullptr && !resolving) {
        resolve();
    }
}

void* allocateForNew(size_t size) {
    ensureResolved();
    count(newCall);
    for (;;) {
        if (void* block = real.malloc(size)) {
            return block;
        }
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            return nullptr;
        }
        handler();
    }
}

void* allocateAlignedForNew(size_t size, std::align_val_t alignment) {
    ensureResolved();
    count(newCall);
    const size_t bytes = std::max(static_cast<size_t>(alignment), sizeof(void*));
    for (;;) {
        void* block = nullptr;
        if (real.posixMemalign(&block, bytes, size) == 0) {
            return block;
        }
        const std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) {
            return nullptr;
        }
        handler();
    }
}

void* orThrow(void* block) {
    if (block == nullptr) {
        throw std::bad_alloc();
    }
    return block;
}

// The nothrow forms go through the throwing ones, as the standard library's do, so that a
// new-handler that throws still ends in a null result.
template <typename Allocate> void* orNull(Allocate allocate) noexcept {
    try {
        return allocate();
    } catch (...) {
        return nullptr;
    }
}

Table* mapTable(const char* path) {
    const int file = open(path, O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (file < 0) {
        return nullptr;
    }
    void* memory = MAP_FAILED;
    if (ftruncate(file, sizeof(Table)) == 0) {
        memory = mmap(nullptr, sizeof(Table), PROT_READ | PROT_WRITE, MAP_SHARED, file, 0);
    }
    close(file);
    return memory == MAP_FAILED ? nullptr : static_cast<Table*>(memory);
}

void fillHeader(Header& header) {
    std::memcpy(header.magic, "SBALLOC1", sizeof(header.magic));
    header.headerSize = sizeof(Header);
    header.objectSize = sizeof(ObjectRecord);
    header.threadSize = sizeof(ThreadRecord);
    header.maxObjects = maxObjects;
    header.maxThreads = maxThreads;
    header.nameLength = nameLength;
    header.kinds = kinds;
    header.objects = 1;
    header.threads = 0;
}

// A forked child shares the mapping and the parent's thread records: it counts nothing.
void stopCountingInChild() { table = nullptr; }

__attribute__((constructor)) void openTable() {
    ensureResolved();
    const char* path = std::getenv("SONORBIT_ALLOC_FILE");
    Table* mapped = path == nullptr ? nullptr : mapTable(path);
    // A program the process starts must not open (and truncate) the same file.
    unsetenv("SONORBIT_ALLOC_FILE");
    if (mapped == nullptr) {
        return;
    }
    pthread_atfork(nullptr, nullptr, stopCountingInChild);
    fillHeader(mapped->header);
    std::strcpy(mapped->objects[unknownObject].name, "(unknown)");
    dl_find_object self{};
    if (_dl_find_object(reinterpret_cast<void*>(&openTable), &self) == 0) {
        shimStart = self.dlfo_map_start;
    }
    table = mapped;
    // The unwinder sets itself up on first use; better here than inside a counted call.
    counting = true;
    Walk walk;
    _Unwind_Backtrace(visitFrame, &walk);
    counting = false;
}

} // namespace

extern "C" {

void* malloc(size_t size) {
    if (real.malloc == nullptr) {
        if (resolving) {
            return bootstrapAllocate(size);
        }
        resolve();
    }
    count(mallocCall);
    return real.malloc(size);
}

void* calloc(size_t number, size_t size) {
    if (real.calloc == nullptr) {
        if (resolving) {
            // The bootstrap buffer is static, so still zero.
            return number != 0 && size > SIZE_MAX / number ? nullptr
                                                           : bootstrapAllocate(number * size);
        }
        resolve();
    }
    count(callocCall);
    return real.calloc(number, size);
}

void* realloc(void* pointer, size_t size) {
    ensureResolved();
    if (fromBootstrap(pointer)) {
        void* moved = malloc(size);
        if (moved != nullptr) {
            std::memcpy(moved, pointer, std::min(size, bootstrapSize(pointer)));
        }
        return moved;
    }
    count(reallocCall);
    return real.realloc(pointer, size);
}

void free(void* pointer) {
    if (pointer == nullptr || fromBootstrap(pointer)) {
        return;
    }
    ensureResolved();
    count(freeCall);
    real.free(pointer);
}

// glibc's own reallocarray would reach its realloc without passing through the one above.
void* reallocarray(void* pointer, size_t number, size_t size) {
    if (number != 0 && size > SIZE_MAX / number) {
        errno = ENOMEM;
        return nullptr;
    }
    return realloc(pointer, number * size);
}

int posix_memalign(void** result, size_t alignment, size_t size) {
    ensureResolved();
    count(alignedCall);
    return real.posixMemalign(result, alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    ensureResolved();
    count(alignedCall);
    return real.alignedAlloc(alignment, size);
}

void* memalign(size_t alignment, size_t size) {
    ensureResolved();
    count(alignedCall);
    return real.memalign(alignment, size);
}

void glXSwapBuffers(Display* display, GLXDrawable drawable) {
    if (real.swapBuffers == nullptr) {
        next(real.swapBuffers, "glXSwapBuffers");
    }
    real.swapBuffers(display, drawable);
    if (table != nullptr) {
        increment(threadRecord().swaps);
    }
}

int pa_simple_read(pa_simple* stream, void* data, size_t bytes, int* error) {
    if (real.simpleRead == nullptr) {
        next(real.simpleRead, "pa_simple_read");
    }
    if (table != nullptr) {
        increment(threadRecord().reads);
    }
    return real.simpleRead(stream, data, bytes, error);
}

} // extern "C"

// The usual operator delete calls free, which is counted above, so only new is replaced.
void* operator new(size_t size) { return orThrow(allocateForNew(size)); }
void* operator new[](size_t size) { return orThrow(allocateForNew(size)); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return orNull([size] { return ::operator new(size); });
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return orNull([size] { return ::operator new(size); });
}
void* operator new(size_t size, std::align_val_t alignment) {
    return orThrow(allocateAlignedForNew(size, alignment));
}
void* operator new[](size_t size, std::align_val_t alignment) {
    return orThrow(allocateAlignedForNew(size, alignment));
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return orNull([size, alignment] { return ::operator new(size, alignment); });
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return orNull([size, alignment] { return ::operator new(size, alignment); });
}
