// txgen as a command-line tool: --help, errors that name their culprit, no
// audio onto a terminal, an output file that cannot be created.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/common/run_program.h"

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(Txgen, HelpGoesToStandardOutputWithStatusZero) {
    const std::vector<std::vector<std::string>> cases = {
        {"--help"}, {"-h"}, {"tone", "--help"}, {"bp", "--help"}, {"dual", "-h"}, {"subf", "--help"},
        {"levels", "--help"}, {"bp", "--frames", "2", "--help"},
    };
    for (const auto& args : cases) {
        SCOPED_TRACE(args[0] + " " + args.back());
        const ProgramResult r = run_program("txgen", args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.rfind("usage: txgen ", 0), 0u) << r.out;
        EXPECT_EQ(r.err, "");
    }
    // Each format's help is its own and lists the WAV options.
    EXPECT_TRUE(contains(run_program("txgen", {"bp", "--help"}).out, "--bpdec16"));
    EXPECT_TRUE(contains(run_program("txgen", {"subf", "--help"}).out, "--rate N"));
}

// Unknown options and values that are no numbers: status 2, a message that
// names the option (and the value), nothing written.
TEST(Txgen, BadArgumentsNameTheCulprit) {
    const std::string file = test_dir() + "/never.wav";
    const struct {
        std::vector<std::string> args;
        std::vector<std::string> named;
    } cases[] = {
        {{"bp", "--frames", "x"}, {"--frames", "'x'"}},
        {{"bp", "--frames", "3x"}, {"--frames", "'3x'"}},
        {{"tone", "--rate", "48k"}, {"--rate", "'48k'"}},
        {{"dual", "--lat", "north"}, {"--lat", "'north'"}},
        {{"subf", "--noise", ""}, {"--noise", "''"}},
        {{"subf", "--id", "12XY34"}, {"--id", "'12XY34'"}},
        {{"levels", "--symbols", "0110", "--symbol-rate", "fast"}, {"--symbol-rate", "'fast'"}},
        {{"tone", "--amplitude", "nan"}, {"--amplitude", "'nan'"}},
        {{"bp", "--week", "99999999999"}, {"--week"}},
        {{"dual", "--time", "12-30-00"}, {"--time", "'12-30-00'", "H:M:S"}},
        {{"tone", "--frame", "height"}, {"--frame", "'height'"}},
        {{"subf", "--bogus"}, {"'--bogus'"}},
        {{"tone", "--bogus", "1"}, {"'--bogus'"}},
        {{"levels", "--bogus"}, {"'--bogus'"}},
        {{"bp", "--frames"}, {"'--frames'"}},   // its value is missing
        {{"sine"}, {"'sine'"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.begin() + 1, {"-o", file});
        SCOPED_TRACE(args[0] + " " + args.back());
        const ProgramResult r = run_program("txgen", args);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        for (const std::string& n : c.named) EXPECT_TRUE(contains(r.err, n)) << r.err;
        EXPECT_TRUE(contains(r.err, "txgen")) << r.err;
        EXPECT_NE(access(file.c_str(), F_OK), 0) << "a file was written";
    }
    // No arguments at all: the usage text on standard error.
    const ProgramResult none = run_program("txgen", {});
    EXPECT_EQ(none.status, 2);
    EXPECT_EQ(none.out, "");
    EXPECT_EQ(none.err.rfind("usage: txgen ", 0), 0u);
}

TEST(Txgen, OutputFileThatCannotBeCreatedIsNamed) {
    const std::string path = test_dir() + "/no-such-dir/out.wav";
    const ProgramResult r = run_program("txgen", {"tone", "-o", path});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(contains(r.err, path)) << r.err;
}

TEST(Txgen, AudioGoesToFilesAndPipes) {
    const std::string path = test_dir() + "/ok.wav";
    ASSERT_EQ(run_program("txgen", {"bp", "--frames", "1", "--rate", "8000", "-o", path}).status, 0);
    const ProgramResult r = run_program("txgen", {"bp", "--frames", "1", "--rate", "8000"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out.substr(0, 4), "RIFF");
}

// Standard output on a terminal: a refusal on standard error, not one byte
// of audio on the terminal.
TEST(Txgen, RefusesToWriteAudioToATerminal) {
    int master = -1, slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    int err_pipe[2];
    ASSERT_EQ(pipe(err_pipe), 0);
    const std::string path = program_path("txgen");
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(slave, STDOUT_FILENO);
        dup2(err_pipe[1], STDERR_FILENO);
        close(master);
        close(err_pipe[0]);
        execl(path.c_str(), "txgen", "tone", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(slave);
    close(err_pipe[1]);
    std::string err;
    char buf[256];
    for (ssize_t n; (n = read(err_pipe[0], buf, sizeof buf)) > 0;) err.append(buf, static_cast<size_t>(n));
    close(err_pipe[0]);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_TRUE(contains(err, "terminal")) << err;
    // Whatever reached the terminal is still unread on the master side.
    std::string shown;
    fcntl(master, F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(master, buf, sizeof buf)) > 0;) shown.append(buf, static_cast<size_t>(n));
    close(master);
    EXPECT_EQ(shown, "");
}

}  // namespace

namespace {

// Complex samples through fading paths: FM has a constant envelope, so
// without fading the magnitude of the samples stays put, and with a
// Doppler spread of 2 Hz (Rayleigh: no steady path) it swings by tens of
// dB over a few seconds.
TEST(Txgen, ComplexSamplesFadeWithFading) {
    auto spread_db = [](const std::vector<std::string>& extra) {
        const std::string file = test_dir() + "/fading.cf32";
        std::vector<std::string> args = {"bp", "--frames", "8", "--iq", "cf32", "--iq-rate", "48000", "-o", file};
        args.insert(args.end(), extra.begin(), extra.end());
        EXPECT_EQ(run_program("txgen", args).status, 0);
        std::ifstream in(file, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t samples = bytes.size() / 8, window = 1200;   // 25 ms
        std::vector<double> power;
        for (size_t k = 0; (k + 1) * window <= samples; ++k) {
            double e = 0;
            for (size_t i = k * window; i < (k + 1) * window; ++i) {
                float iq[2];
                std::memcpy(iq, bytes.data() + 8 * i, sizeof iq);
                e += static_cast<double>(iq[0]) * iq[0] + static_cast<double>(iq[1]) * iq[1];
            }
            power.push_back(10 * std::log10(e / window + 1e-30));
        }
        EXPECT_GT(power.size(), 100u);
        return *std::max_element(power.begin(), power.end()) - *std::min_element(power.begin(), power.end());
    };
    EXPECT_LT(spread_db({}), 0.5);
    EXPECT_GT(spread_db({"--fading", "2"}), 10.0);
}

}  // namespace
