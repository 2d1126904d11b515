// Command line, input choice and exit statuses of all five programs.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/programs.h"
#include "tests/common/run_program.h"
#include "tools/tx.h"

namespace {

std::string usage_of(const std::string& p) { return p + program_info(p).usage; }

// "" when `text` is one or more whole lines that each begin with the
// program's name and a colon; else the first line that does not.
std::string explanation_lines(const std::string& p, const std::string& text) {
    if (text.empty()) return "(no line)";
    if (text.back() != '\n') return "(no final newline)";
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        if (line.rfind(p + ": ", 0) != 0) return line;
        at = end + 1;
    }
    return "";
}

std::string spb_line(const std::string& p) { return samples_per_bit_text(48000, program_info(p).symbol_rate); }

// Half a second of a slow square wave: valid audio that carries no frame.
std::string quiet_recording() {
    static std::string path;
    if (path.empty()) {
        tx::LevelOptions lv;
        lv.symbol_rate = 50;
        tx::WavOptions wav;
        const auto s = tx::render_levels(tx::levels_from_string("0101010101010101010101010"), 48000, lv);
        path = write_temp("quiet.wav", tx::encode_wav(wav, s));
    }
    return path;
}

std::string garbage_file() {
    static std::string path;
    if (path.empty()) {
        std::vector<uint8_t> b;
        for (int i = 0; i < 5000; ++i) b.push_back(static_cast<uint8_t>((i * 7919) >> 3));
        path = write_temp("garbage.bin", b);
    }
    return path;
}

class EveryProgram : public testing::TestWithParam<std::string> {};

// The usage text as it always was, then lines of the program's own (the
// option list, which tests/install checks against the option table).
TEST_P(EveryProgram, HelpPrintsTheUsageTextAndExitsZero) {
    const std::string p = GetParam();
    for (const char* h : {"-h", "--help"}) {
        const auto r = run_program(p, {h, "no-such-file.wav"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "");
        ASSERT_EQ(r.err.substr(0, usage_of(p).size()), usage_of(p));
        EXPECT_EQ(explanation_lines(p, r.err.substr(usage_of(p).size())), "") << r.err;
    }
}

TEST_P(EveryProgram, NormalEndWritesOnlyTheFinalNewline) {
    const std::string p = GetParam();
    std::vector<std::string> args = program_info(p).decode_args;
    args.push_back(quiet_recording());
    const auto r = run_program(p, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, final_out(p));
    EXPECT_EQ(r.err, header_lines(48000, 16, 1, spb_line(p).c_str()));
}

TEST_P(EveryProgram, NoArgumentsReadsStandardInput) {
    const std::string p = GetParam();
    const auto r = run_program(p, {}, quiet_recording());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, final_out(p));
    EXPECT_EQ(r.err, header_lines(48000, 16, 1, spb_line(p).c_str()));
}

TEST_P(EveryProgram, StandardInputWorksThroughAPipe) {
    const std::string p = GetParam();
    const std::string cmd = "cat '" + quiet_recording() + "' | '" + program_path(p) + "' 2>&1";
    FILE* f = popen(cmd.c_str(), "r");
    ASSERT_NE(f, nullptr);
    std::string all;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
    const int status = pclose(f);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(all, header_lines(48000, 16, 1, spb_line(p).c_str()) + final_out(p));
}

// The open message as it always was, then the reason from the system and,
// for an argument that looks like an option, what it is.
TEST_P(EveryProgram, UnopenableArgumentsFailWithTheOpenMessage) {
    const std::string p = GetParam();
    // Not options of any program (or of this one): each is a file name.
    std::vector<std::string> names = {"no-such-file.wav", "", "-", "-ri", "--hel", "-x", "--raw=1", "--jsno"};
    if (p == "bpdec" || p == "bpdec16" || p == "dualdec") names.push_back("-R");
    if (p == "subfdec") names.push_back("-c");
    if (p == "dualdec") names.push_back("-v");
    for (const auto& name : names) {
        std::vector<std::string> args;
        if (p == "dualdec") args.push_back("-2");
        args.push_back(name);
        args.push_back(quiet_recording());   // never reached
        const auto r = run_program(p, args);
        EXPECT_EQ(r.status, 255) << name;
        EXPECT_EQ(r.out, "") << name;
        std::string why = name.empty() ? p + ": an empty argument is no file name\n"
                                       : p + ": cannot open " + name + ": No such file or directory\n";
        if (name == "-")
            why += p + ": - is no option and does not stand for standard input: without a file name " + p +
                   " reads standard input\n";
        else if (!name.empty() && name[0] == '-')
            why += p + ": " + name + " is not an option of " + p + ", so it was taken as a file name; " + p +
                   " -h lists the options\n";
        EXPECT_EQ(r.err, name + " konnte nicht geoeffnet werden\n" + why);
    }
}

