// The table of the decoding programs for the tests.
#include "tests/common/programs.h"

#include <cstdio>
#include <cstdlib>

// The table is built on the first call and lives until the program ends, so references into it,
// such as those from program_info(), stay valid.
const std::vector<ProgramInfo>& programs() {
    // Entries are filled by position, so their values must keep the order of the members of
    // ProgramInfo. An entry may end early, as alldec does; the members it leaves out take their
    // defaults.
    static const std::vector<ProgramInfo> table = {
        {"tonedec", 2400, true, " [options] audio.wav\n  options:\n       -r, --raw\n", {}, {}, {"tone", "--fixes", "4"},
         {{}, {"-r"}}, 31500, 2.0f, 11025},
        {"bpdec", 4800, true, " [options] audio.wav\n  options:\n       -r, --raw\n       -c, --color\n", {}, {},
         {"bp", "--frames", "4"}, {{}, {"-r"}}, 21000, 1.0f},
        {"bpdec16", 4800, true, " [options] audio.wav\n  options:\n       -r, --raw\n       -c, --color\n", {}, {},
         {"bp", "--bpdec16", "--frames", "4"}, {{}, {"-r"}}, 21000, 1.0f},
        // Decoded lines end only at the next frame pair: raw lines are the
        // ones that leave at every frame.
        {"dualdec", 2400, true, " -<n> [options] audio.wav\n  n=1,2\n  options:\n       -r, --raw\n", {"-1"}, {"-r"},
         {"dual", "--frames", "8"}, {{"-1"}, {"-2"}, {"-r"}}, 3600, 1.0f},
        {"subfdec", 2500, false,
         " [options] audio.wav\n  options:\n       -v, --verbose\n       -r, --raw\n       -i, --invert\n", {}, {},
         {"subf", "--frames", "18"}, {{}, {"-v"}, {"-r"}, {"-R"}}, 5500, 1.0f},
        // Every decoder at once: the parameter lines show 2400 symbols per
        // second, and each decoder's lines come tagged.
        {"alldec", 2400, false,
         " [options] audio.wav\n  every decoder on one recording: tonedec, bpdec, bpdec16, dualdec, subfdec\n"
         "  options:\n       -v, --verbose\n       -r, --raw\n       -i, --invert\n       -s, --speedup\n"
         "       --json\n       --pcm RATE\n       --literal\n       --only LIST\n",
         {}, {}, {"tone", "--fixes", "4"}, {{}, {"-r"}}},
    };
    return table;
}

std::vector<std::string> program_names() {
    std::vector<std::string> names;
    for (const auto& p : programs()) names.push_back(p.name);
    return names;
}

// The name must match exactly. A reference cannot say "not found", so a misspelt name ends the
// test program with a message rather than giving a wrong entry.
const ProgramInfo& program_info(const std::string& name) {
    for (const auto& p : programs())
        if (p.name == name) return p;
    std::fprintf(stderr, "no such program in the test table: %s\n", name.c_str());
    std::abort();
}

// What a program writes last: "\n" for tonedec, for example, and nothing for subfdec.
std::string final_out(const std::string& name) { return program_info(name).final_newline ? "\n" : ""; }

std::string samples_per_bit_text(int rate, int symbol_rate) {
    char b[32];
    // Dividing as double keeps the fraction, and the step through float gives the digits single
    // precision would print: 48000 / 2500 becomes "19.20". symbol_rate must not be zero.
    std::snprintf(b, sizeof b, "%.2f", static_cast<double>(static_cast<float>(static_cast<double>(rate) / symbol_rate)));
    return b;
}
