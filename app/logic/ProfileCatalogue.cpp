/*
 * Holds the fixed catalogue of output profiles and the option lists they draw from, all built at
 * compile time. Each profile row picks, for every option slot, a list from kOptionListTable plus a
 * 1-based default entry: C resolves the list name through the consteval ListNamed, and VideoLists
 * or AudioLists place the choices in slot order, with the volume slot always at kVolumeDefault.
 * Pages group runs of consecutive profile indices, and static_asserts prove the profile table is
 * strictly ascending, every default exists and the pages cover the table exactly. At run time the
 * ProfileCatalogue functions only read these tables and return spans, pointers into them or
 * nullptr.
 */
#include "ProfileCatalogue.h"

#include <algorithm>

namespace talvoro {
namespace {

// Entry texts are shown and matched exactly: keep spaces and full-width characters as they are.
// clang-format off
constexpr std::string_view kVC1Entries[] = {"Divx 5 视频压缩器", "MPEG4 视频压缩器",
    "XviD 视频压缩器1", "XviD 视频压缩器2", "Divx 视频压缩器", "Mjpeg 视频压缩器",
    "H264/AVC高清视频压缩器"};
// Holds the same five codecs as kVC3, kVC4 and kVC22, in another order; since most profiles open
// at entry 1, the order decides which codec is preselected. Its "MPEG4视频压缩器" has no space, unlike
// the "MPEG4 视频压缩器" of kVC1, so under exact matching the two are different entries.
constexpr std::string_view kVC2Entries[] = {"MPEG4视频压缩器", "Divx 5 视频压缩器",
    "XviD 视频压缩器1", "XviD 视频压缩器2", "H264/AVC高清视频压缩器"};
constexpr std::string_view kVC3Entries[] = {"MPEG4视频压缩器", "XviD 视频压缩器1",
    "XviD 视频压缩器2", "H264/AVC高清视频压缩器", "Divx 5 视频压缩器"};
// The video codec list used most often: default 1 opens at the MPEG4 entry, while profiles 11 and
// 317 use default 5, its last entry, the H264/AVC one.
constexpr std::string_view kVC4Entries[] = {"MPEG4视频压缩器", "XviD 视频压缩器1",
    "XviD 视频压缩器2", "Divx 5 视频压缩器", "H264/AVC高清视频压缩器"};
constexpr std::string_view kVC5Entries[] = {"FLASH格式视频压缩器"};
constexpr std::string_view kVC6Entries[] = {"FLV格式视频压缩器"};
constexpr std::string_view kVC7Entries[] = {"RM视频压缩器1", "RM视频压缩器2"};
constexpr std::string_view kVC8Entries[] = {"QuickTime视频压缩器"};
constexpr std::string_view kVC9Entries[] = {"MPEG视频压缩器"};
constexpr std::string_view kVC10Entries[] = {"PAL_DVD视频压缩器", "NTSC_DVD视频压缩器"};
constexpr std::string_view kVC11Entries[] = {"PAL_SVCD视频压缩器", "NTSC_SVCD视频压缩器"};
constexpr std::string_view kVC12Entries[] = {"PAL_VCD视频压缩器", "NTSC_VCD视频压缩器"};
constexpr std::string_view kVC13Entries[] = {"WMV视频压缩器"};
constexpr std::string_view kVC14Entries[] = {"ASF视频压缩器"};
constexpr std::string_view kVC15Entries[] = {"Mjpeg 视频压缩器"};
// kVC16, kVC17 and kVC18 put the H263 entry where the other lists have H264/AVC; profile 106 takes
// kVC18 at 3, which is that H263 entry and the list's last.
constexpr std::string_view kVC16Entries[] = {"MPEG4视频压缩器", "XviD 视频压缩器1",
    "XviD 视频压缩器2", "Divx 5 视频压缩器", "H263高清视频压缩器"};
constexpr std::string_view kVC17Entries[] = {"XviD 视频压缩器1", "XviD 视频压缩器2",
    "Divx 5 视频压缩器", "MPEG4视频压缩器", "H263高清视频压缩器"};
constexpr std::string_view kVC18Entries[] = {"XviD 视频压缩器1", "XviD 视频压缩器2",
    "H263高清视频压缩器"};
// Reached only through AudioLists, as the video codec of each audio-only profile; no VideoLists
// row names it.
constexpr std::string_view kVC19Entries[] = {"该格式无视频"};
// kVC1 without the Mjpeg entry; profile 303 opens it at 2, "MPEG4 视频压缩器", the others at 1.
constexpr std::string_view kVC20Entries[] = {"Divx 5 视频压缩器", "MPEG4 视频压缩器",
    "XviD 视频压缩器1", "XviD 视频压缩器2", "Divx 视频压缩器", "H264/AVC高清视频压缩器"};
// Opened at different numbers by different rows: 1 gives H264/AVC, 2 gives "Divx 5 视频压缩器" (profile
// 314), 3 gives "MPEG4 视频压缩器" (profile 315) and 4 gives "XviD 视频压缩器1" (profile 310).
constexpr std::string_view kVC21Entries[] = {"H264/AVC高清视频压缩器", "Divx 5 视频压缩器",
    "MPEG4 视频压缩器", "XviD 视频压缩器1", "XviD 视频压缩器2", "Divx 视频压缩器"};
// Default 2 gives "MPEG4视频压缩器", 3 gives "XviD 视频压缩器1" (profile 318) and 5 gives the H264/AVC entry
// (profiles 311 and 313).
constexpr std::string_view kVC22Entries[] = {"Divx 5 视频压缩器", "MPEG4视频压缩器",
    "XviD 视频压缩器1", "XviD 视频压缩器2", "H264/AVC高清视频压缩器"};
// Profile 319 opens it at 5, "XviD 视频压缩器2".
constexpr std::string_view kVC23Entries[] = {"H264/AVC高清视频压缩器", "Divx 5 视频压缩器",
    "MPEG4 视频压缩器", "XviD 视频压缩器1", "XviD 视频压缩器2", "Divx 视频压缩器",
    "Mjpeg 视频压缩器"};
// Every row that takes this list opens it at 3, "528 kbps(中等质量)".
constexpr std::string_view kVB1Entries[] = {"128 kbps(超低质量)", "288 kbps(低质量)",
    "528 kbps(中等质量)", "816 kbps(高质量)", "1200 kbps(很高质量)", "1600 kbps(极高质量)",
    "1800 kbps(极高质量)", "2000 kbps(极高质量)"};
constexpr std::string_view kVB2Entries[] = {"216 kbps(超低质量)", "384 kbps(低质量)",
    "512 kbps(中等质量)", "768 kbps(高质量)", "1500 kbps(很高质量)"};
constexpr std::string_view kVB3Entries[] = {"216 kbps(超低质量)", "384 kbps(低质量)",
    "512 kbps(中等质量)", "768 kbps(高质量)", "1000 kbps(很高质量)", "1200 kbps(很高质量)",
    "1400 kbps(很高质量)", "1500 kbps(很高质量)", "1600 kbps(极高质量)", "1800 kbps(极高质量)",
    "2000 kbps(极高质量)", "2500 kbps(极高质量)"};
// Entries up to 1500 kbps have a space before the parenthesis and the last two do not; matching is
// exact, so that difference has to stay. Default 3 gives "600 kbps (中等质量)".
constexpr std::string_view kVB4Entries[] = {"192 kbps (超低质量)", "384 kbps (低质量)",
    "600 kbps (中等质量)", "768 kbps (高质量)", "1000 kbps (很高质量)", "1200 kbps (很高质量)",
    "1500 kbps (很高质量)", "1800 kbps(极高质量)", "2000 kbps(极高质量)"};
// Profiles 10 and 12 open it at 4, "600 kbps (中等质量)", because 528 kbps is inserted at 3.
constexpr std::string_view kVB5Entries[] = {"192 kbps (超低质量)", "384 kbps (低质量)",
    "528 kbps (中等质量)", "600 kbps (中等质量)", "768 kbps (高质量)", "816 kbps (高质量)",
    "1000 kbps (很高质量)", "1200 kbps (很高质量)", "1500 kbps (很高质量)", "1800 kbps(极高质量)",
    "2000 kbps(极高质量)"};
// Profile 24 opens it at 9, "3000 kbps(高质量)".
constexpr std::string_view kVB6Entries[] = {"128 kbps(超低质量)", "288 kbps(低质量)",
    "528 kbps(低质量)", "816 kbps(低质量)", "1200 kbps(一般质量)", "1600 kbps(一般质量)",
    "1800 kbps(一般质量)", "2000 kbps(中等质量)", "3000 kbps(高质量)", "4000 kbps(高质量)",
    "5000 kbps(极高质量)", "6000 kbps(极高质量)", "7000 kbps(极高质量)", "8000 kbps(极高质量)",
    "9000 kbps(极高质量)"};
// Plain rates with no quality label; rows open it at 10, "128 kbps".
constexpr std::string_view kVB7Entries[] = {"8 kbps", "16 kbps", "24 kbps", "32 kbps", "48 kbps",
    "56 kbps", "64 kbps", "80 kbps", "96 kbps", "128 kbps", "160 kbps", "192 kbps", "256 kbps",
    "320 kbps", "384 kbps"};
// kVB7 with 512 and 600 kbps added at the end, so numbers below 16 pick the same rates as in kVB7:
// 10 gives "128 kbps" (profiles 103, 107) and 11 gives "160 kbps" (profiles 102, 112).
constexpr std::string_view kVB8Entries[] = {"8 kbps", "16 kbps", "24 kbps", "32 kbps", "48 kbps",
    "56 kbps", "64 kbps", "80 kbps", "96 kbps", "128 kbps", "160 kbps", "192 kbps", "256 kbps",
    "320 kbps", "384 kbps", "512 kbps", "600 kbps"};
// Profile 106 opens it at 4, "256 kbps".
constexpr std::string_view kVB9Entries[] = {"128 kbps", "160 kbps", "192 kbps", "256 kbps",
    "320 kbps", "384 kbps"};
// Reached only through AudioLists; its single entry makes 1 the only valid default.
constexpr std::string_view kVB10Entries[] = {"无"};
// Defaults 5 to 8 used by the 300-range rows give 1000, 1200, 1600 and 1800 kbps in that order.
constexpr std::string_view kVB11Entries[] = {"128 kbps(超低质量)", "288 kbps(低质量)",
    "528 kbps(中等质量)", "816 kbps(高质量)", "1000 kbps(高质量)", "1200 kbps(很高质量)",
    "1600 kbps(极高质量)", "1800 kbps(极高质量)", "2000 kbps(极高质量)", "2500 kbps(极高质量)",
    "3000 kbps(极高质量)"};
// Default 7 gives "1000 kbps (很高质量)", 8 gives 1200 kbps and 9 gives 1500 kbps; the first two
// entries come before 528 so these numbers differ from kVB11's.
constexpr std::string_view kVB12Entries[] = {"192 kbps (超低质量)", "384 kbps (低质量)",
    "528 kbps (中等质量)", "600 kbps (中等质量)", "768 kbps (高质量)", "816 kbps (高质量)",
    "1000 kbps (很高质量)", "1200 kbps (很高质量)", "1500 kbps (很高质量)", "1800 kbps(极高质量)",
    "2000 kbps(极高质量)", "2500 kbps(极高质量)", "3000 kbps(极高质量)"};
// Starts at 768 kbps; profile 305 opens it at 6, "1800 kbps(极高质量)".
constexpr std::string_view kVB13Entries[] = {"768 kbps (高质量)", "816 kbps (高质量)",
    "1000 kbps (很高质量)", "1200 kbps (很高质量)", "1500 kbps (很高质量)", "1800 kbps(极高质量)",
    "2000 kbps(极高质量)", "2500 kbps(极高质量)", "3000 kbps(极高质量)", "3500 kbps(极高质量)"};
// Profile 307 opens it at 5, "1200 kbps(很高质量)", and profile 317 at 6, 1600 kbps.
constexpr std::string_view kVB14Entries[] = {"128 kbps(超低质量)", "288 kbps(低质量)",
    "528 kbps(中等质量)", "816 kbps(高质量)", "1200 kbps(很高质量)", "1600 kbps(极高质量)",
    "1800 kbps(极高质量)", "2000 kbps(极高质量)", "2500 kbps(极高质量)", "3000 kbps(极高质量)"};
// Profile 313 opens it at 10, "1800 kbps(极高质量)".
constexpr std::string_view kVB15Entries[] = {"192 kbps (超低质量)", "384 kbps (低质量)",
    "528 kbps (中等质量)", "600 kbps (中等质量)", "768 kbps (高质量)", "816 kbps (高质量)",
    "1000 kbps (很高质量)", "1200 kbps (很高质量)", "1500 kbps (很高质量)", "1800 kbps(极高质量)",
    "2000 kbps(极高质量)", "2500 kbps(极高质量)", "3000 kbps(极高质量)", "3500 kbps(极高质量)"};
// Profile 315 opens it at 7, "1600 kbps(极高质量)".
constexpr std::string_view kVB16Entries[] = {"128 kbps(超低质量)", "288 kbps(低质量)",
    "528 kbps(中等质量)", "816 kbps(高质量)", "1000 kbps(高质量)", "1200 kbps(很高质量)",
    "1600 kbps(极高质量)", "1800 kbps(极高质量)", "2000 kbps(极高质量)", "2500 kbps(极高质量)",
    "3000 kbps(极高质量)", "3500 kbps(极高质量)", "4000 kbps(极高质量)"};
// Entry 1 keeps the source resolution, which profile 15 opens at; the other rows take 4,
// "320*240".
constexpr std::string_view kSZ1Entries[] = {"保持原分辨率", "176*144", "240*176", "320*240",
    "352*240", "352*288", "384*288", "480*480", "480*576", "640*368", "640*480", "704*480",
    "704*576", "720*480", "720*576", "1280*720"};
// The third and fourth entries have two spaces after the size; they are kept because entries are
// matched as written. Profile 4 opens at 1.
constexpr std::string_view kSZ2Entries[] = {"320*240 (PSP所有固件版本适用)",
    "368*208 (PSP 2.0或更高固件版本适用)", "480*272  (PSP 3.03或更高固件版本适用)",
    "720*480  (PSP 3.4或更高固件版本适用)"};
// Profile 5 opens it at 5, "720*480  (标清SD格式)".
constexpr std::string_view kSZ3Entries[] = {"320*240 (PSP所有固件版本适用)",
    "368*208 (PSP 2.0或更高固件版本适用)", "480*272  (PSP 3.03或更高固件版本适用)",
    "640*480  (PSP 3.03或更高固件版本适用)", "720*480  (标清SD格式)", "1280*720  (高清晰HD格式)",
    "1920*1080  (高清晰HD格式)"};
// Not in ascending size ("176*144" precedes "160*120"), so an entry number cannot be derived from
// the size; default 4 gives "320*240".
constexpr std::string_view kSZ4Entries[] = {"128*96", "176*144", "160*120", "320*240", "352*288",
    "368*208", "640*480"};
// Profile 100 opens it at 2, "176*144".
constexpr std::string_view kSZ5Entries[] = {"128*96", "176*144", "352*288", "704*576"};
// Default 5 gives "176*144"; profile 105 takes 11, the last entry "320*240", so adding before it
// shifts that default and removing any entry fails the default check.
constexpr std::string_view kSZ6Entries[] = {"112*96", "128*96", "160*112", "160*120", "176*144",
    "192*144", "208*176", "220*176", "320*208", "320*224", "320*240"};
// kSZ6 with two larger sizes appended; profiles 106 and 107 open it at 12, "352*288".
constexpr std::string_view kSZ7Entries[] = {"112*96", "128*96", "160*112", "160*120", "176*144",
    "192*144", "208*176", "220*176", "320*208", "320*224", "320*240", "352*288", "480*360"};
// Reached only through AudioLists as the frame size of audio-only profiles.
constexpr std::string_view kSZ8Entries[] = {"无"};
// 25 entries; rows open it at 1 (source size), 12 "704*480", 16 "1024*768", 18 "1280*1024" or 21
// "1920*1080".
constexpr std::string_view kSZ9Entries[] = {"保持原分辨率", "176*144", "240*176", "320*240",
    "352*240", "352*288", "384*288", "480*480", "480*576", "640*368", "640*480", "704*480",
    "704*576", "720*480", "720*576", "1024*768", "1280*720", "1280*1024", "1600*1024", "1600*1200",
    "1920*1080", "1920*1200", "1920*1600", "2048*1536", "2560*1600"};
// Profile 315 opens it at 13, the last entry "4096*3112", so removing any entry here breaks the
// default check.
constexpr std::string_view kSZ10Entries[] = {"保持原分辨率", "1024*768", "1280*720", "1280*1024",
    "1600*1024", "1600*1200", "1920*1080", "1920*1200", "1920*1600", "2048*1536", "2560*1600",
    "3656*2664", "4096*3112"};
// Profile 316 is its only user and opens it at 1, the source size.
constexpr std::string_view kSZ11Entries[] = {"保持原分辨率", "640*480", "704*480", "704*576",
    "720*480", "720*576", "1024*768", "1280*720", "1280*1024", "1600*1024", "1600*1200",
    "1920*1080", "1920*1200", "1920*1600", "2048*1536", "2560*1600"};
// Profile 317 opens it at 7, "1920*1080".
constexpr std::string_view kSZ12Entries[] = {"保持原分辨率", "1024*768", "1280*720", "1280*1024",
    "1600*1024", "1600*1200", "1920*1080", "1920*1200", "1920*1600", "2048*1536", "2560*1600"};
// Entry 1 keeps the source rate; default 10 gives "25.00", 11 "29.97" and 12 "30.00", the last
// entry.
constexpr std::string_view kFR1Entries[] = {"保持原帧速率", "10.00", "13.00", "15.00", "18.00",
    "20.00", "23.00", "23.97", "24.00", "25.00", "29.97", "30.00"};
// Profile 4 opens it at 3, "29.97".
constexpr std::string_view kFR2Entries[] = {"15.00", "23.98", "29.97"};
// Profile 5 opens it at 6, "29.97".
constexpr std::string_view kFR3Entries[] = {"20.00", "23.97", "23.98", "24.00", "25.00", "29.97",
    "30.00"};
// Written without decimals, so "24" here and "24.00" in kFR1 are different texts. Default 7 gives
// "25", 8 "29.97" and 9 the last, "30".
constexpr std::string_view kFR4Entries[] = {"10", "12", "15", "20", "23.98", "24", "25", "29.97",
    "30"};
// kFR1 without "29.97"; because the gap lies after "25.00", default 10 still picks "25.00".
constexpr std::string_view kFR5Entries[] = {"保持原帧速率", "10.00", "13.00", "15.00", "18.00",
    "20.00", "23.00", "23.97", "24.00", "25.00", "30.00"};
// Default 6 gives "12" and 7 gives "15".
constexpr std::string_view kFR6Entries[] = {"1", "2", "3", "5", "10", "12", "15"};
// kFR6 with "25" appended, so numbers 1 to 7 pick the same rates as in kFR6.
constexpr std::string_view kFR7Entries[] = {"1", "2", "3", "5", "10", "12", "15", "25"};
// Profile 106 opens it at 1, "15"; kFR9 below is opened at 2 by profile 107, also "15".
constexpr std::string_view kFR8Entries[] = {"15", "24"};
constexpr std::string_view kFR9Entries[] = {"12", "15", "24", "25"};
// Reached only through AudioLists.
constexpr std::string_view kFR10Entries[] = {"无"};
// Default 1 gives the MP3 encoder; profiles 304, 307, 308 and 318 take 3, the AAC encoder.
constexpr std::string_view kAC1Entries[] = {"MP3音频编码器", "Flac音频编码器", "AAC音频编码器",
    "AC3音频编码器"};
constexpr std::string_view kAC2Entries[] = {"AAC音频编码器"};
constexpr std::string_view kAC3Entries[] = {"自动音频编码器"};
// The same four encoders as kAC1 with AAC moved first, so default 1 preselects AAC instead of MP3.
constexpr std::string_view kAC4Entries[] = {"AAC音频编码器", "MP3音频编码器", "Flac音频编码器",
    "AC3音频编码器"};
// MP2 first; used by the MPEG rows 18 and 114.
constexpr std::string_view kAC5Entries[] = {"MP2音频编码器", "MP3音频编码器", "Flac音频编码器",
    "AAC音频编码器", "AC3音频编码器"};
constexpr std::string_view kAC6Entries[] = {"WMV音频编码器"};
constexpr std::string_view kAC7Entries[] = {"ASF音频编码器1", "ASF音频编码器2"};
constexpr std::string_view kAC8Entries[] = {"MP3音频编码器"};
// AAC before AMR; the rows using it open at 1, so AAC is preselected.
constexpr std::string_view kAC9Entries[] = {"AAC音频编码器", "AMR音频编码器"};
constexpr std::string_view kAC10Entries[] = {"AMR音频编码器"};
constexpr std::string_view kAC11Entries[] = {"WMA音频编码器"};
constexpr std::string_view kAC12Entries[] = {"WAVE音频编码器"};
constexpr std::string_view kAC13Entries[] = {"AC3音频编码器"};
constexpr std::string_view kAC14Entries[] = {"OGG音频编码器"};
constexpr std::string_view kAC15Entries[] = {"MP2音频编码器"};
constexpr std::string_view kAC16Entries[] = {"Flac音频编码器"};
constexpr std::string_view kAC17Entries[] = {"RM音频编码器"};
constexpr std::string_view kAC18Entries[] = {"AAC音频编码器", "MP3音频编码器"};
// Entries are bare numbers without a unit; default 11 gives "128" and profile 301 takes 14, "192".
constexpr std::string_view kAB1Entries[] = {"16", "24", "32", "40", "48", "56", "64", "80", "96",
    "112", "128", "144", "160", "192", "224", "256", "320"};
// Default 3 gives "128", its last entry.
constexpr std::string_view kAB2Entries[] = {"64", "96", "128"};
// Default 3 gives "128" and profile 401 takes 6, "192".
constexpr std::string_view kAB3Entries[] = {"64", "96", "128", "144", "160", "192", "224", "256",
    "320"};
// Single entry; profile 15 pairs it with the single-entry lists kAC3 and kSR6.
constexpr std::string_view kAB4Entries[] = {"自动音频比特率"};
// Profile 100 opens it at 6, its last entry "12".
constexpr std::string_view kAB5Entries[] = {"5", "6", "7", "8", "10", "12"};
constexpr std::string_view kAB6Entries[] = {"48", "56", "64", "80", "96", "112", "116", "128"};
constexpr std::string_view kAB7Entries[] = {"64", "80", "96", "112", "116", "128"};
constexpr std::string_view kAB8Entries[] = {"32", "64", "80", "96", "112", "116", "128"};
// Fractional values kept as text; default 5 gives "7.4" and profile 104 takes 7, "10.2".
constexpr std::string_view kAB9Entries[] = {"4.75", "5.15", "5.9", "6.7", "7.4", "7.95", "10.2",
    "12.2"};
constexpr std::string_view kAB10Entries[] = {"32", "48", "56", "64", "80", "96", "112", "116",
    "128"};
// Default 5 gives "44100" and profile 301 takes 6, "48000".
constexpr std::string_view kSR1Entries[] = {"11025", "16000", "22050", "32000", "44100", "48000"};
// Used only by profile 4, paired with kAC2 and kAB2.
constexpr std::string_view kSR2Entries[] = {"24000"};
// Default 4 gives "48000", its last entry.
constexpr std::string_view kSR3Entries[] = {"24000", "32000", "44100", "48000"};
// Default 2 gives "48000".
constexpr std::string_view kSR4Entries[] = {"44100", "48000"};
// Default 2 gives "22050".
constexpr std::string_view kSR5Entries[] = {"11025", "22050", "44100"};
constexpr std::string_view kSR6Entries[] = {"自动音频采样率"};
// Default 2 gives "22050", 3 "44100" and 4 "48000".
constexpr std::string_view kSR7Entries[] = {"11025", "22050", "44100", "48000"};
// Default 4 gives "44100".
constexpr std::string_view kSR8Entries[] = {"11025", "22050", "32000", "44100", "48000"};
// Paired with kAC10, the AMR list, and kCH2 in the AMR rows.
constexpr std::string_view kSR9Entries[] = {"8000"};
// Default 3 gives "16000", 5 "32000" and 6 "44100".
constexpr std::string_view kSR10Entries[] = {"8000", "11025", "16000", "22050", "32000", "44100",
    "48000"};
// Default 1 is the 4:3 entry; most 300-range rows open at 2, the 16:9 entry, while 311 and 312
// open at 1.
constexpr std::string_view kAS1Entries[] = {"普通视频4:3模式", "宽屏视频16:9模式"};
// Reached only through AudioLists.
constexpr std::string_view kAS2Entries[] = {"无"};
// 28 entries; ten reductions come before the unchanged-volume entry, which is why kVolumeDefault
// uses 11. Inserting or removing an entry before it moves the volume default of every profile.
constexpr std::string_view kVOLEntries[] = {"无声音", "音量降低90%", "音量降低80%", "音量降低70%",
    "音量降低60%", "音量降低50%", "音量降低40%", "音量降低30%", "音量降低20%", "音量降低10%",
    "音量保持不变", "音量增加10%", "音量增加20%", "音量增加30%", "音量增加40%", "音量增加50%",
    "音量增加60%", "音量增加70%", "音量增加80%", "音量增加90%", "音量增加1倍", "音量增加1.5倍",
    "音量增加2倍", "音量增加3倍", "音量增加4倍", "音量增加5倍", "音量增加6倍", "音量增加7倍"};
// Every row that takes it opens at 1, the stereo entry.
constexpr std::string_view kCH1Entries[] = {"立体声", "单声道"};
// Mono only; used by profiles 100, 104, 108, 119 and 209.
constexpr std::string_view kCH2Entries[] = {"单声道"};
// Lists of the page of today's formats. HEVC, AV1 and VP9 need about half of H.264's bit rate for
// the same picture, so their rates start lower and reach far beyond 1080p's needs for 2160p.
constexpr std::string_view kVC24Entries[] = {"H.265/HEVC高效视频压缩器"};
constexpr std::string_view kVC25Entries[] = {"AV1高效视频压缩器"};
constexpr std::string_view kVC26Entries[] = {"VP9网页视频压缩器"};
// Default 6 gives "2000 kbps(很高质量)" (profiles 400, 402 to 404), 7 gives 2500 kbps (profile 405)
// and 9 gives 4000 kbps (profile 401).
constexpr std::string_view kVB17Entries[] = {"300 kbps(超低质量)", "500 kbps(低质量)",
    "800 kbps(中等质量)", "1200 kbps(高质量)", "1600 kbps(很高质量)", "2000 kbps(很高质量)",
    "2500 kbps(极高质量)", "3000 kbps(极高质量)", "4000 kbps(极高质量)", "6000 kbps(极高质量)",
    "8000 kbps(极高质量)", "12000 kbps(极高质量)", "16000 kbps(极高质量)"};
// Entry 1 keeps the source size; profile 400 opens at 5, "1920*1080", the other new rows at 1.
constexpr std::string_view kSZ13Entries[] = {"保持原分辨率", "640*360", "854*480", "1280*720",
    "1920*1080", "2560*1440", "3840*2160"};
// All rows that use it open at 1 and keep the source rate.
constexpr std::string_view kFR11Entries[] = {"保持原帧速率", "23.98", "24", "25", "29.97", "30",
    "50", "59.94", "60"};
// Profile 402 opens it at 1, AAC, with Opus second.
constexpr std::string_view kAC19Entries[] = {"AAC音频编码器", "Opus音频编码器", "AC3音频编码器",
    "Flac音频编码器"};
// Paired with kSR11 in profiles 404 to 406.
constexpr std::string_view kAC20Entries[] = {"Opus音频编码器"};
// Default 5 gives "128" (profiles 404, 405) and 4 gives "96" (profile 406).
constexpr std::string_view kAB11Entries[] = {"32", "48", "64", "96", "128", "160", "192", "256"};
// The Opus encoder takes 48000 Hz only; other rates are resampled to it.
constexpr std::string_view kSR11Entries[] = {"48000"};
// Adds a keep-source entry before kAS1's two, so the rows using it open at 1 and keep the source
// ratio.
constexpr std::string_view kAS3Entries[] = {"保持原宽高比", "普通视频4:3模式", "宽屏视频16:9模式"};
// clang-format on

// Profiles refer to the lists by name, resolved at compile time into this one table, so a list
// has one address whether it is reached from a profile or by its name.
constexpr OptionList kOptionListTable[] = {
    {"VC1", kVC1Entries},   {"VC2", kVC2Entries},   {"VC3", kVC3Entries},   {"VC4", kVC4Entries},
    {"VC5", kVC5Entries},   {"VC6", kVC6Entries},   {"VC7", kVC7Entries},   {"VC8", kVC8Entries},
    {"VC9", kVC9Entries},   {"VC10", kVC10Entries}, {"VC11", kVC11Entries}, {"VC12", kVC12Entries},
    {"VC13", kVC13Entries}, {"VC14", kVC14Entries}, {"VC15", kVC15Entries}, {"VC16", kVC16Entries},
    {"VC17", kVC17Entries}, {"VC18", kVC18Entries}, {"VC19", kVC19Entries}, {"VC20", kVC20Entries},
    {"VC21", kVC21Entries}, {"VC22", kVC22Entries}, {"VC23", kVC23Entries}, {"VB1", kVB1Entries},
    {"VB2", kVB2Entries},   {"VB3", kVB3Entries},   {"VB4", kVB4Entries},   {"VB5", kVB5Entries},
    {"VB6", kVB6Entries},   {"VB7", kVB7Entries},   {"VB8", kVB8Entries},   {"VB9", kVB9Entries},
    {"VB10", kVB10Entries}, {"VB11", kVB11Entries}, {"VB12", kVB12Entries}, {"VB13", kVB13Entries},
    {"VB14", kVB14Entries}, {"VB15", kVB15Entries}, {"VB16", kVB16Entries}, {"SZ1", kSZ1Entries},
    {"SZ2", kSZ2Entries},   {"SZ3", kSZ3Entries},   {"SZ4", kSZ4Entries},   {"SZ5", kSZ5Entries},
    {"SZ6", kSZ6Entries},   {"SZ7", kSZ7Entries},   {"SZ8", kSZ8Entries},   {"SZ9", kSZ9Entries},
    {"SZ10", kSZ10Entries}, {"SZ11", kSZ11Entries}, {"SZ12", kSZ12Entries}, {"FR1", kFR1Entries},
    {"FR2", kFR2Entries},   {"FR3", kFR3Entries},   {"FR4", kFR4Entries},   {"FR5", kFR5Entries},
    {"FR6", kFR6Entries},   {"FR7", kFR7Entries},   {"FR8", kFR8Entries},   {"FR9", kFR9Entries},
    {"FR10", kFR10Entries}, {"AC1", kAC1Entries},   {"AC2", kAC2Entries},   {"AC3", kAC3Entries},
    {"AC4", kAC4Entries},   {"AC5", kAC5Entries},   {"AC6", kAC6Entries},   {"AC7", kAC7Entries},
    {"AC8", kAC8Entries},   {"AC9", kAC9Entries},   {"AC10", kAC10Entries}, {"AC11", kAC11Entries},
    {"AC12", kAC12Entries}, {"AC13", kAC13Entries}, {"AC14", kAC14Entries}, {"AC15", kAC15Entries},
    {"AC16", kAC16Entries}, {"AC17", kAC17Entries}, {"AC18", kAC18Entries}, {"AB1", kAB1Entries},
    {"AB2", kAB2Entries},   {"AB3", kAB3Entries},   {"AB4", kAB4Entries},   {"AB5", kAB5Entries},
    {"AB6", kAB6Entries},   {"AB7", kAB7Entries},   {"AB8", kAB8Entries},   {"AB9", kAB9Entries},
    {"AB10", kAB10Entries}, {"SR1", kSR1Entries},   {"SR2", kSR2Entries},   {"SR3", kSR3Entries},
    {"SR4", kSR4Entries},   {"SR5", kSR5Entries},   {"SR6", kSR6Entries},   {"SR7", kSR7Entries},
    {"SR8", kSR8Entries},   {"SR9", kSR9Entries},   {"SR10", kSR10Entries}, {"AS1", kAS1Entries},
    {"AS2", kAS2Entries},   {"VOL", kVOLEntries},   {"CH1", kCH1Entries},   {"CH2", kCH2Entries},
    {"VC24", kVC24Entries}, {"VC25", kVC25Entries}, {"VC26", kVC26Entries}, {"VB17", kVB17Entries},
    {"SZ13", kSZ13Entries}, {"FR11", kFR11Entries}, {"AC19", kAC19Entries}, {"AC20", kAC20Entries},
    {"AB11", kAB11Entries}, {"SR11", kSR11Entries}, {"AS3", kAS3Entries},
};

// A misspelt name stops the build: the lookup then fails to be a constant expression.
consteval const OptionList& ListNamed(std::string_view name) {
    // A plain linear scan is enough because it only ever runs during compilation; the first row
    // with an equal name is the one returned.
    for (const OptionList& list : kOptionListTable) {
        if (list.name == name) {
            return list;
        }
    }
    throw "unknown option list";
}

// A profile's list by name and its default entry.
consteval OptionChoice C(std::string_view listName, int defaultNumber) {
    // Stores a pointer into kOptionListTable, not a copy of the list. The default number counts
    // from 1 and is not checked here; C("VB1", 9) still compiles at this point but then fails
    // ProfilesAreSortedAndDefaultsExist.
    return {&ListNamed(listName), defaultNumber};
}

// Every profile opens with the volume list at "音量保持不变".
constexpr OptionChoice kVolumeDefault = C("VOL", 11);

// Worked case, profile 1: VC1 at 1, VB1 at 3 "528 kbps(中等质量)", SZ1 at 4 "320*240", FR1 at 10
// "25.00", AC1 at 1, AB1 at 11 "128", SR1 at 5 "44100", AS1 at 1, then the volume default and CH1
// at 1.
constexpr std::array<OptionChoice, kOptionSlotCount>
VideoLists(OptionChoice videoCodec, OptionChoice videoBitrate, OptionChoice frameSize,
           OptionChoice frameRate, OptionChoice audioCodec, OptionChoice audioBitrate,
           OptionChoice sampleRate, OptionChoice aspect, OptionChoice channels) {
    // The returned order is the slot order: the ninth element is kVolumeDefault rather than a
    // parameter, and channels comes tenth, after it.
    return {videoCodec,   videoBitrate, frameSize, frameRate,      audioCodec,
            audioBitrate, sampleRate,   aspect,    kVolumeDefault, channels};
}

// Audio-only profiles offer no video settings: each video list holds its single "none" entry.
constexpr std::array<OptionChoice, kOptionSlotCount> AudioLists(OptionChoice audioCodec,
                                                                OptionChoice audioBitrate,
                                                                OptionChoice sampleRate,
                                                                OptionChoice channels) {
    // Each fixed list here has one entry, so 1 is the only number that passes the default check.
    return {C("VC19", 1), C("VB10", 1), C("SZ8", 1), C("FR10", 1),   audioCodec,
            audioBitrate, sampleRate,   C("AS2", 1), kVolumeDefault, channels};
}

// One row per profile, so that the table reads line by line against the product's profile sheet.
// clang-format off
constexpr OutputProfile kProfileTable[] = {
    {1, "电脑上使用的AVI/MPEG视频", ".avi", ".avi", "", "", false,
     VideoLists(C("VC1", 1), C("VB1", 3), C("SZ1", 4), C("FR1", 10), C("AC1", 1),
                C("AB1", 11), C("SR1", 5), C("AS1", 1), C("CH1", 1))},
    {2, "MP4机上使用的AVI/MPEG视频", ".avi", ".avi", "", "", false,
     VideoLists(C("VC1", 1), C("VB1", 3), C("SZ1", 4), C("FR1", 10), C("AC1", 1),
                C("AB1", 11), C("SR1", 5), C("AS1", 1), C("CH1", 1))},
    {3, "支持MPEG4的DVD影碟机使用的AVI/MPEG视频", ".avi", ".avi", "", "", false,
     VideoLists(C("VC1", 1), C("VB1", 3), C("SZ1", 4), C("FR1", 10), C("AC1", 1),
                C("AB1", 11), C("SR1", 5), C("AS1", 1), C("CH1", 1))},
    {4, "Sony(索尼) PSP MP4视频", ".mp4", ".psp.mp4", "", "", false,
     VideoLists(C("VC2", 1), C("VB2", 3), C("SZ2", 1), C("FR2", 3), C("AC2", 1),
                C("AB2", 3), C("SR2", 1), C("AS1", 1), C("CH1", 1))},
    {5, "Sony(索尼) PS3 MP4视频", ".mp4", ".psp.mp4", "", "", false,
     VideoLists(C("VC3", 1), C("VB3", 4), C("SZ3", 5), C("FR3", 6), C("AC2", 1),
                C("AB2", 3), C("SR3", 4), C("AS1", 1), C("CH1", 1))},
    {6, "Apple(苹果) ipod video MP4视频", ".mp4", ".ipod.mp4", "", "", false,
     VideoLists(C("VC4", 1), C("VB4", 3), C("SZ4", 4), C("FR4", 7), C("AC2", 1),
                C("AB2", 3), C("SR3", 4), C("AS1", 1), C("CH1", 1))},
    {7, "Apple(苹果) iPod Touch/Classic/Nano MP4视频", ".mp4", ".ipod.mp4", "", "", false,
     VideoLists(C("VC4", 1), C("VB4", 3), C("SZ4", 4), C("FR4", 7), C("AC2", 1),
                C("AB2", 3), C("SR3", 4), C("AS1", 1), C("CH1", 1))},
    {8, "Apple(苹果) iPhone MP4视频", ".mp4", ".ipod.mp4", "", "", false,
     VideoLists(C("VC4", 1), C("VB4", 3), C("SZ4", 4), C("FR4", 7), C("AC2", 1),
                C("AB2", 3), C("SR3", 4), C("AS1", 1), C("CH1", 1))},
    {9, "Apple(苹果) TV MP4视频", ".mp4", ".ipod.mp4", "", "", false,
     VideoLists(C("VC4", 1), C("VB4", 3), C("SZ4", 4), C("FR4", 7), C("AC2", 1),
                C("AB2", 3), C("SR3", 4), C("AS1", 1), C("CH1", 1))},
    {10, "SONY(索尼)M70/U50系列普通MPEG4视频", ".mp4", ".mp4", "", "", false,
     VideoLists(C("VC4", 1), C("VB5", 4), C("SZ4", 4), C("FR4", 7), C("AC1", 1),
                C("AB1", 11), C("SR1", 5), C("AS1", 1), C("CH1", 1))},
    {11, "SONY(索尼)A800/M70/U50系列高清MPEG4视频", ".mp4", ".mp4", "", "", false,
     VideoLists(C("VC4", 5), C("VB4", 3), C("SZ4", 4), C("FR4", 7), C("AC1", 1),
                C("AB3", 3), C("SR4", 2), C("AS1", 1), C("CH1", 1))},
    {12, "电脑上使用的MP4视频", ".mp4", ".mp4", "", "", false,
     VideoLists(C("VC4", 1), C("VB5", 4), C("SZ4", 4), C("FR4", 7), C("AC1", 1),
                C("AB1", 11), C("SR1", 5), C("AS1", 1), C("CH1", 1))},
    {13, "SWF视频格式(Flash视频文件)", ".swf", ".swf", "", "", false,
     VideoLists(C("VC5", 1), C("VB1", 3), C("SZ1", 4), C("FR1", 10), C("AC1", 1),
                C("AB1", 11), C("SR5", 2), C("AS1", 1), C("CH1", 1))},
    {14, "FLV视频格式(视频网站专用的FLV文件)(如土豆网)", ".flv", ".flv", "", "", false,
     VideoLists(C("VC6", 1), C("VB1", 3), C("SZ1", 4), C("FR1", 10), C("AC1", 1),
                C("AB1", 11), C("SR5", 2), C("AS1", 1), C("CH1", 1))},
    {15, "RM/RMVB视频格式", ".rm", ".rm", "", "", false,
     VideoLists(C("VC7", 1), C("VB1", 3), C("SZ1", 1), C("FR1", 1), C("AC3", 1),
                C("AB4", 1), C("SR6", 1), C("AS1", 1), C("CH1", 1))},
    {16, "MKV网络视频格式", ".mkv", ".mkv", "", "", false,
     VideoLists(C("VC4", 1), C("VB1", 3), C("SZ1", 4), C("FR1", 10), C("AC1", 1),
                C("AB1", 11), C("SR5", 2), C("AS1", 1), C("CH1", 1))},
    {17, "MOV视频格式", ".mov", ".mov", "mov", "", false,
     VideoLists(C("VC8", 1), C("VB1", 3), C("SZ1", 4), C("FR1", 10), C("AC4", 1),
                C("AB1", 11), C("SR7", 2), C("AS1", 1), C("CH1", 1))},
    {18, "MPEG/MPG视频格式", ".mpg", ".mpg", "", "", false,
     VideoLists(C("VC9", 1), C("VB1", 3), C("SZ1", 4), C("FR5", 10), C("AC5", 1),
                C("AB1", 11), C("SR8", 4), C("AS1", 1), C("CH1", 1))},
    {19, "DVD影碟视频格式", ".mpg", ".mpg", "", "dvd", false,
     VideoLists(C("VC10", 1), C("VB1", 3), C("SZ1", 4), C("FR1", 10), C("AC1", 1),
                C("AB1", 11), C("SR7", 3), C("AS1", 1), C("CH1", 1))},
    {20, "SVCD影碟视频格式", ".mpg", ".mpg", "", "svcd", false,
     VideoLists(C("VC11", 1), C("VB1", 3), C("SZ1", 4), C("FR1", 10), C("AC1", 1),
                C("AB1", 11), C("SR7", 4), C("AS1", 1), C("CH1", 1))},
    {21, "VCD影碟视频格式", ".mpg", ".mpg", "", "vcd", false,
     VideoLists(C("VC12", 1), C("VB1", 3), C("SZ1", 4), C("FR1", 10), C("AC1", 1),
                C("AB1", 11), C("SR7", 4), C("AS1", 1), C("CH1", 1))},
    {22, "WMV微软视频格式", ".wmv", ".wmv", "", "", false,
     VideoLists(C("VC13", 1), C("VB1", 3), C("SZ1", 4), C("FR1", 10), C("AC6", 1),
                C("AB1", 11), C("SR7", 4), C("AS1", 1), C("CH1", 1))},
    {23, "ASF视频格式", ".asf", ".asf", "", "", false,
     VideoLists(C("VC14", 1), C("VB1", 3), C("SZ1", 4), C("FR1", 10), C("AC7", 1),
                C("AB1", 11), C("SR7", 4), C("AS1", 1), C("CH1", 1))},
    {24, "Motion Jpeg(MJpeg)视频格式", ".avi", ".avi", "", "", false,
     VideoLists(C("VC15", 1), C("VB6", 9), C("SZ1", 4), C("FR1", 1), C("AC8", 1),
                C("AB1", 11), C("SR1", 5), C("AS1", 1), C("CH1", 1))},
    {100, "3GP手机视频格式", ".3gp", ".3gp", "", "", false,
     VideoLists(C("VC16", 1), C("VB7", 10), C("SZ5", 2), C("FR6", 6), C("AC9", 1),
                C("AB5", 6), C("SR9", 1), C("AS1", 1), C("CH2", 1))},
    {101, "3GP2手机视频格式", ".3g2", ".3g2", "", "", false,
     VideoLists(C("VC17", 1), C("VB7", 10), C("SZ6", 5), C("FR6", 6), C("AC9", 1),
                C("AB6", 1), C("SR10", 5), C("AS1", 1), C("CH1", 1))},
    {102, "Symbian智能平台手机专用MP4视频(如诺基亚等)", ".mp4", ".mp4", "", "", false,
     VideoLists(C("VC4", 1), C("VB8", 11), C("SZ6", 5), C("FR7", 7), C("AC9", 1),
                C("AB7", 1), C("SR10", 6), C("AS1", 1), C("CH1", 1))},
    {103, "手机常用MP4视频(如索爱/三星/摩托罗拉等)", ".mp4", ".mp4", "", "", false,
     VideoLists(C("VC4", 1), C("VB8", 10), C("SZ6", 5), C("FR7", 6), C("AC9", 1),
                C("AB8", 1), C("SR10", 5), C("AS1", 1), C("CH1", 1))},
    {104, "黑莓手机3GP视频AMR_NB音频格式", ".3gp", ".3gp", "", "", false,
     VideoLists(C("VC16", 1), C("VB7", 10), C("SZ6", 5), C("FR6", 6), C("AC10", 1),
                C("AB9", 7), C("SR9", 1), C("AS1", 1), C("CH2", 1))},
    {105, "黑莓手机3GP视频AAC音频格式", ".3gp", ".3gp", "", "", false,
     VideoLists(C("VC16", 1), C("VB7", 10), C("SZ6", 11), C("FR6", 7), C("AC2", 1),
                C("AB10", 1), C("SR10", 3), C("AS1", 1), C("CH1", 1))},
    {106, "黑莓手机AVI视频格式", ".avi", ".avi", "", "", false,
     VideoLists(C("VC18", 3), C("VB9", 4), C("SZ7", 12), C("FR8", 1), C("AC8", 1),
                C("AB1", 11), C("SR1", 5), C("AS1", 1), C("CH1", 1))},
    {107, "黑莓手机MP4视频格式", ".mp4", ".mp4", "", "", false,
     VideoLists(C("VC4", 1), C("VB8", 10), C("SZ7", 12), C("FR9", 2), C("AC2", 1),
                C("AB8", 7), C("SR10", 6), C("AS1", 1), C("CH1", 1))},
    {108, "黑莓手机AMR音频格式", ".amr", ".amr", "", "", true,
     AudioLists(C("AC10", 1), C("AB9", 5), C("SR9", 1), C("CH2", 1))},
    {109, "手机AVI视频格式", ".avi", ".avi", "", "", false,
     VideoLists(C("VC20", 1), C("VB1", 3), C("SZ1", 4), C("FR1", 10), C("AC1", 1),
                C("AB1", 11), C("SR1", 5), C("AS1", 1), C("CH1", 1))},
    {110, "手机WMV视频格式", ".wmv", ".wmv", "", "", false,
     VideoLists(C("VC13", 1), C("VB1", 3), C("SZ1", 4), C("FR1", 10), C("AC6", 1),
                C("AB1", 11), C("SR7", 4), C("AS1", 1), C("CH1", 1))},
    {111, "手机ASF视频格式", ".asf", ".asf", "", "", false,
     VideoLists(C("VC14", 1), C("VB1", 3), C("SZ1", 4), C("FR1", 10), C("AC7", 1),
                C("AB1", 11), C("SR7", 4), C("AS1", 1), C("CH1", 1))},
    {112, "手机MPEG-4视频格式", ".mp4", ".mp4", "", "", false,
     VideoLists(C("VC4", 1), C("VB8", 11), C("SZ6", 5), C("FR7", 7), C("AC9", 1),
                C("AB7", 1), C("SR10", 6), C("AS1", 1), C("CH1", 1))},
    {113, "手机MOV视频格式", ".mov", ".mov", "mov", "", false,
     VideoLists(C("VC8", 1), C("VB1", 3), C("SZ1", 4), C("FR1", 10), C("AC4", 1),
                C("AB1", 11), C("SR7", 2), C("AS1", 1), C("CH1", 1))},
    {114, "手机MPG视频格式", ".mpg", ".mpg", "", "", false,
     VideoLists(C("VC9", 1), C("VB1", 3), C("SZ1", 4), C("FR5", 10), C("AC5", 1),
                C("AB1", 11), C("SR8", 4), C("AS1", 1), C("CH1", 1))},
    {115, "手机AAC音频格式", ".m4a", ".m4a", "", "", true,
     AudioLists(C("AC2", 1), C("AB1", 11), C("SR7", 4), C("CH1", 1))},
    {116, "手机MP3音频格式", ".mp3", ".mp3", "", "", true,
     AudioLists(C("AC8", 1), C("AB1", 11), C("SR7", 4), C("CH1", 1))},
    {117, "手机WMA音频格式", ".wma", ".wma", "", "", true,
     AudioLists(C("AC11", 1), C("AB1", 11), C("SR7", 4), C("CH1", 1))},
    {118, "手机WAVE音频格式", ".wav", ".wav", "", "", true,
     AudioLists(C("AC12", 1), C("AB1", 11), C("SR7", 4), C("CH1", 1))},
    {119, "手机AMR_NB音频格式", ".amr", ".amr", "", "", true,
     AudioLists(C("AC10", 1), C("AB9", 5), C("SR9", 1), C("CH2", 1))},
    {200, "MP3音频格式", ".mp3", ".mp3", "", "", true,
     AudioLists(C("AC8", 1), C("AB1", 11), C("SR7", 4), C("CH1", 1))},
    {201, "WMA音频格式", ".wma", ".wma", "", "", true,
     AudioLists(C("AC11", 1), C("AB1", 11), C("SR7", 4), C("CH1", 1))},
    {202, "CD/WAV音频格式", ".wav", ".wav", "", "", true,
     AudioLists(C("AC12", 1), C("AB1", 11), C("SR7", 4), C("CH1", 1))},
    {203, "AAC音频格式", ".m4a", ".m4a", "", "", true,
     AudioLists(C("AC2", 1), C("AB1", 11), C("SR7", 4), C("CH1", 1))},
    {204, "AC3音频格式", ".ac3", ".ac3", "", "", true,
     AudioLists(C("AC13", 1), C("AB1", 11), C("SR7", 4), C("CH1", 1))},
    {205, "OGG音频格式", ".ogg", ".ogg", "", "", true,
     AudioLists(C("AC14", 1), C("AB1", 11), C("SR7", 4), C("CH1", 1))},
    {206, "MP2音频格式", ".mp2", ".mp2", "", "", true,
     AudioLists(C("AC15", 1), C("AB1", 11), C("SR8", 4), C("CH1", 1))},
    {207, "FLAC音频格式", ".flac", ".flac", "", "", true,
     AudioLists(C("AC16", 1), C("AB1", 11), C("SR7", 4), C("CH1", 1))},
    {208, "RM音频格式", ".rm", ".rm", "", "", true,
     AudioLists(C("AC17", 1), C("AB1", 11), C("SR7", 4), C("CH1", 1))},
    {209, "AMR（手机）音频格式", ".amr", ".amr", "", "", true,
     AudioLists(C("AC10", 1), C("AB9", 5), C("SR9", 1), C("CH2", 1))},
    {300, "智能手机视频格式", ".avi", ".avi", "", "", false,
     VideoLists(C("VC20", 1), C("VB11", 5), C("SZ9", 1), C("FR1", 10), C("AC4", 1),
                C("AB1", 11), C("SR1", 5), C("AS1", 2), C("CH1", 1))},
    {301, "H.264编码手机视频格式", ".avi", ".avi", "", "", false,
     VideoLists(C("VC21", 1), C("VB11", 7), C("SZ9", 1), C("FR1", 1), C("AC4", 1),
                C("AB1", 14), C("SR1", 6), C("AS1", 2), C("CH1", 1))},
    {302, "安卓MP4手机视频格式", ".mp4", ".mp4", "", "", false,
     VideoLists(C("VC22", 2), C("VB12", 7), C("SZ9", 12), C("FR4", 7), C("AC1", 1),
                C("AB1", 11), C("SR1", 5), C("AS1", 2), C("CH1", 1))},
    {303, "手机AVI视频格式", ".avi", ".avi", "", "", false,
     VideoLists(C("VC20", 2), C("VB11", 6), C("SZ9", 1), C("FR1", 10), C("AC1", 1),
                C("AB1", 11), C("SR1", 5), C("AS1", 2), C("CH1", 1))},
    {304, "智能手机常用视频格式", ".mp4", ".mp4", "", "", false,
     VideoLists(C("VC22", 2), C("VB12", 8), C("SZ9", 16), C("FR4", 7), C("AC1", 3),
                C("AB1", 11), C("SR1", 5), C("AS1", 2), C("CH1", 1))},
    {305, "HD高清手机视频格式", ".mp4", ".mp4", "", "", false,
     VideoLists(C("VC22", 2), C("VB13", 6), C("SZ9", 21), C("FR4", 8), C("AC1", 1),
                C("AB1", 11), C("SR1", 5), C("AS1", 2), C("CH1", 1))},
    {306, "手机MOV视频格式", ".mov", ".mov", "mov", "", false,
     VideoLists(C("VC8", 1), C("VB11", 5), C("SZ9", 1), C("FR1", 1), C("AC18", 1),
                C("AB1", 11), C("SR7", 2), C("AS1", 2), C("CH1", 1))},
    {307, "手机MKV视频格式", ".mkv", ".mkv", "", "", false,
     VideoLists(C("VC4", 1), C("VB14", 5), C("SZ9", 1), C("FR1", 1), C("AC1", 3),
                C("AB1", 11), C("SR5", 2), C("AS1", 2), C("CH1", 1))},
    {308, "平板电脑H.264视频格式", ".avi", ".avi", "", "", false,
     VideoLists(C("VC21", 1), C("VB11", 7), C("SZ9", 1), C("FR1", 1), C("AC1", 3),
                C("AB1", 11), C("SR1", 5), C("AS1", 2), C("CH1", 1))},
    {309, "平板电脑MPEG-4视频格式", ".mp4", ".mp4", "", "", false,
     VideoLists(C("VC22", 2), C("VB12", 8), C("SZ9", 1), C("FR4", 7), C("AC1", 1),
                C("AB1", 11), C("SR1", 5), C("AS1", 2), C("CH1", 1))},
    {310, "平板AVI视频格式", ".avi", ".avi", "", "", false,
     VideoLists(C("VC21", 4), C("VB11", 8), C("SZ9", 18), C("FR1", 12), C("AC1", 1),
                C("AB1", 11), C("SR1", 5), C("AS1", 2), C("CH1", 1))},
    {311, "平板电脑常用MP4视频", ".mp4", ".mp4", "", "", false,
     VideoLists(C("VC22", 5), C("VB12", 8), C("SZ9", 16), C("FR4", 7), C("AC4", 1),
                C("AB1", 11), C("SR1", 5), C("AS1", 1), C("CH1", 1))},
    {312, "其他设备MP4视频格式", ".mp4", ".mp4", "", "", false,
     VideoLists(C("VC22", 2), C("VB12", 8), C("SZ9", 16), C("FR4", 7), C("AC1", 1),
                C("AB1", 11), C("SR1", 5), C("AS1", 1), C("CH1", 1))},
    {313, "高清电视H.264视频格式", ".mp4", ".mp4", "", "", false,
     VideoLists(C("VC22", 5), C("VB15", 10), C("SZ9", 21), C("FR4", 9), C("AC4", 1),
                C("AB1", 11), C("SR1", 5), C("AS1", 2), C("CH1", 1))},
    {314, "智能电视AVI视频格式", ".avi", ".avi", "", "", false,
     VideoLists(C("VC21", 2), C("VB11", 7), C("SZ9", 21), C("FR1", 11), C("AC4", 1),
                C("AB1", 11), C("SR1", 5), C("AS1", 2), C("CH1", 1))},
    {315, "4K高清智能电视视频格式", ".avi", ".avi", "", "", false,
     VideoLists(C("VC21", 3), C("VB16", 7), C("SZ10", 13), C("FR1", 11), C("AC4", 1),
                C("AB1", 11), C("SR1", 5), C("AS1", 2), C("CH1", 1))},
    {316, "智能电视MP4视频格式", ".mp4", ".mp4", "", "", false,
     VideoLists(C("VC22", 2), C("VB12", 9), C("SZ11", 1), C("FR4", 7), C("AC1", 1),
                C("AB1", 11), C("SR1", 5), C("AS1", 2), C("CH1", 1))},
    {317, "FHD全高清视频格式", ".mkv", ".mkv", "", "", false,
     VideoLists(C("VC4", 5), C("VB14", 6), C("SZ12", 7), C("FR1", 1), C("AC4", 1),
                C("AB1", 11), C("SR5", 2), C("AS1", 2), C("CH1", 1))},
    {318, "网络机顶盒MP4视频格式", ".mp4", ".mp4", "", "", false,
     VideoLists(C("VC22", 3), C("VB12", 8), C("SZ9", 16), C("FR4", 8), C("AC1", 3),
                C("AB1", 11), C("SR1", 5), C("AS1", 2), C("CH1", 1))},
    {319, "网络机顶盒AVI视频格式", ".avi", ".avi", "", "", false,
     VideoLists(C("VC23", 5), C("VB11", 7), C("SZ9", 18), C("FR1", 11), C("AC1", 1),
                C("AB1", 11), C("SR1", 5), C("AS1", 2), C("CH1", 1))},
    {400, "H.265/HEVC手机平板视频(MP4)", ".mp4", ".mp4", "", "", false,
     VideoLists(C("VC24", 1), C("VB17", 6), C("SZ13", 5), C("FR11", 1), C("AC2", 1),
                C("AB3", 3), C("SR4", 2), C("AS3", 1), C("CH1", 1))},
    {401, "H.265/HEVC高清电视视频(MP4)", ".mp4", ".mp4", "", "", false,
     VideoLists(C("VC24", 1), C("VB17", 9), C("SZ13", 1), C("FR11", 1), C("AC2", 1),
                C("AB3", 6), C("SR4", 2), C("AS3", 1), C("CH1", 1))},
    {402, "H.265/HEVC视频(MKV)", ".mkv", ".mkv", "", "", false,
     VideoLists(C("VC24", 1), C("VB17", 6), C("SZ13", 1), C("FR11", 1), C("AC19", 1),
                C("AB3", 3), C("SR4", 2), C("AS3", 1), C("CH1", 1))},
    {403, "AV1高效视频(MP4)", ".mp4", ".mp4", "", "", false,
     VideoLists(C("VC25", 1), C("VB17", 6), C("SZ13", 1), C("FR11", 1), C("AC2", 1),
                C("AB3", 3), C("SR4", 2), C("AS3", 1), C("CH1", 1))},
    {404, "AV1网页视频(WebM)", ".webm", ".webm", "", "", false,
     VideoLists(C("VC25", 1), C("VB17", 6), C("SZ13", 1), C("FR11", 1), C("AC20", 1),
                C("AB11", 5), C("SR11", 1), C("AS3", 1), C("CH1", 1))},
    {405, "VP9网页视频(WebM)", ".webm", ".webm", "", "", false,
     VideoLists(C("VC26", 1), C("VB17", 7), C("SZ13", 1), C("FR11", 1), C("AC20", 1),
                C("AB11", 5), C("SR11", 1), C("AS3", 1), C("CH1", 1))},
    {406, "Opus音频格式", ".opus", ".opus", "", "", true,
     AudioLists(C("AC20", 1), C("AB11", 4), C("SR11", 1), C("CH1", 1))},
};
// clang-format on

constexpr CataloguePage kPageTable[] = {
    {"更多电脑常用视频格式", 1, 24},
    {"手机3GP视频音频格式", 100, 20},
    {"更多音频格式", 200, 10},
    {"智能手机视频格式", 300, 20},
    // Our own page of today's codecs, after the four of the product's profile sheet; its range
    // starts at 400 so that it can never meet theirs.
    {"新一代高效视频格式", 400, 7},
};

// Proves two rules for the whole table: indices strictly rise, which Find's binary search needs
// and which also rules out duplicate indices, and every choice's default lies in 1 to the size of
// its list. The second covers the fixed AudioLists choices and the volume default too.
constexpr bool ProfilesAreSortedAndDefaultsExist() {
    for (std::size_t i = 0; i < std::size(kProfileTable); ++i) {
        // Using >= means two rows with the same index fail as well, not only rows out of order.
        if (i > 0 && kProfileTable[i - 1].index >= kProfileTable[i].index) {
            return false;
        }
        for (const OptionChoice& choice : kProfileTable[i].choices) {
            // The < 1 test runs first, so the cast to size_t only ever sees positive numbers; 0 or
            // a negative default fails without wrapping to a huge size.
            if (choice.defaultNumber < 1 ||
                static_cast<std::size_t>(choice.defaultNumber) > choice.list->entries.size()) {
                return false;
            }
        }
    }
    return true;
}
// Pins the row count: adding or removing a profile means updating this number and the page counts,
// which add up to the same total (24 + 20 + 10 + 20 + 7 = 81).
static_assert(std::size(kProfileTable) == 81);
static_assert(ProfilesAreSortedAndDefaultsExist());

// Walks the pages in table order with one running position, so each page must own a contiguous run
// starting at its base and rising by one. For example, the page with base 200 and count 10
// consumes positions 44 to 53, holding indices 200 to 209.
constexpr bool PagesCoverTheProfiles() {
    std::size_t profileCount = 0;
    for (const CataloguePage& page : kPageTable) {
        for (int offset = 0; offset < page.profileCount; ++offset) {
            // If the page counts added up to more than the table holds, this read would go past
            // the end, which is not a constant expression, so the static_assert still fails to
            // build.
            if (kProfileTable[profileCount++].index != page.base + offset) {
                return false;
            }
        }
    }
    // Rejects profiles left over after the last page, so every profile belongs to exactly one
    // page.
    return profileCount == std::size(kProfileTable);
}
static_assert(PagesCoverTheProfiles());

// Declared with kOptionSlotCount elements and given ten names, so a smaller count fails to compile
// and a larger one would leave empty names at the end; the nth name goes with the nth slot.
constexpr std::string_view kSlotControlNames[kOptionSlotCount] = {
    "suiComboBox1", "suiComboBox2", "suiComboBox3", "suiComboBox4", "suiComboBox5",
    "suiComboBox6", "suiComboBox7", "suiComboBox8", "suiComboBox9", "suiComboBox10",
};

} // namespace

// The slot is used directly as an array index with no bounds check, so it must be one of the slots
// below kOptionSlotCount.
std::string_view OptionSlotControlName(OptionSlot slot) {
    return kSlotControlNames[static_cast<std::size_t>(slot)];
}

// The span refers to the static table, stays valid for the whole program and is in ascending index
// order.
std::span<const OutputProfile> ProfileCatalogue::Profiles() {
    return kProfileTable;
}

// Binary search over the sorted table. Find(209) returns that row; Find(25) lands on 100 and
// returns nullptr; Find(500) reaches the end and returns nullptr.
const OutputProfile* ProfileCatalogue::Find(std::int32_t profileIndex) {
    // The comparator takes the row and the bare index, so no OutputProfile needs to be built for
    // the search.
    const auto found = std::lower_bound(
        std::begin(kProfileTable), std::end(kProfileTable), profileIndex,
        [](const OutputProfile& profile, std::int32_t wanted) { return profile.index < wanted; });
    // Both tests are needed: the end check covers indices above the last row and the index check
    // covers gaps such as 25 to 99.
    if (found == std::end(kProfileTable) || found->index != profileIndex) {
        return nullptr;
    }
    return &*found;
}

// The five pages in listing order, with the base-400 page last.
std::span<const CataloguePage> ProfileCatalogue::Pages() {
    return kPageTable;
}

// Matches only a page's base exactly; FindPage(401) returns nullptr although 401 is a profile
// index.
const CataloguePage* ProfileCatalogue::FindPage(std::int32_t base) {
    for (const CataloguePage& page : kPageTable) {
        if (page.base == base) {
            return &page;
        }
    }
    return nullptr;
}

// Returns the page's run of rows as one span, which relies on the contiguity PagesCoverTheProfiles
// proves; the page with base 300 and count 20 yields profiles 300 to 319.
std::span<const OutputProfile> ProfileCatalogue::PageProfiles(const CataloguePage& page) {
    const OutputProfile* first = Find(page.base);
    // A base with no profile gives an empty span instead of a pointer to a missing row.
    if (first == nullptr) {
        return {};
    }
    // Counts from the row with the base index; for the pages of kPageTable the static_assert keeps
    // this run inside the table.
    return {first, static_cast<std::size_t>(page.profileCount)};
}

// Captions come in index order, matching PageProfiles; the views point at static literals and stay
// valid, and the vector is empty when PageProfiles is.
std::vector<std::string_view> ProfileCatalogue::PageCaptions(const CataloguePage& page) {
    std::vector<std::string_view> captions;
    for (const OutputProfile& profile : PageProfiles(page)) {
        captions.push_back(profile.caption);
    }
    return captions;
}

// Every list in table order, the newer lists after the older ones.
std::span<const OptionList> ProfileCatalogue::OptionLists() {
    return kOptionListTable;
}

// The run-time counterpart of ListNamed: a linear, exact and case-sensitive comparison, so "vc1"
// or "VC27" gives nullptr; if a name appeared twice the first row would win here as in ListNamed.
const OptionList* ProfileCatalogue::FindOptionList(std::string_view name) {
    for (const OptionList& list : kOptionListTable) {
        if (list.name == name) {
            return &list;
        }
    }
    // Only reached when no list has that name.
    return nullptr;
}

} // namespace talvoro
