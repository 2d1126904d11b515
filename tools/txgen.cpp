// txgen: the project's test transmitter.  Renders frames of every format, or
// plain symbol sequences, into WAV recordings.
#include <cstdio>
#include <cstring>
#include <string>

#include "tools/bp_tx.h"
#include "tools/dual_tx.h"
#include "tools/subf_tx.h"
#include "tools/tone_tx.h"
#include "tools/tx.h"

// The usage text: on standard output with status 0 for --help, else on
// standard error with status 2.
static int usage(FILE* to = stderr) {
    std::fprintf(to,
                 "usage: txgen FORMAT [options] [-o FILE]\n"
                 "  formats:\n"
                 "    tone     two-tone frames (tonedec)\n"
                 "    bp       bi-phase bursts (bpdec, bpdec16)\n"
                 "    dual     twin-header frames (dualdec)\n"
                 "    subf     subframes (subfdec)\n"
                 "    levels   a symbol string as square-wave levels\n"
                 "  txgen FORMAT --help lists a format's options; txgen --version prints the version.\n");
    return tx::usage_status(to);
}

static int levels_usage(FILE* to) {
    std::fprintf(to,
                 "usage: txgen levels --symbols STRING [--symbol-rate R] [--smooth] [--rate-error E] "
                 "[WAV options] [-o FILE]\n%s",
                 tx::wav_options_help());
    return tx::usage_status(to);
}

// txgen levels --symbols 0110... [--symbol-rate R] [--smooth] [--rate-error E] [WAV options] [-o FILE]
static int levels_command(int argc, char** argv) {
    tx::WavOptions wav;
    tx::LevelOptions lv;
    std::string symbols, out = "-";
    // main passes argv + 1, so argv[0] is the format name here and the options start at index 1.
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") return levels_usage(stdout);
        // The shared parsers go first and move i past any value they take, so an option they
        // accept never reaches the chain below.
        if (tx::parse_wav_option(argc, argv, i, wav) || tx::parse_level_option(argc, argv, i, lv)) continue;
        // The i + 1 < argc tests keep argv[++i] in range: an option left without its value falls
        // through to bad_option.
        if (a == "--symbols" && i + 1 < argc) symbols = argv[++i];
        else if (a == "--symbol-rate" && i + 1 < argc) lv.symbol_rate = tx::real_arg(a, argv[++i]);
        else if (a == "-o" && i + 1 < argc) out = argv[++i];
        else return tx::bad_option("levels", a, i + 1 >= argc);
    }
    // Rendering waits until the loop ends because sample rate and symbol rate may come in any
    // order. With the defaults, 48000 / 2400 gives 20 samples per symbol.
    const auto samples = tx::render_levels(tx::levels_from_string(symbols), wav.sample_rate, lv);
    // Alternating symbols take two symbols per cycle, so 2400 symbols/s gives 1200 Hz. This must
    // be set before encode_wav, which applies the radio link.
    wav.channel.modulation_hz = lv.symbol_rate / 2;
    return tx::write_file(out, tx::encode_wav(wav, samples)) ? 0 : 1;
}

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string format = argv[1];
    if (format == "--help" || format == "-h") return usage(stdout);
    // As every decoder: the name and the project version, status 0.
    if (format == "--version") {
        std::printf("txgen %s\n", DECODERS_VERSION);
        // Output may still sit in the stdio buffer after printf, so a failed write, such as to a
        // full disk, may only show at the flush.
        return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
    }
    // Dropping the program name turns "txgen tone -o x" (argc 4) into argc 3 with argv[0] "tone".
    if (format == "tone") return tx::tone_command(argc - 1, argv + 1);
    if (format == "bp") return tx::bp_command(argc - 1, argv + 1);
    if (format == "dual") return tx::dual_command(argc - 1, argv + 1);
    if (format == "subf") return tx::subf_command(argc - 1, argv + 1);
    if (format == "levels") return levels_command(argc - 1, argv + 1);
    std::fprintf(stderr, "txgen: unknown format '%s'\n", format.c_str());
    return usage();
}
