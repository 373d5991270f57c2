/* A hook module for the tests whose Configure makes its context and then refuses: the engine
 * must still release that context. It counts what it made and what was released. */
#include <stdint.h>
#include <stdlib.h>

#include "VideoHookModule.h"

int ContextsMade = 0;
int ContextsReleased = 0;

int Configure(void** context, int argc, char* argv[]) {
    (void)argc;
    (void)argv;
    *context = malloc(16);
    if (*context != NULL) {
        ++ContextsMade;
    }
    return -1;
}

void Process(void* context, HookPicture* picture, int pixelFormat, int width, int height,
             int64_t ptsUs) {
    (void)context;
    (void)picture;
    (void)pixelFormat;
    (void)width;
    (void)height;
    (void)ptsUs;
}

void Release(void* context) {
    free(context);
    ++ContextsReleased;
}
