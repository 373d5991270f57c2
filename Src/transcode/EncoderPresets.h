// The encoder presets built into the transcoder: named blocks of option lines for the H.264
// encoder "libx264", written with the option names of the libraries' old x264 wrapper (the
// preset code translates them for today's encoder). Constant data shared by every task; read
// without a lock from any thread.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvoro {

// A preset: its name and its text, lines of name "=" value each ended by a line feed.
struct TOptionsPreset {
    // The key FindEncoderPreset compares against, ignoring the case of ASCII letters. Every name
    // in kEncoderPresets starts with "libx264-", and the first match in table order wins, so of
    // two entries that differ only in case, the later one is never found.
    std::string_view name;
    // Option lines, each "name=value" and each ended by "\n", the last one included. A value may
    // be a run of "+" and "-" terms, as in flags2. Both views point into string literals, which
    // have static storage, so a preset may be kept and read for the whole run of the program.
    std::string_view text;
};

namespace preset_texts {

// Four lines only (coder, bf, flags2, wpredp), and each of them turns a setting off or to 0. The
// same four lines open kLibx264Ipod320, and they appear in kLibx264Ipod640 with refs=1 added.
inline constexpr std::string_view kLibx264Baseline = "coder=0\n"
                                                     "bf=0\n"
                                                     "flags2=-wpred-dct8x8\n"
                                                     "wpredp=0\n";

// The same lines as kLibx264Medium except flags2, which here lacks "+bpyramid". A change to either
// text does not carry over to the other.
inline constexpr std::string_view kLibx264Default =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
    "me_method=hex\n"
    "subq=7\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=3\n"
    "refs=3\n"
    "directpred=1\n"
    "trellis=1\n"
    "flags2=+mixed_refs+wpred+dct8x8+fastpskip\n"
    "wpredp=2\n";

// Differs from kLibx264Medium only in subq=6 and refs=2. Its flags2 matches Medium's, bpyramid
// included.
inline constexpr std::string_view kLibx264Fast =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
    "me_method=hex\n"
    "subq=6\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=3\n"
    "refs=2\n"
    "directpred=1\n"
    "trellis=1\n"
    "flags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip\n"
    "wpredp=2\n";

// The first-pass form of kLibx264Fast. Every partition term is off, with dia search, subq=2,
// refs=1, trellis=0, and mixed_refs and dct8x8 turned off. kEncoderPresets also maps
// "libx264-medium_firstpass" to this text, so editing it changes both presets.
inline constexpr std::string_view kLibx264FastFirstpass =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
    "me_method=dia\n"
    "subq=2\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=3\n"
    "refs=1\n"
    "directpred=1\n"
    "trellis=0\n"
    "flags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip\n"
    "wpredp=2\n";

// Sits between Fast and the first-pass texts: subq=4 with refs=2, mixed_refs turned off while
// dct8x8 stays on, and wpredp=1 instead of Fast's 2.
inline constexpr std::string_view kLibx264Faster =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
    "me_method=hex\n"
    "subq=4\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=3\n"
    "refs=2\n"
    "directpred=1\n"
    "trellis=1\n"
    "flags2=+bpyramid-mixed_refs+wpred+dct8x8+fastpskip\n"
    "wpredp=1\n";

// Identical to kLibx264FastFirstpass except for wpredp=1 in its last line.
inline constexpr std::string_view kLibx264FasterFirstpass =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
    "me_method=dia\n"
    "subq=2\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=3\n"
    "refs=1\n"
    "directpred=1\n"
    "trellis=0\n"
    "flags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip\n"
    "wpredp=1\n";

// Not the same as kLibx264FastFirstpass despite the similar name. Its partitions also turn off
// partp4x4, it uses directpred=3, and its flags2 also turns bpyramid and wpred off.
inline constexpr std::string_view kLibx264Fastfirstpass =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=-parti8x8-parti4x4-partp8x8-partp4x4-partb8x8\n"
    "me_method=dia\n"
    "subq=2\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=3\n"
    "refs=1\n"
    "directpred=3\n"
    "trellis=0\n"
    "flags2=-bpyramid-wpred-mixed_refs-dct8x8+fastpskip\n"
    "wpredp=2\n";

// Uses umh search with subq=8, b_strategy=2, refs=4 and directpred=3. Unlike kLibx264Slow, its
// flags2 carries no "+bpyramid", so it is not simply Slow with fewer references.
inline constexpr std::string_view kLibx264Hq = "coder=1\n"
                                               "flags=+loop\n"
                                               "cmp=+chroma\n"
                                               "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
                                               "me_method=umh\n"
                                               "subq=8\n"
                                               "me_range=16\n"
                                               "g=250\n"
                                               "keyint_min=25\n"
                                               "sc_threshold=40\n"
                                               "i_qfactor=0.71\n"
                                               "b_strategy=2\n"
                                               "qcomp=0.6\n"
                                               "qmin=10\n"
                                               "qmax=51\n"
                                               "qdiff=4\n"
                                               "bf=3\n"
                                               "refs=4\n"
                                               "directpred=3\n"
                                               "trellis=1\n"
                                               "flags2=+wpred+mixed_refs+dct8x8+fastpskip\n"
                                               "wpredp=2\n";

// The lines of kLibx264Baseline plus level, maxrate and bufsize. Like Baseline, it names no other
// option.
inline constexpr std::string_view kLibx264Ipod320 = "coder=0\n"
                                                    "bf=0\n"
                                                    "flags2=-wpred-dct8x8\n"
                                                    "level=13\n"
                                                    "maxrate=768000\n"
                                                    "bufsize=3000000\n"
                                                    "wpredp=0\n";

// The same as kLibx264Ipod320 but with refs=1 and a higher level, maxrate and bufsize. Here
// maxrate and bufsize are equal, both 10000000.
inline constexpr std::string_view kLibx264Ipod640 = "coder=0\n"
                                                    "bf=0\n"
                                                    "refs=1\n"
                                                    "flags2=-wpred-dct8x8\n"
                                                    "level=30\n"
                                                    "maxrate=10000000\n"
                                                    "bufsize=10000000\n"
                                                    "wpredp=0\n";

// Each lossless text ends in cqp=0 (or has it just before wpredp), and none of them has a bf or
// trellis line. This one uses coder=0, hex search with subq=3, no refs line, only fastpskip in
// flags2, and wpredp=0.
inline constexpr std::string_view kLibx264LosslessFast =
    "coder=0\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=-parti8x8+parti4x4+partp8x8-partp4x4-partb8x8\n"
    "me_method=hex\n"
    "subq=3\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "directpred=1\n"
    "flags2=+fastpskip\n"
    "cqp=0\n"
    "wpredp=0\n";

// The only text with esa search, together with subq=8 and refs=16. It differs from
// kLibx264LosslessSlower only in that search and in its refs count.
inline constexpr std::string_view kLibx264LosslessMax =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=+parti8x8+parti4x4+partp8x8+partp4x4-partb8x8\n"
    "me_method=esa\n"
    "subq=8\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "refs=16\n"
    "directpred=1\n"
    "flags2=+mixed_refs+dct8x8+fastpskip\n"
    "cqp=0\n"
    "wpredp=2\n";

// The same partition terms as kLibx264LosslessFast, but with coder=1, subq=5 and wpredp=2. It
// still has no refs line and only fastpskip in flags2.
inline constexpr std::string_view kLibx264LosslessMedium =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=-parti8x8+parti4x4+partp8x8+partp4x4-partb8x8\n"
    "me_method=hex\n"
    "subq=5\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "directpred=1\n"
    "flags2=+fastpskip\n"
    "cqp=0\n"
    "wpredp=2\n";

// Uses umh search with subq=6 and refs=2. As in the Max and Slower lossless texts, partp4x4 is on
// here, and flags2 adds dct8x8 but not mixed_refs.
inline constexpr std::string_view kLibx264LosslessSlow =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=+parti8x8+parti4x4+partp8x8+partp4x4-partb8x8\n"
    "me_method=umh\n"
    "subq=6\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "refs=2\n"
    "directpred=1\n"
    "flags2=+dct8x8+fastpskip\n"
    "cqp=0\n"
    "wpredp=2\n";

// The same as kLibx264LosslessSlow but with subq=8, refs=4 and "+mixed_refs" in flags2. Apart from
// umh search and refs=4, it matches kLibx264LosslessMax line for line.
inline constexpr std::string_view kLibx264LosslessSlower =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=+parti8x8+parti4x4+partp8x8+partp4x4-partb8x8\n"
    "me_method=umh\n"
    "subq=8\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "refs=4\n"
    "directpred=1\n"
    "flags2=+mixed_refs+dct8x8+fastpskip\n"
    "cqp=0\n"
    "wpredp=2\n";

// All partition terms are off, with dia search and subq=0. It is the only lossless text without a
// wpredp line.
inline constexpr std::string_view kLibx264LosslessUltrafast =
    "coder=0\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=-parti8x8-parti4x4-partp8x8-partp4x4-partb8x8\n"
    "me_method=dia\n"
    "subq=0\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "directpred=1\n"
    "flags2=+fastpskip\n"
    "cqp=0\n";

// A single line, flags2 with dct8x8 turned off; no other option is named.
inline constexpr std::string_view kLibx264Main = "flags2=-dct8x8\n";

// Shares tesa search, subq=10, me_range=24, trellis=2 and "-fastpskip" with kLibx264Placebo. It
// has bf=3 and no bpyramid, where Placebo has bf=16 with bpyramid.
inline constexpr std::string_view kLibx264Max =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8\n"
    "me_method=tesa\n"
    "subq=10\n"
    "me_range=24\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=2\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=3\n"
    "refs=16\n"
    "directpred=3\n"
    "trellis=2\n"
    "flags2=+wpred+mixed_refs+dct8x8-fastpskip\n"
    "wpredp=2\n";

// The lines of kLibx264Default with "+bpyramid" added to flags2. kEncoderPresets maps
// "libx264-medium_firstpass" not to a text derived from this one but to kLibx264FastFirstpass.
inline constexpr std::string_view kLibx264Medium =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
    "me_method=hex\n"
    "subq=7\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=3\n"
    "refs=3\n"
    "directpred=1\n"
    "trellis=1\n"
    "flags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip\n"
    "wpredp=2\n";

// Uses hex search, subq=6, refs=2, directpred=3 and trellis=0, with neither bpyramid nor
// mixed_refs in flags2. kLibx264Slowfirstpass differs from it only in b_strategy=2 and refs=1.
inline constexpr std::string_view kLibx264Normal =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
    "me_method=hex\n"
    "subq=6\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=3\n"
    "refs=2\n"
    "directpred=3\n"
    "trellis=0\n"
    "flags2=+wpred+dct8x8+fastpskip\n"
    "wpredp=2\n";

// Has bf=16, the highest bf of any text, with refs=16. kEncoderPresets uses this same text for
// "libx264-placebo_firstpass", so that first pass gets the same lines as the full preset.
inline constexpr std::string_view kLibx264Placebo =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8\n"
    "me_method=tesa\n"
    "subq=10\n"
    "me_range=24\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=2\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=16\n"
    "refs=16\n"
    "directpred=3\n"
    "trellis=2\n"
    "flags2=+bpyramid+mixed_refs+wpred+dct8x8-fastpskip\n"
    "wpredp=2\n";

// Uses umh search, subq=8, b_strategy=2, refs=5, directpred=3 and trellis=1, with the full flags2
// of kLibx264Medium.
inline constexpr std::string_view kLibx264Slow =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
    "me_method=umh\n"
    "subq=8\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=2\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=3\n"
    "refs=5\n"
    "directpred=3\n"
    "trellis=1\n"
    "flags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip\n"
    "wpredp=2\n";

// kEncoderPresets gives this first-pass text to both "libx264-slow_firstpass" and
// "libx264-slower_firstpass". Its lines are those of kLibx264FastFirstpass except b_strategy=2 and
// directpred=3.
inline constexpr std::string_view kLibx264SlowFirstpass =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
    "me_method=dia\n"
    "subq=2\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=2\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=3\n"
    "refs=1\n"
    "directpred=3\n"
    "trellis=0\n"
    "flags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip\n"
    "wpredp=2\n";

// All five partition terms are on, with umh search, subq=9, refs=8 and trellis=2. Unlike Max and
// Placebo, it keeps fastpskip on.
inline constexpr std::string_view kLibx264Slower =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8\n"
    "me_method=umh\n"
    "subq=9\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=2\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=3\n"
    "refs=8\n"
    "directpred=3\n"
    "trellis=2\n"
    "flags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip\n"
    "wpredp=2\n";

// Not a reduced first pass of Slow in the way kLibx264SlowFirstpass is. It keeps hex search,
// subq=6 and the partition terms on, and equals kLibx264Normal except for b_strategy=2 and refs=1.
inline constexpr std::string_view kLibx264Slowfirstpass =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
    "me_method=hex\n"
    "subq=6\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=2\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=3\n"
    "refs=1\n"
    "directpred=3\n"
    "trellis=0\n"
    "flags2=+wpred+dct8x8+fastpskip\n"
    "wpredp=2\n";

// Uses dia search with subq=1 and refs=1. Of the partition terms, only parti8x8 and parti4x4 are
// on, and flags2 ends in "-mbtree", as in the veryfast and ultrafast texts.
inline constexpr std::string_view kLibx264Superfast =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=+parti8x8+parti4x4-partp8x8-partb8x8\n"
    "me_method=dia\n"
    "subq=1\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=3\n"
    "refs=1\n"
    "directpred=1\n"
    "trellis=0\n"
    "flags2=+bpyramid-mixed_refs+wpred+dct8x8+fastpskip-mbtree\n"
    "wpredp=0\n";

// kLibx264Superfast with every partition term off and dct8x8 turned off in flags2.
inline constexpr std::string_view kLibx264SuperfastFirstpass =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
    "me_method=dia\n"
    "subq=1\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=3\n"
    "refs=1\n"
    "directpred=1\n"
    "trellis=0\n"
    "flags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip-mbtree\n"
    "wpredp=0\n";

// The only text with flags=-loop and sc_threshold=0, alongside coder=0, b_strategy=0 and bf=0.
// kEncoderPresets also maps "libx264-ultrafast_firstpass" to it.
inline constexpr std::string_view kLibx264Ultrafast =
    "coder=0\n"
    "flags=-loop\n"
    "cmp=+chroma\n"
    "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
    "me_method=dia\n"
    "subq=0\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=0\n"
    "i_qfactor=0.71\n"
    "b_strategy=0\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=0\n"
    "refs=1\n"
    "directpred=1\n"
    "trellis=0\n"
    "flags2=-bpyramid-mixed_refs-wpred-dct8x8+fastpskip-mbtree\n"
    "wpredp=0\n";

// Uses hex search with the same four partition terms on as kLibx264Medium, but with subq=2,
// refs=1, trellis=0, no mixed_refs, and "-mbtree".
inline constexpr std::string_view kLibx264Veryfast =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=+parti8x8+parti4x4+partp8x8+partb8x8\n"
    "me_method=hex\n"
    "subq=2\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=3\n"
    "refs=1\n"
    "directpred=1\n"
    "trellis=0\n"
    "flags2=+bpyramid-mixed_refs+wpred+dct8x8+fastpskip-mbtree\n"
    "wpredp=0\n";

// kLibx264Veryfast with every partition term off, dia search, and dct8x8 turned off.
inline constexpr std::string_view kLibx264VeryfastFirstpass =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
    "me_method=dia\n"
    "subq=2\n"
    "me_range=16\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=1\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=3\n"
    "refs=1\n"
    "directpred=1\n"
    "trellis=0\n"
    "flags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip-mbtree\n"
    "wpredp=0\n";

// Uses umh search with subq=10 and me_range=24, as the tesa texts do, plus bf=8, refs=16 and
// trellis=2, with fastpskip kept on.
inline constexpr std::string_view kLibx264Veryslow =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=+parti8x8+parti4x4+partp8x8+partp4x4+partb8x8\n"
    "me_method=umh\n"
    "subq=10\n"
    "me_range=24\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=2\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=8\n"
    "refs=16\n"
    "directpred=3\n"
    "trellis=2\n"
    "flags2=+bpyramid+mixed_refs+wpred+dct8x8+fastpskip\n"
    "wpredp=2\n";

// Keeps Veryslow's me_range=24 and bf=8 but drops to dia search, subq=2, refs=1 and trellis=0,
// with every partition term off.
inline constexpr std::string_view kLibx264VeryslowFirstpass =
    "coder=1\n"
    "flags=+loop\n"
    "cmp=+chroma\n"
    "partitions=-parti8x8-parti4x4-partp8x8-partb8x8\n"
    "me_method=dia\n"
    "subq=2\n"
    "me_range=24\n"
    "g=250\n"
    "keyint_min=25\n"
    "sc_threshold=40\n"
    "i_qfactor=0.71\n"
    "b_strategy=2\n"
    "qcomp=0.6\n"
    "qmin=10\n"
    "qmax=51\n"
    "qdiff=4\n"
    "bf=8\n"
    "refs=1\n"
    "directpred=3\n"
    "trellis=0\n"
    "flags2=+bpyramid-mixed_refs+wpred-dct8x8+fastpskip\n"
    "wpredp=2\n";

} // namespace preset_texts

