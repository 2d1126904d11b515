// Helpers for end-to-end tests: run a built program on a recording and
// capture its standard output, standard error and exit status.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct ProgramResult {
    std::string out;
    std::string err;
    int status;   // exit status, or 128 + signal number
};

// Full path of a built program (decoder or txgen).
std::string program_path(const std::string& name);

// Pass as stdin_path to start the program with standard input closed.
constexpr const char* CLOSED_STDIN = "<closed>";

// Runs program `name` (argv[0] is the bare name) with args.  Standard input
// is the file stdin_path, or /dev/null when empty.  cwd: working directory
// ("" keeps the current one).
ProgramResult run_program(const std::string& name, const std::vector<std::string>& args,
                          const std::string& stdin_path = "", const std::string& cwd = "");

// Starts program `name` (argv[0] is the bare name) with the descriptors in,
// out and err as its standard input, output and error (in = -1: standard
// input closed) and returns its process id without waiting for it.  The
// caller's other descriptors should be close-on-exec.
int start_program(const std::string& name, const std::vector<std::string>& args, int in, int out, int err,
                  const std::string& cwd = "");

// The lines of a program's text output (without their newlines), the empty
// ones left out.
std::vector<std::string> text_lines(const std::string& out);

// A fresh temporary directory for one test, removed at process exit.
std::string test_dir();

// Writes bytes to a new file in test_dir() and returns its path.
std::string write_temp(const std::string& name, const std::vector<uint8_t>& bytes);

// The samples/bit line block of standard error for an accepted header.
std::string header_lines(int rate, int bits, int channels, const char* samples_per_bit);

// The warning line that follows the parameter lines when `rate` is too low
// for the program's format (and still more than its floor of samples per
// symbol, both from the program table), with the line that names --robust
// where it decodes that rate (with `robust`: as with --robust), or "" when
// none is due; for alldec the warnings of its decoders with their robust
// receivers, its default, each tagged "alldec: ".
std::string low_rate_warning(const std::string& program, int rate, bool robust = false);

// The line a robust receiver writes when `rate` gives it fewer than two
// samples a symbol (bpdec and bpdec16: a half symbol), or "": the rate it
// needs and that nothing is decoded.  alldec's warnings carry it after each
// decoder's own.
std::string robust_rate_warning(const std::string& program, int rate);
