/* How a preloaded shim and its test tell each other where they are: through files the
 * environment names. Each shim that includes this has its own names. */
#pragma once

#include <fcntl.h>
#include <stdbool.h>
#include <stdlib.h>
#include <unistd.h>

/* Whether the file the variable names exists (no variable: no). */
static inline bool shim_file_exists(const char* variable) {
    const char* path = getenv(variable);
    return path != NULL && access(path, F_OK) == 0;
}

/* Creates the file the variable names, if it names one. */
static inline void shim_create_file(const char* variable) {
    const char* path = getenv(variable);
    if (path != NULL) {
        const int file = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (file >= 0) {
            close(file);
        }
    }
}
