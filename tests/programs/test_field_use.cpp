// Field use: a decoder behind a receiver that never stops sending (noise or
// a squelch's digital silence after the last frame), stopped by a signal,
// fed the raw samples of a software receiver.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/common/field_recordings.h"
#include "tests/common/json_parse.h"
#include "tests/common/programs.h"
#include "tests/common/run_program.h"

namespace {

// A program between two pipes: the test writes its standard input and reads
// its standard output; standard error goes to /dev/null.
struct LiveProgram {
    pid_t pid = -1;
    int in = -1;    // our end of its standard input
    int out = -1;   // our end of its standard output
    std::string got;
};

LiveProgram start(const std::string& name, const std::vector<std::string>& args) {
    // The program must see the stop signals even where the test run was
    // started with them ignored (an ignored signal stays ignored across exec).
    signal(SIGINT, SIG_DFL);
    signal(SIGTERM, SIG_DFL);
    signal(SIGHUP, SIG_DFL);
    LiveProgram p;
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return p;
    const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
    p.pid = start_program(name, args, in[0], out[1], null);
    close(in[0]);
    close(out[1]);
    close(null);
    p.in = in[1];
    p.out = out[0];
    return p;
}

bool feed(LiveProgram& p, const Bytes& bytes) {
    signal(SIGPIPE, SIG_IGN);
    size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = write(p.in, bytes.data() + written, bytes.size() - written);
        if (n <= 0) return false;
        written += static_cast<size_t>(n);
    }
    return true;
}

// Reads what arrives for up to `ms` milliseconds, or until `newlines` lines
// have come.  Returns false when the output closed.
bool read_for(LiveProgram& p, int ms, size_t newlines = SIZE_MAX) {
    for (int waited = 0; waited < ms; waited += 20) {
        if (static_cast<size_t>(std::count(p.got.begin(), p.got.end(), '\n')) >= newlines) return true;
        pollfd fd = {p.out, POLLIN, 0};
        if (poll(&fd, 1, 20) <= 0) continue;
        char buf[4096];
        const ssize_t n = read(p.out, buf, sizeof buf);
        if (n <= 0) return false;
        p.got.append(buf, static_cast<size_t>(n));
    }
    return true;
}

// Closes the input, takes the rest of the output and the exit status (128 +
// signal number for a program ended by a signal).
int finish(LiveProgram& p) {
    if (p.in >= 0) close(p.in);
    p.in = -1;
    while (read_for(p, 10000)) {
    }
    close(p.out);
    int status = 0;
    waitpid(p.pid, &status, 0);
    signal(SIGPIPE, SIG_DFL);
    return WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
}

// dualdec -1 on dual_frames(): counters 2 to 5, the time of 12:34:56.500
// one second later per counter.
const std::string kDualText =
    "\n[2]   48.123400  11.567800  512.34    2024-05-17   [3]   12:34:57.500   "
    "\n[4]   48.123400  11.567800  512.34    2024-05-17   [5]   12:34:59.500   ";
// The last line's object up to its stream_s (where its last frame ended).
const std::string kDualLastJson =
    R"({"decoder":"dualdec","reading":1,"frame":5,"datetime":"2024-05-17T12:34:59.500Z",)"
    R"("epoch_s":1715949299.500,"lat":48.123400,"lon":11.567800,"alt":512.34,"stream_s":)";

size_t count_of(const std::string& s, const std::string& what) {
    size_t n = 0;
    for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
    return n;
}

// Every line of `out` is one JSON object.
void expect_json_lines(const std::string& out, size_t objects) {
    const JsonLines lines = parse_json_lines(out);
    EXPECT_TRUE(lines.ok) << lines.error << "\n" << out;
    EXPECT_EQ(lines.objects.size(), objects) << out;
}

