// Running built programs from the tests and capturing what they print.
#include "tests/common/run_program.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "tests/common/programs.h"

#ifndef DECODER_BIN_DIR
#error "DECODER_BIN_DIR must name the directory of the built programs"
#endif

std::string program_path(const std::string& name) { return std::string(DECODER_BIN_DIR) + "/" + name; }

// Reads in binary so the tests compare the exact bytes a program wrote. A file that can't be
// opened gives an empty string, not an error.
static std::string slurp(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// Empty until the first test_dir() call, then fixed for the life of the process; test_dir() and
// remove_dir() share it.
static std::string dir_path;

static void remove_dir() {
    if (!dir_path.empty()) {
        const std::string cmd = "rm -rf '" + dir_path + "'";
        if (std::system(cmd.c_str()) != 0) {
        }
    }
}

std::string test_dir() {
    if (dir_path.empty()) {
        // A writable array, because mkdtemp replaces the X's in place with the name it picked.
        char tmpl[] = "/tmp/decoder-test-XXXXXX";
        if (mkdtemp(tmpl) == nullptr) {
            std::perror("mkdtemp");
            std::abort();
        }
        dir_path = tmpl;
        // Registered only once, when the directory is created, so a process that never asks for
        // one has nothing to remove.
        std::atexit(remove_dir);
    }
    return dir_path;
}

// A name used before in this process is overwritten. The stream closes on return, so the caller
// gets the path of a fully flushed file.
std::string write_temp(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = test_dir() + "/" + name;
    std::ofstream f(path, std::ios::binary);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return path;
}

int start_program(const std::string& name, const std::vector<std::string>& args, int in, int out, int err,
                  const std::string& cwd) {
    const std::string exe = program_path(name);
    const pid_t pid = fork();
    if (pid == 0) {
        // The copies made by dup2 don't inherit close-on-exec, so 0, 1 and 2 survive execv while
        // the descriptors run_program opened with O_CLOEXEC vanish.
        dup2(out, 1);
        dup2(err, 2);
        if (in < 0)
            close(0);
        else
            dup2(in, 0);
        // This comes before execv, so relative paths in args, and a relative exe, count from cwd.
        if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(126);
        alarm(120);   // a hang shows up as death by SIGALRM, not as a stuck suite
        // The pointers borrow from name and args, which stay alive in the child until execv
        // replaces it; execv needs the closing null.
        std::vector<char*> argv;
        argv.push_back(const_cast<char*>(name.c_str()));
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(exe.c_str(), argv.data());
        // Reached only when execv fails, for example for a program that wasn't built. _exit skips
        // the atexit handlers copied by fork; with exit the child would run remove_dir and delete
        // the parent's directory.
        _exit(127);
    }
    return pid;
}

ProgramResult run_program(const std::string& name, const std::vector<std::string>& args, const std::string& stdin_path,
                          const std::string& cwd) {
    static int serial = 0;
    // The process id and the counter keep the capture files of successive runs apart.
    const std::string base = test_dir() + "/run" + std::to_string(getpid()) + "_" + std::to_string(serial++);
    const std::string out_path = base + ".out", err_path = base + ".err";
    const bool closed = stdin_path == CLOSED_STDIN;
    const int in = closed ? -1 : open(stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    pid_t pid = -1;
    // A failed open leaves pid at -1, which ends in the same status 126 as a failed fork.
    if ((closed || in >= 0) && out >= 0 && err >= 0) pid = start_program(name, args, in, out, err, cwd);
    for (const int fd : {in, out, err})
        if (fd >= 0) close(fd);
    if (pid < 0) {
        unlink(out_path.c_str());
        unlink(err_path.c_str());
        return {"", "", 126};
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ProgramResult r;
    r.out = slurp(out_path);
    r.err = slurp(err_path);
    // A program killed by the alarm (SIGALRM, 14) reports 142.
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    unlink(out_path.c_str());
    unlink(err_path.c_str());
    return r;
}

std::string header_lines(int rate, int bits, int channels, const char* samples_per_bit) {
    char buf[256];
    std::snprintf(buf, sizeof buf, "sample_rate: %d\nbits       : %d\nchannels   : %d\nsamples/bit: %s\n", rate, bits,
                  channels, samples_per_bit);
    return buf;
}

std::string robust_rate_warning(const std::string& program, int rate) {
    if (program == "tonedec") return "";   // its tone receiver has no such floor
    const ProgramInfo& p = program_info(program);
    // Two samples per symbol, or per half symbol for the two named programs: 2400 symbols per
    // second need 4800 samples, or 9600 with half symbols.
    const int needed = 2 * p.symbol_rate * (program == "bpdec" || program == "bpdec16" ? 2 : 1);
    if (rate >= needed) return "";
    return program + ": warning: the robust receiver needs at least " + std::to_string(needed) +
           " samples per second for this format; " + std::to_string(rate) + " decode nothing with it\n";
}

std::string low_rate_warning(const std::string& program, int rate, bool robust) {
    // alldec: each decoder's own warning, tagged, for the decoders that run
    // at that rate (tonedec needs 4800 samples per second).
    if (program == "alldec") {
        std::string all;
        for (const std::string& decoder : decoder_names())
            if (rate >= 4800 || decoder != "tonedec") {
                // Passing true whatever the caller's robust was also keeps the --robust note out,
                // so w is a single line and one tag is enough.
                const std::string w = low_rate_warning(decoder, rate, true);
                if (!w.empty()) all += "alldec: " + w;
                const std::string rw = robust_rate_warning(decoder, rate);
                if (!rw.empty()) all += "alldec: " + rw;
            }
        return all;
    }
    const ProgramInfo& p = program_info(program);
    const float spb = static_cast<float>(static_cast<double>(rate) / p.symbol_rate);
    // With --robust its own lowest rate counts, where it has one.
    const int below = robust && p.robust_from_rate > 0 ? p.robust_from_rate : p.warn_below_rate;
    // Both limits are strict: a rate equal to below, or a ratio equal to warn_above_spb, draws no
    // warning.
    if (rate >= below || !(spb > p.warn_above_spb)) return "";
    // With limits of, say, 9600 (robust) and 20000, a rate of 12000 gets this second line, 8000
    // only the warning, and with robust set 12000 gets neither.
    const std::string note = !robust && p.robust_from_rate > 0 && rate >= p.robust_from_rate
                                 ? program + ": --robust decodes this format at " + std::to_string(rate) +
                                       " samples per second\n"
                                 : "";
    return program + ": warning: " + std::to_string(rate) +
           " samples per second are too few to decode this format; record or resample at 48000, "
           "e.g. sox IN.wav -r 48000 OUT.wav\n" + note;
}

// Text after the last newline is dropped: "a\n\nb\nc" gives a and b.
std::vector<std::string> text_lines(const std::string& out) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1)
        if (end > start) lines.push_back(out.substr(start, end - start));
    return lines;
}