TEST_P(EveryProgram, RejectedHeadersExit255WithNothingOnStandardOutput) {
    const std::string p = GetParam();
    const std::string extra = p == "dualdec" ? "-r" : "";
    auto run = [&](const std::string& path) {
        std::vector<std::string> args;
        if (!extra.empty()) args.push_back(extra);
        args.push_back(path);
        return run_program(p, args);
    };
    {
        const auto r = run(garbage_file());
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, p + ": the input is not a RIFF/WAVE stream; headerless 16-bit mono samples are read with "
                             "--pcm RATE\n");
    }
    {
        tx::WavOptions wav;
        wav.bits = 24;
        const auto r = run(write_temp("bits24.wav", tx::encode_wav(wav, std::vector<double>(100, 0.5))));
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        // The three parameter lines, then what is wrong and how to mend it.
        EXPECT_EQ(r.err, "sample_rate: 48000\nbits       : 24\nchannels   : 1\n" + p +
                             ": 24-bit samples are not supported, only 8 and 16 bits; convert to 16 bits, "
                             "e.g. sox IN.wav -b 16 OUT.wav\n");
    }
    {
        const auto r = run(test_dir());   // a directory opens but cannot be read
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, p + ": " + test_dir() + " is a directory, not a recording\n");
    }
}

TEST_P(EveryProgram, ArgumentsBehindTheFileAreIgnored) {
    const std::string p = GetParam();
    std::vector<std::string> args = program_info(p).decode_args;
    args.push_back(quiet_recording());
    args.push_back("-h");
    args.push_back("no-such-second-file.wav");
    const auto r = run_program(p, args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, final_out(p));
    EXPECT_EQ(r.err, header_lines(48000, 16, 1, spb_line(p).c_str()));
}

// A recording with frames: what the program writes on standard output.
std::string frames_recording(const std::string& p) {
    const std::string path = test_dir() + "/frames-" + p + ".wav";
    std::vector<std::string> gen = program_info(p).recording;
    gen.insert(gen.end(), {"-o", path});
    EXPECT_EQ(run_program("txgen", gen).status, 0);
    return path;
}

// Runs p with standard output on `out_path` (opened for writing) and
// standard error captured; returns the status and standard error.
std::pair<int, std::string> run_with_output(const std::string& p, const std::vector<std::string>& args,
                                            const char* out_path) {
    const std::string err_path = test_dir() + "/err-" + p + ".txt";
    const int out = open(out_path, O_WRONLY | O_CLOEXEC);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(out, 0);
    const int pid = start_program(p, args, in, out, err);
    for (const int fd : {in, out, err}) close(fd);
    int status = 0;
    waitpid(pid, &status, 0);
    std::ifstream f(err_path);
    std::stringstream text;
    text << f.rdbuf();
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), text.str()};
}

// Results that cannot be written: status 255 and the system's reason, after
// everything else; also for --version.
TEST_P(EveryProgram, StandardOutputThatCannotBeWrittenIsNamed) {
    const std::string p = GetParam();
    const std::string why = p + ": cannot write standard output: No space left on device\n";
    for (const auto& mode : program_info(p).output_modes) {
        for (const bool json : {false, true}) {
            // dualdec's modes choose the reading themselves.
            std::vector<std::string> args = mode.empty() ? program_info(p).decode_args : mode;
            if (json) args.push_back("--json");
            args.push_back(frames_recording(p));
            const auto [status, err] = run_with_output(p, args, "/dev/full");
            EXPECT_EQ(status, 255) << args[0];
            EXPECT_EQ(err, header_lines(48000, 16, 1, spb_line(p).c_str()) + why);
        }
    }
    const auto [status, err] = run_with_output(p, {"--version"}, "/dev/full");
    EXPECT_EQ(status, 255);
    EXPECT_EQ(err, why);
}