TEST(FieldUse, DualdecWritesTheLastLineWhileTheReceiverGoesOn) {
    for (const bool silent : {false, true}) {
        const Bytes tail = silent ? digital_silence(3) : noise(3);
        for (const bool json : {false, true}) {
            // --auto holds lines until one decides the reading: the break
            // writes them all.
            for (const char* reading : {"-1", "--auto"}) {
                SCOPED_TRACE(std::string(silent ? "silence" : "noise") + (json ? " json " : " text ") + reading);
                std::vector<std::string> args = {reading};
                if (json) args.push_back("--json");
                LiveProgram p = start("dualdec", args);
                ASSERT_TRUE(feed(p, dual_frames() + tail));
                // The input stays open: the line must come one second after the
                // last header, without the end of the input.
                read_for(p, 5000, json ? 2 : 3);
                const std::string before_end = p.got;
                const int status = finish(p);
                EXPECT_EQ(status, 0);
                if (json) {
                    expect_json_lines(before_end, 2);
                    const size_t last = before_end.rfind('{');
                    ASSERT_NE(last, std::string::npos);
                    EXPECT_EQ(before_end.substr(last, kDualLastJson.size()), kDualLastJson);
                    // The line belongs to the frames, not to the second after them:
                    // the eight frames take 2 s of audio, lead-in included.
                    const JsonParse o = parse_json(before_end.substr(last, before_end.size() - last - 1));
                    ASSERT_TRUE(o.ok);
                    EXPECT_GT(o.value["stream_s"].number, 1.5);
                    EXPECT_LT(o.value["stream_s"].number, 2.2);
                    EXPECT_EQ(p.got, before_end);
                } else {
                    EXPECT_EQ(before_end, kDualText + "\n");
                    // Then the input ends: the newline written at the pause
                    // was the final one, and no other follows.
                    EXPECT_EQ(p.got, kDualText + "\n");
                }
            }
        }
    }
}

TEST(FieldUse, BpdecWritesTheLastBurstWhileTheReceiverGoesOn) {
    for (const bool silent : {false, true}) {
        for (const char* prog_args : {"", "--json"}) {
            SCOPED_TRACE(std::string(silent ? "silence " : "noise ") + prog_args);
            const bool json = *prog_args != 0;
            LiveProgram p = start("bpdec", json ? std::vector<std::string>{"--json"} : std::vector<std::string>{});
            ASSERT_TRUE(feed(p, bp_bursts(4) + (silent ? digital_silence(2) : noise(2))));
            read_for(p, 5000, 4);
            const std::string before_end = p.got;
            EXPECT_EQ(finish(p), 0);
            if (json) {
                expect_json_lines(before_end, 4);
                EXPECT_EQ(count_of(before_end, R"("tow_s":259203,)"), 1u) << before_end;
            } else {
                EXPECT_EQ(count_of(before_end, " lat: 48.137500 "), 4u) << before_end;
                EXPECT_EQ(count_of(before_end, "(00:00:03)"), 1u) << before_end;
            }
        }
    }
}

// The non-empty lines of a decoder's text output as alldec writes them:
// each tagged with the decoder's name.
std::string tagged(const std::string& decoder, const std::string& text) {
    std::string result;
    size_t at = 0;
    while (at < text.size()) {
        size_t nl = text.find('\n', at);
        if (nl == std::string::npos) nl = text.size();
        if (nl > at) result += "[" + decoder + "] " + text.substr(at, nl - at) + "\n";
        at = nl + 1;
    }
    return result;
}

// alldec behind the same receiver: each decoder's line leaves as early as
// from its own program, while the pipe stays open.
TEST(FieldUse, AlldecWritesTheLastLinesWhileTheReceiverGoesOn) {
    for (const bool silent : {false, true}) {
        const Bytes tail = silent ? digital_silence(3) : noise(3);
        for (const bool json : {false, true}) {
            SCOPED_TRACE(std::string(silent ? "silence" : "noise") + (json ? " json" : " text"));
            const std::vector<std::string> args = json ? std::vector<std::string>{"--json"} : std::vector<std::string>{};
            LiveProgram dual = start("alldec", args);
            ASSERT_TRUE(feed(dual, dual_frames() + tail));
            read_for(dual, 5000, 2);
            const std::string dual_lines = dual.got;
            LiveProgram bp = start("alldec", args);
            ASSERT_TRUE(feed(bp, bp_bursts(4) + tail));
            read_for(bp, 5000, 4);
            const std::string bp_lines = bp.got;
            EXPECT_EQ(finish(dual), 0);
            EXPECT_EQ(finish(bp), 0);
            if (json) {
                expect_json_lines(dual_lines, 2);
                const size_t last = dual_lines.rfind('{');
                ASSERT_NE(last, std::string::npos);
                // alldec's robust receivers add snr_db before stream_s.
                const std::string fields = kDualLastJson.substr(0, kDualLastJson.rfind("\"stream_s\""));
                EXPECT_EQ(dual_lines.substr(last, fields.size()), fields);
                expect_json_lines(bp_lines, 4);
                EXPECT_EQ(count_of(bp_lines, R"("tow_s":259203,)"), 1u) << bp_lines;
            } else {
                EXPECT_EQ(dual_lines, tagged("dualdec", kDualText));
                EXPECT_EQ(count_of(bp_lines, "[bpdec] "), 4u) << bp_lines;
                EXPECT_EQ(count_of(bp_lines, " lat: 48.137500 "), 4u) << bp_lines;
                EXPECT_EQ(count_of(bp_lines, "(00:00:03)"), 1u) << bp_lines;
            }
            // Nothing more at the end of the input.
            EXPECT_EQ(dual.got, dual_lines);
            EXPECT_EQ(bp.got, bp_lines);
        }
    }
}

