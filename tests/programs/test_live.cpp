// Live use: a program reading from a pipe that stays open has written its
// first finished line long before its input ends.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/programs.h"
#include "tests/common/run_program.h"

namespace {

std::string read_file(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

struct LiveCase {
    const char* program;
    std::vector<std::string> args;
    std::vector<std::string> txgen;   // subcommand and options
};

// Renders the recording, starts the program on a pipe, writes the whole
// recording into it without closing it, and waits for the first line.
std::string first_line_while_open(const LiveCase& c) {
    const std::string wav = test_dir() + "/live-" + c.program + ".wav";
    std::vector<std::string> gen = c.txgen;
    gen.push_back("-o");
    gen.push_back(wav);
    const auto g = run_program("txgen", gen);
    if (g.status != 0) return "txgen failed: " + g.err;
    const std::string data = read_file(wav);

    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return "pipe failed";
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const pid_t pid = start_program(c.program, c.args, in[0], out[1], null);
    close(null);
    close(in[0]);
    close(out[1]);
    signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    while (written < data.size()) {
        const ssize_t n = write(in[1], data.data() + written, data.size() - written);
        if (n <= 0) break;
        written += static_cast<size_t>(n);
    }
    // The input stays open: whatever arrives now was written before its end.
    std::string got;
    for (int waited = 0; waited < 100 && got.find('\n') == std::string::npos; ++waited) {
        pollfd p = {out[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(out[0], buf, sizeof buf);
        if (n <= 0) break;
        got.append(buf, static_cast<size_t>(n));
    }
    close(in[1]);
    close(out[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    signal(SIGPIPE, SIG_DFL);
    const size_t nl = got.find('\n');
    return nl == std::string::npos ? "" : got.substr(0, nl + 1);
}

// A few frames of every format, each with the options that print a line per
// frame.
std::vector<LiveCase> every_program() {
    std::vector<LiveCase> cases;
    for (const auto& p : programs()) cases.push_back({p.name.c_str(), p.line_args, p.recording});
    return cases;
}

TEST(LiveUse, TheFirstLineLeavesBeforeTheInputEnds) {
    for (const auto& c : every_program()) {
        const std::string line = first_line_while_open(c);
        EXPECT_GT(line.size(), 10u) << c.program << ": no line before the end of the input: " << line;
    }
}

// A short recording that the pipe delivers whole while staying open: the
// decoder takes what has arrived instead of waiting for a full input block,
// so the line of the only frame appears although no further byte comes.
TEST(LiveUse, WhatHasArrivedIsDecodedWithoutWaitingForMore) {
    const LiveCase cases[] = {
        {"dualdec", {"-r"}, {"dual", "--frames", "1"}},
        {"bpdec", {}, {"bp", "--frames", "1", "--pause", "20"}},
        {"tonedec", {}, {"tone", "--fixes", "1", "--tail", "30"}},
        {"alldec", {}, {"bp", "--frames", "1", "--pause", "20"}},
        {"alldec", {"-r"}, {"dual", "--frames", "1"}},
    };
    for (const auto& c : cases) {
        const std::string line = first_line_while_open(c);
        EXPECT_GT(line.size(), 10u) << c.program << ": the only line did not come while the input was open";
    }
}

TEST(LiveUse, JsonLinesAlsoLeaveAtOnce) {
    const LiveCase cases[] = {
        {"tonedec", {"--json"}, {"tone", "--fixes", "4"}},
        {"bpdec", {"--json"}, {"bp", "--frames", "4"}},
        {"dualdec", {"-r", "--json"}, {"dual", "--frames", "8"}},
        {"subfdec", {"--json"}, {"subf", "--frames", "18"}},
        {"alldec", {"--json"}, {"subf", "--frames", "18"}},
    };
    for (const auto& c : cases) {
        const std::string line = first_line_while_open(c);
        ASSERT_FALSE(line.empty()) << c.program;
        EXPECT_EQ(line.front(), '{') << c.program << ": " << line;
        EXPECT_EQ(line.substr(line.size() - 2), "}\n") << c.program << ": " << line;
    }
}

// An endless stream of frames into the program, its output into "head -1":
// once head has gone, the program must end by itself (a program that went
// on decoding would never end here: the test run's time limit would stop it).
TEST(LiveUse, AClosedOutputPipeEndsTheProgramQuietly) {
    // The shell would keep an ignored SIGPIPE ignored for every child.
    signal(SIGPIPE, SIG_DFL);
    for (const auto& c : every_program()) {
        const std::string dir = test_dir();
        const std::string wav = dir + "/endless-" + c.program + ".wav";
        std::vector<std::string> gen = c.txgen;
        gen.push_back("-o");
        gen.push_back(wav);
        ASSERT_EQ(run_program("txgen", gen).status, 0);
        std::string args;
        for (const auto& a : c.args) args += " " + a;
        for (const bool ignore_sigpipe : {false, true}) {
            const std::string status_file = dir + "/status-" + c.program;
            const std::string err_file = dir + "/err-" + c.program;
            // The samples behind the 44-byte header, repeated without end.
            const std::string script =
                "{ cat '" + wav + "'; while tail -c +45 '" + wav + "' 2>/dev/null; do :; done; } | "
                "( " + (ignore_sigpipe ? std::string("trap '' PIPE; ") : std::string()) + "timeout 120 '" +
                program_path(c.program) + "'" + args + " 2>'" + err_file + "'; echo $? >'" + status_file +
                "' ) | head -1";
            FILE* p = popen(script.c_str(), "r");
            ASSERT_NE(p, nullptr);
            char buf[8192];
            std::string out;
            size_t n;
            while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
            pclose(p);
            EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << c.program;
            const std::string status = read_file(status_file);
            // Killed by SIGPIPE (141 from the shell), or, with SIGPIPE
            // ignored, a failed write ends the decoding with status 255.
            EXPECT_EQ(status, ignore_sigpipe ? "255\n" : "141\n") << c.program;
            const std::string err = read_file(err_file);
            EXPECT_EQ(err.substr(0, 12), "sample_rate:") << c.program;
            EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 4) << c.program << ": " << err;
        }
    }
}

}  // namespace