// Without a file name on a terminal, the program says what it waits for,
// then reads (the terminal closes here: nothing came).
TEST_P(EveryProgram, ATerminalOnStandardInputIsNamed) {
    const std::string p = GetParam();
    const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(terminal, 0);
    const std::string err_path = test_dir() + "/tty-" + p + ".txt";
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const int out = open("/dev/null", O_WRONLY | O_CLOEXEC);
    const int pid = start_program(p, program_info(p).decode_args, terminal, out, err);
    close(terminal);
    close(out);
    close(err);
    const std::string line = p + ": standard input is a terminal, and audio is expected there: name a recording or "
                                 "pipe one in (" + p + " -h lists the options)\n";
    std::string text;
    for (int i = 0; i < 200 && text.size() < line.size(); ++i) {
        usleep(20000);
        std::ifstream f(err_path);
        std::stringstream s;
        s << f.rdbuf();
        text = s.str();
    }
    close(master);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_EQ(text.substr(0, line.size()), line);
}

// -q leaves out the four parameter lines and nothing else.
TEST_P(EveryProgram, QuietLeavesOutOnlyTheParameterLines) {
    const std::string p = GetParam();
    const std::string file = frames_recording(p);
    for (const char* q : {"-q", "--quiet"}) {
        std::vector<std::string> args = program_info(p).decode_args;
        const ProgramResult loud = run_program(p, [&] { auto a = args; a.push_back(file); return a; }());
        args.push_back(q);
        args.push_back(file);
        const ProgramResult quiet = run_program(p, args);
        EXPECT_EQ(quiet.status, 0);
        EXPECT_EQ(quiet.err, "");
        EXPECT_EQ(quiet.out, loud.out);
        EXPECT_FALSE(quiet.out.empty());
    }
    // What is wrong is still told: a refused header, a rate too low.
    tx::WavOptions wav;
    wav.bits = 24;
    const auto bits24 = write_temp("q24.wav", tx::encode_wav(wav, std::vector<double>(100, 0.5)));
    std::vector<std::string> args = program_info(p).decode_args;
    args.insert(args.end(), {"-q", bits24});
    const ProgramResult refused = run_program(p, args);
    EXPECT_EQ(refused.status, 255);
    EXPECT_EQ(refused.err, p + ": 24-bit samples are not supported, only 8 and 16 bits; convert to 16 bits, "
                               "e.g. sox IN.wav -b 16 OUT.wav\n");
    if (program_info(p).warn_below_rate > 8000) {
        tx::WavOptions low;
        low.sample_rate = 8000;
        args = program_info(p).decode_args;
        args.insert(args.end(), {"-q", write_temp("q8k.wav", tx::encode_wav(low, std::vector<double>(100, 0.5)))});
        const ProgramResult warned = run_program(p, args);
        EXPECT_EQ(warned.status, 0);
        EXPECT_EQ(warned.err, low_rate_warning(p, 8000));
    }
}

INSTANTIATE_TEST_SUITE_P(Programs, EveryProgram, testing::ValuesIn(program_names()));

// tonedec decodes reliably from 31500 samples per second; below, the
// warning, and where its robust receiver decodes (from 11025), a line that
// names it.  With --robust the robust receiver's own lowest rate counts.
TEST(LowRates, TonedecNamesTheRobustReceiverWhereItDecodes) {
    const std::string warn = "tonedec: warning: %d samples per second are too few to decode this format; record or "
                             "resample at 48000, e.g. sox IN.wav -r 48000 OUT.wav\n";
    const auto warning = [&](int rate) {
        char b[256];
        std::snprintf(b, sizeof b, warn.c_str(), rate);
        return std::string(b);
    };
    const auto robust_note = [](int rate) {
        return "tonedec: --robust decodes this format at " + std::to_string(rate) + " samples per second\n";
    };
    const struct {
        int rate;
        bool robust;
        std::string after;   // what follows the four parameter lines
    } cases[] = {
        {48000, false, ""},
        {31500, false, ""},
        {31499, false, warning(31499) + robust_note(31499)},
        {22050, false, warning(22050) + robust_note(22050)},
        {11025, false, warning(11025) + robust_note(11025)},
        {11024, false, warning(11024)},
        {8000, false, warning(8000)},
        {22050, true, ""},
        {11025, true, ""},
        {8000, true, warning(8000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rate) + (c.robust ? " --robust" : ""));
        tx::WavOptions wav;
        wav.sample_rate = c.rate;
        const std::string path = write_temp("low.wav", tx::encode_wav(wav, std::vector<double>(100, 0.5)));
        std::vector<std::string> args;
        if (c.robust) args.push_back("--robust");
        args.push_back(path);
        const auto r = run_program("tonedec", args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, header_lines(c.rate, 16, 1, samples_per_bit_text(c.rate, 2400).c_str()) + c.after);
    }
}