// A recording whose last burst is followed by digital silence to its end:
// the burst is printed, by bpdec and so by alldec (with bpdec's default
// receiver).
TEST(FieldUse, AlldecPrintsTheBurstBeforeSilenceToTheEnd) {
    const std::string path = write_temp("bp-silent-end.wav", bp_bursts(4) + digital_silence(2));
    for (const char* form : {"", "--json"}) {
        SCOPED_TRACE(form);
        std::vector<std::string> args;
        if (*form != 0) args.push_back(form);
        args.push_back(path);
        const ProgramResult bp = run_program("bpdec", args);
        args.insert(args.begin(), "--literal");
        const ProgramResult all = run_program("alldec", args);
        EXPECT_EQ(all.status, 0);
        if (*form != 0) {
            EXPECT_EQ(all.out, bp.out);
            expect_json_lines(all.out, 4);
        } else {
            EXPECT_EQ(all.out, tagged("bpdec", bp.out));
            EXPECT_EQ(count_of(all.out, " lat: 48.137500 "), 4u) << all.out;
        }
        EXPECT_EQ(count_of(all.out, *form != 0 ? R"("tow_s":259203,)" : "(00:00:03)"), 1u) << all.out;
    }
}

// A stop signal ends the input: what is pending is written as at the end of
// the input, then the program ends by that signal.  The pipe stays open, so
// the program waits in a read when the signal comes.
TEST(FieldUse, StopSignalsEndTheInputAndThenTheProgram) {
    struct Case {
        const char* program;
        std::vector<std::string> args;
        Bytes input;
        size_t lines_first;   // lines to wait for before the signal
        std::string want;     // the whole output; "" for JSON
        size_t json_objects;
    };
    const Case cases[] = {
        {"dualdec", {"-1", "--json"}, dual_frames(), 1, "", 2},
        {"dualdec", {"-1"}, dual_frames(), 2, kDualText + "\n", 0},
        {"bpdec", {"--json"}, bp_bursts(2), 1, "", 1},
        // alldec: whole lines, the pending ones too, then the signal (with
        // the decoders' default receivers, as the programs above).
        {"alldec", {"--literal", "--json"}, dual_frames(), 1, "", 2},
        {"alldec", {"--literal", "-s"}, dual_frames(), 1, tagged("dualdec", kDualText), 0},
        {"alldec", {"--literal", "--json"}, bp_bursts(2), 1, "", 1},
    };
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.program) + " " + c.args.back() + " signal " + std::to_string(sig));
            LiveProgram p = start(c.program, c.args);
            ASSERT_TRUE(feed(p, c.input));
            read_for(p, 5000, c.lines_first);
            // Once the pipe is empty the program holds the rest of the input:
            // what it has read is decoded before the signal ends the input.
            for (int waited = 0, queued = 1; waited < 5000 && queued > 0; waited += 10) {
                if (ioctl(p.in, FIONREAD, &queued) != 0) break;
                if (queued > 0) usleep(10000);
            }
            kill(p.pid, sig);
            // The program must end by itself, although its input is open.
            read_for(p, 5000, SIZE_MAX);
            int status = 0;
            bool ended = false;
            for (int waited = 0; waited < 5000 && !ended; waited += 10) {
                ended = waitpid(p.pid, &status, WNOHANG) == p.pid;
                if (!ended) usleep(10000);
            }
            if (!ended) {
                kill(p.pid, SIGKILL);
                waitpid(p.pid, &status, 0);
            }
            close(p.in);
            close(p.out);
            EXPECT_TRUE(ended) << "still running after the signal";
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "status " << status;
            if (c.json_objects != 0) {
                expect_json_lines(p.got, c.json_objects);
            } else {
                EXPECT_EQ(p.got, c.want);
            }
        }
    }
}

