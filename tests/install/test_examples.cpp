// The documentation runs: every command of the manual pages' EXAMPLES and of
// the README's code blocks that needs no radio, sound card or broker is run
// on the project's own recordings and must succeed, print something, and
// write no line of failure or warning; where the README shows a command's
// output ("$ command" and the lines under it), those lines must come out,
// in their order.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/programs.h"
#include "tests/common/run_program.h"

namespace {

struct Example {
    std::string command;             // shell text, possibly several lines
    std::vector<std::string> shown;  // output lines the documentation shows
};

std::string slurp(const std::string& path) {
    std::ifstream f(path);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::stringstream s(text);
    for (std::string line; std::getline(s, line);) lines.push_back(line);
    return lines;
}

// A roff line as the reader sees it: "\-" a minus sign, fonts dropped.
std::string unroff(std::string line) {
    if (line.rfind(".B ", 0) == 0) line = line.substr(3);
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] == '\\' && i + 1 < line.size()) {
            if (line[i + 1] == '-') {
                out += '-';
                ++i;
                continue;
            }
            if (line[i + 1] == 'f' && i + 2 < line.size()) {
                i += 2;
                continue;
            }
            if (line[i + 1] == 'e') {
                out += '\\';
                ++i;
                continue;
            }
        }
        out += line[i];
    }
    return out;
}

// The command lines of a built page's EXAMPLES section.
std::vector<Example> page_examples(const std::string& page) {
    std::vector<Example> found;
    bool in_examples = false;
    for (const std::string& line : lines_of(page)) {
        if (line.rfind(".SH", 0) == 0) in_examples = line == ".SH EXAMPLES";
        if (!in_examples) continue;
        if (line.rfind(".B ", 0) == 0 || line.rfind("\\fI", 0) == 0) found.push_back({unroff(line), {}});
    }
    return found;
}

bool starts_command(const std::string& line) {
    for (const char* start : {"$ ", "{ ", "(cd ", "build/bin/", "scripts/", "bench/", "cmake ", "arecord ", "rtl_fm ",
                              "alldec ", "tonedec ", "bpdec ", "bpdec16 ", "dualdec ", "subfdec ", "txgen "})
        if (line.rfind(start, 0) == 0) return true;
    return false;
}