// In the order that lookups by name search them.
inline constexpr std::array<TOptionsPreset, 36> kEncoderPresets = {{
    {"libx264-baseline", preset_texts::kLibx264Baseline},
    {"libx264-default", preset_texts::kLibx264Default},
    {"libx264-fast", preset_texts::kLibx264Fast},
    {"libx264-fast_firstpass", preset_texts::kLibx264FastFirstpass},
    {"libx264-faster", preset_texts::kLibx264Faster},
    {"libx264-faster_firstpass", preset_texts::kLibx264FasterFirstpass},
    {"libx264-fastfirstpass", preset_texts::kLibx264Fastfirstpass},
    {"libx264-hq", preset_texts::kLibx264Hq},
    {"libx264-ipod320", preset_texts::kLibx264Ipod320},
    {"libx264-ipod640", preset_texts::kLibx264Ipod640},
    {"libx264-lossless_fast", preset_texts::kLibx264LosslessFast},
    {"libx264-lossless_max", preset_texts::kLibx264LosslessMax},
    {"libx264-lossless_medium", preset_texts::kLibx264LosslessMedium},
    {"libx264-lossless_slow", preset_texts::kLibx264LosslessSlow},
    {"libx264-lossless_slower", preset_texts::kLibx264LosslessSlower},
    {"libx264-lossless_ultrafast", preset_texts::kLibx264LosslessUltrafast},
    {"libx264-main", preset_texts::kLibx264Main},
    {"libx264-max", preset_texts::kLibx264Max},
    {"libx264-medium", preset_texts::kLibx264Medium},
    {"libx264-medium_firstpass", preset_texts::kLibx264FastFirstpass},
    {"libx264-normal", preset_texts::kLibx264Normal},
    {"libx264-placebo", preset_texts::kLibx264Placebo},
    {"libx264-placebo_firstpass", preset_texts::kLibx264Placebo},
    {"libx264-slow", preset_texts::kLibx264Slow},
    {"libx264-slow_firstpass", preset_texts::kLibx264SlowFirstpass},
    {"libx264-slower", preset_texts::kLibx264Slower},
    {"libx264-slower_firstpass", preset_texts::kLibx264SlowFirstpass},
    {"libx264-slowfirstpass", preset_texts::kLibx264Slowfirstpass},
    {"libx264-superfast", preset_texts::kLibx264Superfast},
    {"libx264-superfast_firstpass", preset_texts::kLibx264SuperfastFirstpass},
    {"libx264-ultrafast", preset_texts::kLibx264Ultrafast},
    {"libx264-ultrafast_firstpass", preset_texts::kLibx264Ultrafast},
    {"libx264-veryfast", preset_texts::kLibx264Veryfast},
    {"libx264-veryfast_firstpass", preset_texts::kLibx264VeryfastFirstpass},
    {"libx264-veryslow", preset_texts::kLibx264Veryslow},
    {"libx264-veryslow_firstpass", preset_texts::kLibx264VeryslowFirstpass},
}};

// The first preset whose name equals `name`, ASCII letters compared without regard to case;
// null when there is none.
const TOptionsPreset* FindEncoderPreset(std::string_view name);

// Folders searched for a preset file given by a bare name (no "/"), in this order, the first
// file found winning, so that a more personal folder shadows a more general one:
//   1. $TALVORO_PRESET_DIR (an explicit choice: scripts, tests, a portable set-up);
//   2. the user's configuration folder + "/presets": $TALVORO_CONFIG_DIR, else
//      $XDG_CONFIG_HOME/talvoro, else ~/.config/talvoro (where "system.ini" lives too);
//   3. the program's folder + "presets" (an unpacked build, as the program was once shipped);
//   4. each folder of $XDG_DATA_DIRS (default /usr/local/share:/usr/share) + "/talvoro/presets"
//      (presets installed for every user by a package).
// Unset or relative variables are left out.
std::vector<std::filesystem::path> PresetFolders();

// The file a preset file name stands for: the name itself (absolute, or relative to the current
// folder) when such a file exists; else, for a bare name, the first file of that name in
// PresetFolders(). Directories never count. Empty when there is none.
std::optional<std::filesystem::path> FindPresetFile(const std::string& fileName);

} // namespace talvoro
