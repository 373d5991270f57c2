/* An example video hook module: inverts a horizontal band of every picture's first plane (the
 * luma of YUV pictures, all colours of packed RGB ones).
 *
 * How to write a module (see Src/transcode/VideoHookModule.h for the whole interface):
 *   - export Configure, Process and Release with C linkage, nothing else is looked up;
 *   - keep all state in the context that Configure hands back, since several conversions may use
 *     the module at the same time;
 *   - change the picture in place in Process, within width x height of each plane;
 *   - build it as a shared library: cc -shared -fPIC invert_band.c -o invert_band.so $(pkg-config
 *     --cflags --libs libavutil)
 *
 * Use: vhook=/path/invert_band.so 40 16 (band from row 40, 16 rows high), or with "|" between the
 * words when the path has blanks: vhook=/my hooks/invert_band.so|40|16. Without arguments the
 * band is the first 16 rows. Configure refuses arguments that are not whole numbers.
 */
#include <stdint.h>
#include <stdlib.h>

#include <libavutil/imgutils.h>

#include "VideoHookModule.h"

typedef struct BandContext {
    int firstRow;
    int rowCount;
} BandContext;

/* A whole number of at least 0, or -1. */
static int ParseCount(const char* text) {
    char* end = NULL;
    const long value = strtol(text, &end, 10);
    if (end == text || *end != '\0' || value < 0 || value > 1000000) {
        return -1;
    }
    return (int)value;
}

int Configure(void** context, int argc, char* argv[]) {
    BandContext* band = calloc(1, sizeof *band);
    if (band == NULL) {
        return -1;
    }
    band->firstRow = 0;
    band->rowCount = 16;
    if (argc > 1) {
        band->firstRow = ParseCount(argv[1]);
    }
    if (argc > 2) {
        band->rowCount = ParseCount(argv[2]);
    }
    if (argc > 3 || band->firstRow < 0 || band->rowCount < 0) {
        free(band);
        return -1;
    }
    *context = band;
    return 0;
}

void Process(void* context, HookPicture* picture, int pixelFormat, int width, int height,
             int64_t ptsUs) {
    (void)ptsUs;
    const BandContext* band = context;
    const int rowBytes = av_image_get_linesize((enum AVPixelFormat)pixelFormat, width, 0);
    if (band == NULL || rowBytes <= 0 || picture->data[0] == NULL) {
        return;
    }
    for (int row = band->firstRow; row < band->firstRow + band->rowCount && row < height; ++row) {
        uint8_t* pixel = picture->data[0] + (ptrdiff_t)row * picture->linesize[0];
        for (int i = 0; i < rowBytes; ++i) {
            pixel[i] = (uint8_t)(255 - pixel[i]);
        }
    }
}

void Release(void* context) {
    free(context);
}
