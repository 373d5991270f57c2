/* A hook module for the tests with Process alone: it takes no arguments, so a command line with
 * arguments must be refused, one without must load. It leaves the pictures as they are. */
#include <stdint.h>

#include "VideoHookModule.h"

void Process(void* context, HookPicture* picture, int pixelFormat, int width, int height,
             int64_t ptsUs) {
    (void)context;
    (void)picture;
    (void)pixelFormat;
    (void)width;
    (void)height;
    (void)ptsUs;
}