// A usage synopsis ("tonedec [options] audio.wav", "bench/run.sh [MINUTES]",
// "bench/sensitivity [--quick]") is no command.
bool synopsis(const std::string& line) {
    for (size_t open = line.find('['); open != std::string::npos; open = line.find('[', open + 1)) {
        const size_t close = line.find(']', open);
        if (close == std::string::npos) return false;
        const std::string inside = line.substr(open + 1, close - open - 1);
        if (inside == "options" || inside.rfind("--", 0) == 0) return true;
        if (!inside.empty() && inside.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ.") == std::string::npos)
            return true;
    }
    return false;
}

// The README's indented code blocks that are commands.
std::vector<Example> readme_examples(const std::string& readme) {
    std::vector<std::vector<std::string>> blocks;
    bool open = false;
    for (const std::string& line : lines_of(readme)) {
        const bool code = line.rfind("    ", 0) == 0;
        if (code && !open) blocks.emplace_back();
        if (code) blocks.back().push_back(line.substr(4));
        open = code;
    }
    std::vector<Example> found;
    for (const auto& block : blocks) {
        if (!starts_command(block[0]) || synopsis(block[0])) continue;
        if (block[0].rfind("$ ", 0) == 0) {
            // "$ command" lines, each with the output shown under it.
            for (const std::string& line : block) {
                if (line.rfind("$ ", 0) == 0)
                    found.push_back({line.substr(2), {}});
                else
                    found.back().shown.push_back(line);
            }
            continue;
        }
        // A block of commands one per line runs line by line; a command
        // over several lines runs whole.
        bool one_per_line = true;
        for (const std::string& line : block) one_per_line = one_per_line && starts_command(line);
        if (one_per_line) {
            for (const std::string& line : block) found.push_back({line, {}});
            continue;
        }
        std::string text;
        for (const std::string& line : block) text += line + "\n";
        found.push_back({text, {}});
    }
    return found;
}

// Why a command cannot run here, or "" when it can.
std::string cannot_run(const std::string& command) {
    const struct {
        const char* word;
        const char* reason;
    } needs[] = {
        {"arecord", "a sound card"},
        {"rtl_fm", "a radio receiver"},
        {"receiver", "a radio receiver"},
        {"mosquitto_pub", "an MQTT broker"},
        {"sudo", "root: it installs"},
        {"cmake", "a build of its own (the test command builds)"},
        {"scripts/", "a build of its own (the test command builds)"},
        {"bench/", "a benchmark run"},
    };
    for (const auto& n : needs)
        if (command.find(n.word) != std::string::npos) return n.reason;
    for (const char* tool : {"jq", "gpsbabel"}) {
        const std::string word = std::string(tool) + " ";
        const bool used = command.rfind(word, 0) == 0 || command.find(" " + word) != std::string::npos ||
                          command.find("|" + word) != std::string::npos;
        if (used &&
            std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0)
            return std::string(tool) + ", which is not installed";
    }
    return "";
}

void txgen(const std::vector<std::string>& args) {
    const ProgramResult r = run_program("txgen", args);
    ASSERT_EQ(r.status, 0) << r.err;
}

// A folder with the programs on PATH and as build/bin/, and the recordings
// the examples name: flight.wav is a recording of `format_args`'s format.
std::string example_dir(const std::string& name, const std::vector<std::string>& format_args) {
    const std::string dir = test_dir() + "/examples-" + name;
    mkdir(dir.c_str(), 0700);
    mkdir((dir + "/build").c_str(), 0700);
    const std::string bin = program_path("txgen").substr(0, program_path("txgen").rfind('/'));
    symlink(bin.c_str(), (dir + "/build/bin").c_str());
    std::vector<std::string> flight = format_args;
    flight.insert(flight.end(), {"-o", dir + "/flight.wav"});
    txgen(flight);
    // 48 kHz audio taken for 44.1 kHz: a transmitter timed for 48 kHz
    // recorded at 44.1 kHz, the case of -s.
    txgen({"bp", "--frames", "4", "-o", dir + "/flight48.wav"});
    std::string bytes = slurp(dir + "/flight48.wav");
    const unsigned rate = 44100, byte_rate = 2 * 44100;
    for (int i = 0; i < 4; ++i) {
        bytes[24 + i] = static_cast<char>((rate >> (8 * i)) & 0xFF);
        bytes[28 + i] = static_cast<char>((byte_rate >> (8 * i)) & 0xFF);
    }
    std::ofstream(dir + "/flight44k.wav", std::ios::binary) << bytes;
    txgen({"tone", "--fixes", "5", "--rate", "22050", "-o", dir + "/flight22k.wav"});
    txgen({"subf", "--frames", "40", "--cn0", "46", "-o", dir + "/weak.wav"});
    txgen({"subf", "--frames", "40", "--cn0", "46", "-o", dir + "/weak-recording.wav"});
    txgen({"dual", "--rate", "44100", "-o", dir + "/capture.wav"});
    std::ofstream(dir + "/capture.raw", std::ios::binary) << slurp(dir + "/capture.wav").substr(44);
    // Every format one after the other behind one header, as scripts/demo.sh makes it.
    std::string all;
    for (const char* format : {"tone", "bp", "dual", "subf"}) {
        txgen({format, "-o", dir + "/" + format + ".wav"});
        const std::string one = slurp(dir + "/" + format + ".wav");
        all += all.empty() ? one : one.substr(44);
    }
    std::ofstream(dir + "/recording.wav", std::ios::binary) << all;
    std::ofstream(dir + "/unknown.wav", std::ios::binary) << all;
    return dir;
}

// Runs one example in `dir`; returns the number run (0 or 1).
int run_example(const Example& e, const std::string& dir, const std::string& where) {
    SCOPED_TRACE(where + ": " + e.command);
    const std::string why = cannot_run(e.command);
    if (!why.empty()) {
        std::printf("not run (needs %s): %s: %s\n", why.c_str(), where.c_str(), e.command.c_str());
        return 0;
    }
    const std::string bin = dir + "/build/bin";
    const std::string script = dir + "/example.sh";
    std::ofstream(script) << "set -eo pipefail\ncd '" << dir << "'\nexport PATH='" << bin << "':\"$PATH\"\n"
                          << e.command << "\n";
    const std::string out = dir + "/example.out", err = dir + "/example.err", files = dir + "/example.files";
    const std::string list = "find '" + dir + "' -maxdepth 1 -newer '" + script + "' -type f -size +0 ! -name 'example.*'";
    // Where the documentation shows what a command prints, that is the
    // claim: those lines, from both streams (some show a failure).
    const std::string streams = e.shown.empty() ? " 2>'" + err + "'" : " 2>&1";
    const int status = std::system(("bash '" + script + "' >'" + out + "'" + streams).c_str());
    std::system((list + " >'" + files + "'").c_str());
    const std::string output = slurp(out), errors = slurp(err);
    if (!e.shown.empty()) {
        // Line by line, without the trailing blanks a page cannot show.
        const auto trimmed = [](std::string line) { return line.erase(line.find_last_not_of(' ') + 1); };
        const std::vector<std::string> printed = lines_of(output);
        size_t at = 0;
        for (const std::string& line : e.shown) {
            while (at < printed.size() && trimmed(printed[at]) != trimmed(line)) ++at;
            EXPECT_LT(at, printed.size()) << "not printed: " << line << "\noutput:\n" << output;
            if (at < printed.size()) ++at;
        }
        return 1;
    }
    EXPECT_EQ(status, 0) << errors;
    // It printed something, or wrote a file of its own.
    EXPECT_TRUE(!output.empty() || !slurp(files).empty()) << "no output";
    // No line of failure or warning from a program of the project.
    for (const std::string& line : lines_of(errors))
        for (const std::string& p : program_names()) EXPECT_NE(line.rfind(p + ": ", 0), 0u) << line;
    return 1;
}

TEST(Examples, EveryManualPageExampleRuns) {
    for (const std::string& p : program_names()) {
        SCOPED_TRACE(p);
        const std::vector<Example> examples = page_examples(slurp(std::string(MAN_DIR) + "/" + p + ".1"));
        const std::string dir = example_dir(p, program_info(p).recording);
        int run = 0;
        for (const Example& e : examples) run += run_example(e, dir, p + "(1)");
        // The section was found and holds commands that run here.
        EXPECT_GE(run, 2);
    }
}

TEST(Examples, EveryReadmeCommandRuns) {
    const std::vector<Example> examples = readme_examples(slurp(README_PATH));
    const std::string dir = example_dir("readme", {"tone"});
    int run = 0;
    for (const Example& e : examples) run += run_example(e, dir, "README.md");
    EXPECT_GE(run, 6);
}

}  // namespace