// ---- --pcm ------------------------------------------------------------------

struct PcmCase {
    const char* program;
    std::vector<std::string> args;
    std::vector<std::string> txgen;
    int rate;
};

const PcmCase kPcmCases[] = {
    {"tonedec", {}, {"tone", "--fixes", "3"}, 48000},
    {"tonedec", {"-r"}, {"tone", "--fixes", "2", "--rate", "44100"}, 44100},
    {"bpdec", {}, {"bp", "--frames", "3"}, 48000},
    {"bpdec", {"-s", "--json"}, {"bp", "--frames", "2", "--rate", "44100", "--bit-rate", "4410"}, 44100},
    {"bpdec16", {"-r"}, {"bp", "--bpdec16", "--frames", "3"}, 48000},
    {"dualdec", {"-1"}, {"dual", "--frames", "8"}, 48000},
    {"dualdec",
     {"-2", "--res", "--json"},
     {"dual", "--reading", "2", "--frames", "8", "--smooth", "--rate", "22050"},
     22050},
    {"subfdec", {"-v"}, {"subf", "--frames", "18"}, 48000},
    {"subfdec", {"-R", "--json"}, {"subf", "--frames", "18", "--rate", "24000"}, 24000},
    // Every decoder at once: the parameter lines once, each decoder's lines
    // as from the WAV file.
    {"alldec", {}, {"tone", "--fixes", "3"}, 48000},
    {"alldec", {"-r"}, {"bp", "--bpdec16", "--frames", "3"}, 48000},
    {"alldec", {"--json"}, {"dual", "--reading", "2", "--frames", "8", "--rate", "22050"}, 22050},
    {"alldec", {"--literal", "-s"}, {"subf", "--frames", "18", "--rate", "44100"}, 44100},
};

TEST(Pcm, BareSamplesDecodeExactlyAsTheirWavFile) {
    for (const PcmCase& c : kPcmCases) {
        SCOPED_TRACE(std::string(c.program) + " " + std::to_string(c.rate));
        const std::string wav = test_dir() + "/pcm-" + c.program + "-" + std::to_string(c.rate) + ".wav";
        std::vector<std::string> gen = c.txgen;
        gen.insert(gen.end(), {"-o", wav});
        ASSERT_EQ(run_program("txgen", gen).status, 0);
        const ProgramResult want = [&] {
            std::vector<std::string> a = c.args;
            a.push_back(wav);
            return run_program(c.program, a);
        }();
        ASSERT_EQ(want.status, 0);
        ASSERT_GT(want.out.size(), 20u) << "the recording decodes to something";

        // The transmitter writes a 44-byte header; behind it are the samples.
        FILE* f = fopen(wav.c_str(), "rb");
        ASSERT_NE(f, nullptr);
        Bytes all;
        for (int ch; (ch = fgetc(f)) != EOF;) all.push_back(static_cast<uint8_t>(ch));
        fclose(f);
        ASSERT_EQ(std::string(all.begin() + 36, all.begin() + 40), "data");
        const std::string raw =
            write_temp(std::string("pcm-") + c.program + ".raw", Bytes(all.begin() + 44, all.end()));

        std::vector<std::string> a = c.args;
        a.insert(a.end(), {"--pcm", std::to_string(c.rate)});
        const ProgramResult from_stdin = run_program(c.program, a, raw);
        a.push_back(raw);
        const ProgramResult from_file = run_program(c.program, a);
        for (const ProgramResult* got : {&from_stdin, &from_file}) {
            EXPECT_EQ(got->out, want.out);
            EXPECT_EQ(got->err, want.err);
            EXPECT_EQ(got->status, 0);
        }
    }
}