// -o N keeps its reading; a value that is not a whole number draws a
// warning after the parameter lines that says how it was read.  A value
// that is one of the program's options is taken silently, as always.
TEST(BiPhaseOptions, AnOffsetThatIsNoWholeNumberIsReadWithAWarning) {
    const struct {
        const char* value;
        const char* read_as;   // nullptr: no warning
    } cases[] = {
        {"12", nullptr}, {"-300", nullptr}, {"+7", nullptr}, {"abc", "0"}, {"12x", "12"}, {"4.8e4", "4"},
        {" 12", "12"}, {"", "0"}, {"99999999999", "2147483647"}, {"-r", nullptr}, {"--json", nullptr}, {"-x", "0"},
    };
    for (const char* p : {"bpdec", "bpdec16"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(p) + " '" + c.value + "'");
            const auto r = run_program(p, {"-o", c.value, quiet_recording()});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, "\n");
            const std::string warning = c.read_as == nullptr ? ""
                                                              : std::string(p) + ": warning: -o '" + c.value +
                                                                    "' is not a whole number; it was read as " +
                                                                    c.read_as + "\n";
            EXPECT_EQ(r.err, header_lines(48000, 16, 1, "10.00") + warning);
        }
    }
}

// The test table holds exactly the programs the build makes, in its order.
TEST(ProgramTable, ListsEveryBuiltProgram) {
    std::string built;
    for (const auto& name : program_names()) built += (built.empty() ? "" : ",") + name;
    EXPECT_EQ(built, DECODERS_PROGRAM_LIST) << "register the program in tests/common/programs.cpp";
}

TEST(BiPhaseOptions, OffsetTakesTheNextArgumentWhateverItIs) {
    for (const char* p : {"bpdec", "bpdec16"}) {
        for (const char* o : {"-o", "--offset"}) {
            // "-h" is swallowed as the offset value, so no usage text.
            auto r = run_program(p, {o, "-h", quiet_recording()});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, header_lines(48000, 16, 1, "10.00"));
            r = run_program(p, {o, "12", quiet_recording()});
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.out, "\n");
            // A trailing -o ends the scan and standard input is read.
            r = run_program(p, {o}, quiet_recording());
            EXPECT_EQ(r.status, 0);
            EXPECT_EQ(r.err, header_lines(48000, 16, 1, "10.00"));
        }
    }
}

TEST(BiPhaseOptions, SpeedupRescalesOnlyTheTiming) {
    tx::WavOptions wav;
    wav.sample_rate = 44100;
    const std::string path = write_temp("quiet44.wav", tx::encode_wav(wav, std::vector<double>(2000, 0.3)));
    const struct {
        const char* prog;
        const char* line;
    } cases[] = {{"bpdec", "9.19"}, {"bpdec16", "9.19"}, {"subfdec", "17.64"}, {"tonedec", "18.38"}};
    for (const auto& c : cases) {
        // The samples/bit line shows the value before scaling.
        const auto r = run_program(c.prog, {"-s", path});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.err, header_lines(44100, 16, 1, c.line)) << c.prog;
    }
}

TEST(DualdecOptions, TheVariantRuleAppliesWhenTheFileIsMet) {
    const std::string file = quiet_recording();
    const std::string usage = usage_of("dualdec");
    const struct {
        std::vector<std::string> args;
        bool runs;
    } cases[] = {
        {{file}, false},
        {{file, "-1"}, false},
        {{"-1", "-2", file}, false},
        {{"--res", "-i", file}, false},
        {{"-1", file}, true},
        {{"-2", file}, true},
        {{"-r", file}, true},
        {{"-r", "-1", "-2", file}, false},
        {{"--res", "-2", "-i", file}, true},
    };
    for (const auto& c : cases) {
        const auto r = run_program("dualdec", c.args);
        EXPECT_EQ(r.status, 0);
        if (c.runs) {
            EXPECT_EQ(r.out, "\n");
            EXPECT_EQ(r.err, header_lines(48000, 16, 1, "20.00"));
        } else {
            EXPECT_EQ(r.out, "");
            // The usage text, then which options choose a reading.
            const bool both = std::find(c.args.begin(), c.args.end(), "-1") != c.args.end() &&
                              std::find(c.args.begin(), c.args.end(), "-2") != c.args.end();
            EXPECT_EQ(r.err, usage + (both ? "dualdec: -1 and -2 exclude each other: choose one reading, or --auto\n"
                                           : "dualdec: nothing was decoded: a reading must come before the file "
                                             "name: -1, -2 or --auto (or -r for raw frames)\n"));
        }
    }
    // Standard input: no combination is refused.
    const auto r = run_program("dualdec", {"-1", "-2"}, file);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "\n");
}

}  // namespace
