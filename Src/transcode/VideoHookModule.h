/* The interface of a video hook module: a shared library that the "vhook" option loads and that
 * sees every decoded picture of a conversion before it is filtered, scaled and encoded.
 *
 * A module exports three functions with C linkage, found by name:
 *
 *   int  Configure(void** context, int argc, char* argv[]);
 *   void Process(void* context, HookPicture* picture, int pixelFormat, int width, int height,
 *                int64_t ptsUs);
 *   void Release(void* context);
 *
 * Configure is called once when the option is applied, with the words of the option's text
 * (argv[0] is the module's path, argv[argc] is null); it may store a context of its own in
 * *context and returns 0 on success, anything else refuses the option. The words stay valid
 * until Release. Configure may be left out by a module that takes no arguments.
 *
 * Process is required. It runs on the task's worker thread for every decoded picture, in the
 * decoder's pixel format (an AVPixelFormat value of the FFmpeg the program was built with; read
 * it with <libavutil/pixfmt.h> and <libavutil/pixdesc.h>), and may change the picture's pixels in
 * place. ptsUs is the picture's time in microseconds. Several tasks may run at once, each with
 * its own context: keep state in the context, not in globals.
 *
 * Release (optional) is called once when the task is cleaned up; free the context there. The
 * library itself stays loaded for the life of the process.
 *
 * The program loads the module with RTLD_NOW | RTLD_LOCAL and does not change the current folder
 * or the library search path; a module with libraries of its own beside it finds them through
 * its RUNPATH (link with -Wl,-rpath,'$ORIGIN').
 */
#ifndef TALVORO_VIDEO_HOOK_MODULE_H
#define TALVORO_VIDEO_HOOK_MODULE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The planes of a picture: up to four plane pointers and their line sizes in bytes. */
typedef struct HookPicture {
    uint8_t* data[4];
    int linesize[4];
} HookPicture;

typedef int (*HookConfigureFunction)(void** context, int argc, char* argv[]);
typedef void (*HookProcessFunction)(void* context, HookPicture* picture, int pixelFormat, int width,
                                    int height, int64_t ptsUs);
typedef void (*HookReleaseFunction)(void* context);

#ifdef __cplusplus
}
#endif

#endif /* TALVORO_VIDEO_HOOK_MODULE_H */
