// The table of the decoding programs for the tests that run every one of
// them: a new program is registered here once.
#pragma once

#include <string>
#include <vector>

struct ProgramInfo {
    std::string name;
    int symbol_rate;                     // symbols per second
    bool final_newline;                  // a normal end prints one newline
    std::string usage;                   // the -h text without the program name in front
    std::vector<std::string> decode_args;    // what must precede a file for it to be decoded
    std::vector<std::string> line_args;      // options that print a line per frame
    std::vector<std::string> recording;      // txgen subcommand and options: a few frames
    std::vector<std::vector<std::string>> output_modes;   // the options of each output mode
    // Header rates that draw the low-rate warning: below warn_below_rate,
    // with more than warn_above_spb samples per symbol.
    int warn_below_rate = 0;
    float warn_above_spb = 0.0f;
    // From this rate up, the warning is followed by a line that names
    // --robust (0: never).
    int robust_from_rate = 0;
};

// Every program, in build order.
const std::vector<ProgramInfo>& programs();

// The names of programs(), for parameterised tests.
std::vector<std::string> program_names();

// The entry of one program (aborts the test run for an unknown name).
const ProgramInfo& program_info(const std::string& name);

// What a normal end prints on standard output when nothing was decoded.
std::string final_out(const std::string& name);

// The samples/bit value at a sample rate, as the header lines print it.
std::string samples_per_bit_text(int rate, int symbol_rate);