TEST(Pcm, TheParameterLinesAreThoseOfA16BitMonoHeader) {
    const struct {
        const char* program;
        const char* spb;
    } cases[] = {
        {"tonedec", "20.00"}, {"bpdec", "10.00"}, {"bpdec16", "10.00"}, {"dualdec", "20.00"}, {"subfdec", "19.20"},
        {"alldec", "20.00"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = {"--pcm", "48000"};
        if (std::string(c.program) == "dualdec") args.insert(args.begin(), "-1");
        const ProgramResult r = run_program(c.program, args);   // nothing on standard input
        EXPECT_EQ(r.err, header_lines(48000, 16, 1, c.spb)) << c.program;
        EXPECT_EQ(r.out, final_out(c.program)) << c.program;
        EXPECT_EQ(r.status, 0) << c.program;
    }
}

TEST(Pcm, ARateTheFormatCannotUseIsRefusedAsInAHeader) {
    // tonedec needs 4800 samples per second at the least.  A missing value
    // is named.
    const ProgramResult low = run_program("tonedec", {"--pcm", "4000"});
    EXPECT_EQ(low.status, 255);
    EXPECT_EQ(low.out, "");
    EXPECT_EQ(low.err, "sample_rate: 4000\nbits       : 16\nchannels   : 1\ntonedec: sample rate 4000 is too low: "
                       "at least 4800 samples per second are needed\n");
    const ProgramResult missing = run_program("bpdec16", {"-r", "--pcm"});
    EXPECT_EQ(missing.status, 255);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err, "bpdec16: --pcm needs the sample rate, e.g. --pcm 48000\n");
}

// Only a whole decimal number from 1000 to 1000000 is a rate: anything else
// is refused before anything is read, with what was given.
TEST(Pcm, AValueThatIsNoWholeRateInRangeIsRefused) {
    for (const std::string p : {"tonedec", "subfdec", "alldec"}) {
        for (const char* value : {"abc", "48000x", "4.8e4", "99999999999", "0", "-48000", "999", "1000001", "",
                                  " 48000", "48 000", "0x1F40"}) {
            SCOPED_TRACE(p + " '" + value + "'");
            const ProgramResult r = run_program(p, {"--pcm", value}, "/dev/zero");
            EXPECT_EQ(r.status, 255);
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(r.err, p + ": --pcm takes a whole number of samples per second from 1000 to 1000000, such as "
                                 "48000, not '" + value + "'\n");
        }
        for (const char* value : {"48000", "+48000", "1000000"}) {
            const ProgramResult r = run_program(p, {"--pcm", value}, "/dev/null");
            EXPECT_EQ(r.status, 0) << value;
            const std::string rate = value[0] == '+' ? value + 1 : value;
            EXPECT_EQ(r.err.rfind("sample_rate: " + rate + "\n", 0), 0u) << value << r.err;
        }
    }
}

// ---- rates too low for the format -------------------------------------------

TEST(LowRates, AWarningFollowsTheParameterLinesAndDecodingGoesOn) {
    const struct {
        const char* program;
        std::vector<std::string> txgen;
        int rate;
        const char* spb;
        bool warned;
    } cases[] = {
        {"tonedec", {"tone", "--fixes", "1"}, 8000, "3.33", true},
        {"bpdec", {"bp", "--frames", "1"}, 16000, "3.33", true},
        {"bpdec16", {"bp", "--bpdec16", "--frames", "1"}, 8000, "1.67", true},
        {"bpdec", {"bp", "--frames", "1"}, 22050, "4.59", false},
        {"dualdec", {"dual", "--frames", "2"}, 3000, "1.25", true},
        {"dualdec", {"dual", "--frames", "2"}, 8000, "3.33", false},
        {"subfdec", {"subf", "--frames", "2"}, 5000, "2.00", true},
        // At most one sample per symbol (two for tonedec): taken as it stands.
        {"subfdec", {"subf", "--frames", "2"}, 2400, "0.96", false},
        {"tonedec", {"tone", "--fixes", "1"}, 4800, "2.00", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.program) + " " + std::to_string(c.rate));
        const std::string wav = test_dir() + "/low-" + c.program + "-" + std::to_string(c.rate) + ".wav";
        std::vector<std::string> gen = c.txgen;
        gen.insert(gen.end(), {"--rate", std::to_string(c.rate), "-o", wav});
        ASSERT_EQ(run_program("txgen", gen).status, 0);
        std::vector<std::string> args;
        if (std::string(c.program) == "dualdec") args.push_back("-r");
        args.push_back(wav);
        const ProgramResult r = run_program(c.program, args);
        const std::string warning = low_rate_warning(c.program, c.rate);
        EXPECT_EQ(warning.empty(), !c.warned);
        EXPECT_EQ(r.err, header_lines(c.rate, 16, 1, c.spb) + warning);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.empty() ? 'x' : r.out.back(), std::string(c.program) == "subfdec" ? 'x' : '\n');
    }
}

}  // namespace
