/*
 * Writes preview snapshots to disk in four picture formats and picks their numbered file names.
 * TakeSnapshot reads the folder and type from SettingsFile, asks SnapshotPath for the first unused
 * number, and hands the bitmap to WritePicture. WritePicture opens the file exclusively, and
 * WriteContents passes it to the coder for the chosen type. Every coder reads the bitmap through
 * ScanLine as 3-byte pixels in blue, green, red order. Each failure becomes a SnapshotError naming
 * the path and the reason, and WritePicture deletes the partial file before passing the error on.
 */
#include "Snapshot.h"

#include "BitmapConverter.h"
#include "LibraryHandles.h"

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <vector>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>

namespace talvoro {
namespace fs = std::filesystem;
namespace {

// Every error path ends here, so each message reads "<path>: <reason>".
[[noreturn]] void Fail(const fs::path& path, const std::string& reason) {
    throw SnapshotError(path.string() + ": " + reason);
}

// Writes the low `bytes` bytes of value, least significant first; for example, 54 with 4 bytes
// gives 36 00 00 00.
void PutLittleEndian(std::vector<uint8_t>& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
    }
}

// 24-bit bottom-up rows; the bitmap's rows already have the format's 4-byte padding.
bool WriteBmp(const TBitmap& picture, std::FILE* file) {
    // Relies on Stride being the padded row length; for example, 101 pixels of 3 bytes make 303
    // bytes, which pad to 304.
    const uint32_t imageBytes = static_cast<uint32_t>(picture.Stride()) * picture.Height();
    // A 14-byte file header followed by a 40-byte info header, so the pixels start at offset 54.
    constexpr uint32_t kHeaderBytes = 14 + 40;
    std::vector<uint8_t> header;
    header.push_back('B');
    header.push_back('M');
    PutLittleEndian(header, kHeaderBytes + imageBytes, 4);
    // The two reserved 16-bit fields, written as one zero word.
    PutLittleEndian(header, 0, 4);
    PutLittleEndian(header, kHeaderBytes, 4);
    // The info header's own size, then the width and height; a positive height marks the rows as
    // stored bottom-up.
    PutLittleEndian(header, 40, 4);
    PutLittleEndian(header, static_cast<uint32_t>(picture.Width()), 4);
    PutLittleEndian(header, static_cast<uint32_t>(picture.Height()), 4);
    // One colour plane at 24 bits per pixel.
    PutLittleEndian(header, 1, 2);
    PutLittleEndian(header, 24, 2);
    PutLittleEndian(header, 0, 4); // no compression
    PutLittleEndian(header, imageBytes, 4);
    PutLittleEndian(header, 2835, 4); // 72 dpi
    PutLittleEndian(header, 2835, 4);
    // Colours used and important colours are both 0, so there is no palette.
    PutLittleEndian(header, 0, 4);
    PutLittleEndian(header, 0, 4);
    if (std::fwrite(header.data(), 1, header.size(), file) != header.size()) {
        return false;
    }
    // The file wants the bottom row first, so the bitmap is walked from its last row up to row 0.
    for (int row = picture.Height() - 1; row >= 0; --row) {
        const auto stride = static_cast<std::size_t>(picture.Stride());
        if (std::fwrite(picture.ScanLine(row), 1, stride, file) != stride) {
            return false;
        }
    }
    return true;
}

// libjpeg reports errors through a callback that must not return; it jumps back here instead
// of the library's default, which ends the process.
struct JpegError {
    // Must stay the first member: libjpeg only holds a jpeg_error_mgr pointer, and JpegErrorExit
    // casts it back to the whole JpegError.
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void JpegErrorExit(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    (*info->err->format_message)(info, error->message);
    std::longjmp(error->jump, 1);
}

// Kept free of objects with destructors between setjmp and longjmp.
bool WriteJpeg(const TBitmap& picture, std::FILE* file, char* message) {
    // `message` must hold at least JMSG_LENGTH_MAX bytes.
    jpeg_compress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = JpegErrorExit;
    error.message[0] = '\0';
    // setjmp returns 0 on the first pass. A libjpeg error in any later call returns here a second
    // time with a nonzero value; the compressor is then destroyed and the text is copied to the
    // caller.
    if (setjmp(error.jump)) {
        jpeg_destroy_compress(&info);
        std::snprintf(message, JMSG_LENGTH_MAX, "%s", error.message);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, file);
    info.image_width = static_cast<JDIMENSION>(picture.Width());
    info.image_height = static_cast<JDIMENSION>(picture.Height());
    info.input_components = 3;
    info.in_color_space = JCS_EXT_BGR;
    // Must come after in_color_space, because jpeg_set_defaults picks its colour defaults from it.
    jpeg_set_defaults(&info);
    jpeg_start_compress(&info, TRUE);
    while (info.next_scanline < info.image_height) {
        // The libjpeg API takes non-const row pointers.
        auto* row = const_cast<JSAMPROW>(picture.ScanLine(static_cast<int>(info.next_scanline)));
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

// libpng requires that this callback never returns. It writes into the buffer registered as the
// error pointer, then jumps back to the setjmp in WritePng.
void PngErrorExit(png_structp png, png_const_charp text) {
    auto* message = static_cast<char*>(png_get_error_ptr(png));
    std::snprintf(message, JMSG_LENGTH_MAX, "%s", text);
    png_longjmp(png, 1);
}

bool WritePng(const TBitmap& picture, std::FILE* file, char* message) {
    // `message` becomes the error pointer, so PngErrorExit fills the caller's buffer; warnings go
    // to libpng's default handler.
    png_structp png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, message, PngErrorExit, nullptr);
    if (png == nullptr) {
        std::snprintf(message, JMSG_LENGTH_MAX, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    // When info is null, the short-circuit skips setjmp and cleans up at once, and the message
    // keeps its "write error" default. Otherwise every later libpng error lands in this branch.
    if (info == nullptr || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.Width()),
                 static_cast<png_uint_32>(picture.Height()), 8, PNG_COLOR_TYPE_RGB,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Tells libpng that the input rows are in blue, green, red order.
    png_set_bgr(png);
    for (int row = 0; row < picture.Height(); ++row) {
        png_write_row(png, const_cast<png_bytep>(picture.ScanLine(row)));
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// giflib's output callback; a count shorter than `count` tells giflib the write failed.
int GifWriteToFile(GifFileType* gif, const GifByteType* bytes, int count) {
    auto* file = static_cast<std::FILE*>(gif->UserData);
    return static_cast<int>(std::fwrite(bytes, 1, static_cast<std::size_t>(count), file));
}

void WriteGif(const TBitmap& picture, std::FILE* file, const fs::path& path) {
    const int width = picture.Width();
    const int height = picture.Height();
    // Computed in size_t so that width times height cannot overflow int.
    const std::size_t pixels = static_cast<std::size_t>(width) * height;
    std::vector<GifByteType> red(pixels), green(pixels), blue(pixels), indexes(pixels);
    for (int row = 0; row < height; ++row) {
        const uint8_t* source = picture.ScanLine(row);
        for (int column = 0; column < width; ++column) {
            const std::size_t at = static_cast<std::size_t>(row) * width + column;
            blue[at] = source[3 * column];
            green[at] = source[3 * column + 1];
            red[at] = source[3 * column + 2];
        }
    }
    // Median cut over the picture's own colours.
    int colourCount = 256;
    // colourCount goes in as the most colours allowed. The vector starts zeroed, and the map below
    // is always built with 256 entries.
    std::vector<GifColorType> palette(256);
    if (GifQuantizeBuffer(static_cast<unsigned>(width), static_cast<unsigned>(height), &colourCount,
                          red.data(), green.data(), blue.data(), indexes.data(),
                          palette.data()) == GIF_ERROR) {
        Fail(path, "cannot choose the picture's colours");
    }
    // Frees the map on every exit, including the throws from Fail; a null map is checked below.
    std::unique_ptr<ColorMapObject, void (*)(ColorMapObject*)> colourMap(
        GifMakeMapObject(256, palette.data()), GifFreeMapObject);
    int error = 0;
    GifFileType* gif = EGifOpen(file, GifWriteToFile, &error);
    if (gif == nullptr) {
        Fail(path, GifErrorString(error));
    }
    // The chain stops at the first failure: an 8-bit colour resolution and background index 0,
    // then one full-size, non-interlaced image with no local map.
    bool isWritten = colourMap != nullptr &&
                     EGifPutScreenDesc(gif, width, height, 8, 0, colourMap.get()) != GIF_ERROR &&
                     EGifPutImageDesc(gif, 0, 0, width, height, false, nullptr) != GIF_ERROR;
    for (int row = 0; isWritten && row < height; ++row) {
        isWritten = EGifPutLine(gif, indexes.data() + static_cast<std::size_t>(row) * width,
                                width) != GIF_ERROR;
    }
    // Read before EGifCloseFile releases gif; an error from a failed put takes priority over the
    // close's own error.
    const int writeError = gif->Error;
    // The close always runs, so the handle is released even after a put has failed.
    if (EGifCloseFile(gif, &error) == GIF_ERROR || !isWritten) {
        Fail(path, GifErrorString(writeError != 0 ? writeError : error));
    }
}

void WriteContents(const TBitmap& picture, std::FILE* file, const fs::path& path,
                   PictureType type) {
    // The text reported when a coder fails without setting one, such as the info-struct allocation
    // in WritePng.
    char message[JMSG_LENGTH_MAX] = "write error";
    switch (type) {
    case PictureType::BMP:
        if (!WriteBmp(picture, file)) {
            // WriteBmp fails only on a short fwrite, so errno holds the reason.
            Fail(path, std::strerror(errno));
        }
        break;
    case PictureType::JPG:
        if (!WriteJpeg(picture, file, message)) {
            Fail(path, message);
        }
        break;
    case PictureType::PNG:
        if (!WritePng(picture, file, message)) {
            Fail(path, message);
        }
        break;
    case PictureType::GIF:
        WriteGif(picture, file, path);
        break;
    }
}

} // namespace

// Tries numbers 1, 2, … in turn; for "clip.mp4", with clip_1 already taken, the result is clip_2
// plus the type's extension. symlink_status treats a dangling link as taken. A status error makes
// a name look free, and the exclusive open in WritePicture then rejects it.
fs::path SnapshotPath(const fs::path& folder, const fs::path& previewFile, PictureType type) {
    const std::string stem = previewFile.stem().string();
    const std::string_view extension = PictureTypeInfo(type).fileExtension;
    for (unsigned number = 1;; ++number) {
        fs::path candidate =
            folder / (stem + "_" + std::to_string(number) + std::string(extension));
        std::error_code error;
        if (!fs::exists(fs::symlink_status(candidate, error))) {
            return candidate;
        }
    }
}

void WritePicture(const TBitmap& picture, const fs::path& path, PictureType type) {
    // Checked before opening, so an empty picture never leaves a file behind.
    if (picture.Width() <= 0 || picture.Height() <= 0) {
        Fail(path, "no picture");
    }
    // "x": created here or not at all, so an existing file is never replaced.
    StdioFilePtr file(std::fopen(path.c_str(), "wbx"));
    if (!file) {
        Fail(path, std::strerror(errno));
    }
    try {
        WriteContents(picture, file.get(), path, type);
        // fflush pushes out the buffered data so write errors appear now; ferror also catches
        // earlier writes whose results the coders did not check.
        if (std::fflush(file.get()) != 0 || std::ferror(file.get()) != 0) {
            Fail(path, std::strerror(errno));
        }
        // Released first, so that when fclose fails and Fail throws, the handle is not closed a
        // second time.
        if (std::fclose(file.release()) != 0) {
            Fail(path, std::strerror(errno));
        }
    } catch (...) {
        // Closes the handle if it is still held (after the release above, this does nothing) so
        // the file can be deleted.
        file.reset();
        std::error_code ignored;
        // The file was created by this call, so deleting it removes only the partial picture; an
        // error here is ignored so that the original exception propagates.
        fs::remove(path, ignored);
        throw;
    }
}

SnapshotResult TakeSnapshot(SettingsFile& settings, const TBitmap& picture,
                            const fs::path& previewFile) {
    SnapshotResult result;
    // May throw filesystem_error before anything is written. The type is read even when there is
    // no picture, so result.type is always set.
    const fs::path folder = settings.ReadSnapshotFolder();
    result.type = settings.ReadPictureType();
    // Only the width is tested here; a zero height reaches WritePicture and throws a
    // SnapshotError.
    if (picture.Width() <= 0) {
        return result;
    }
    // A name taken by someone else between the look-up and the exclusive create: try the next.
    for (int attempt = 0;; ++attempt) {
        result.path = SnapshotPath(folder, previewFile, result.type);
        try {
            WritePicture(picture, result.path, result.type);
            break;
        } catch (const SnapshotError&) {
            std::error_code ignored;
            if (attempt >= 3 || !fs::exists(result.path, ignored)) {
                throw;
            }
        }
    }
    result.isTaken = true;
    return result;
}

} // namespace talvoro
