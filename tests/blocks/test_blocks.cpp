// Where the blocks of the input end changes no byte: every program, with
// every option set, on recordings of its format (plain, through the radio
// link, 8-bit with three channels), gives exactly its own standard output,
// standard error and status when its input is fed to it in blocks of
// random sizes from 1 byte up (tests/blocks/feed_blocks.cpp).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/common/run_program.h"

namespace {

using Args = std::vector<std::string>;

// Compares each decoder program with its feed_blocks twin, which gets the same input in random
// pieces. Each test parameter is an index into cases(), whose rows name a program, its option sets
// and the txgen arguments of its recordings. recording() makes each file once, and the test then
// runs every recording with every option set, whole and in pieces, expecting equal output, errors
// and status.
struct Case {
    std::string program;
    std::vector<Args> option_sets;
    std::vector<Args> recordings;   // txgen arguments
};

std::vector<Args> recordings_of(const Args& format) {
    auto with = [&](Args extra) {
        Args a = format;
        a.insert(a.end(), extra.begin(), extra.end());
        return a;
    };
    // The order matters: every_format() takes the first two and leaves out the 8-bit one.
    return {format, with({"--radio", "--cn0", "46", "--seed", "3"}),
            with({"--bits", "8", "--channels", "3", "--rate", "44100"})};
}

const Args kTone = {"tone", "--fixes", "4"};
const Args kBp = {"bp", "--frames", "3", "--pause", "30"};
const Args kBp16 = {"bp", "--bpdec16", "--frames", "3"};
const Args kDual = {"dual", "--reading", "2", "--frames", "8"};
const Args kSubf = {"subf", "--frames", "12"};

std::vector<Args> every_format() {
    std::vector<Args> all;
    for (const Args& f : {kTone, kBp, kBp16, kDual, kSubf}) {
        const auto r = recordings_of(f);
        // Two recordings of each of five formats give alldec ten, where the other programs have
        // three.
        all.insert(all.end(), r.begin(), r.begin() + 2);
    }
    return all;
}

// The table is built on the first call, from the format constants above. The row count is repeated
// in the Range at the end of the file: a new row needs a higher bound there or it never runs. A
// program's name also becomes the test's name and the ending of its feed_blocks twin.
const std::vector<Case>& cases() {
    static const std::vector<Case> table = {
        {"tonedec", {{}, {"-r"}, {"--json"}, {"--robust"}, {"--robust", "--json"}, {"--robust", "-r"}},
         recordings_of(kTone)},
        {"bpdec",
         {{}, {"-r"}, {"-c"}, {"-i"}, {"-s"}, {"-o", "100"}, {"--json"}, {"--robust"}, {"--robust", "--json"},
          {"--robust", "-r"}},
         recordings_of(kBp)},
        {"bpdec16", {{}, {"-r"}, {"--json"}, {"--robust"}, {"--robust", "-r"}}, recordings_of(kBp16)},
        {"dualdec",
         {{"-1"}, {"-2"}, {"-r"}, {"-2", "--res"}, {"-2", "-i"}, {"--auto"}, {"--auto", "--json"}, {"-2", "--json"},
          {"--robust", "-2"}, {"--robust", "--auto"}, {"--robust", "--auto", "--json"}, {"--robust", "-r"}},
         recordings_of(kDual)},
        {"subfdec",
         {{}, {"-v"}, {"-r"}, {"-R"}, {"-i"}, {"-s"}, {"--json"}, {"-v", "--json"}, {"--robust"},
          {"--robust", "-v", "--json"}, {"--robust", "-R"}},
         recordings_of(kSubf)},
        {"alldec", {{}, {"-r"}, {"--json"}, {"-i"}, {"--robust"}, {"--robust", "--json"}}, every_format()},
    };
    return table;
}

std::string recording(const Args& txgen_args) {
    // Keyed by the whole argument list, so programs that share a recording, such as tonedec and
    // alldec, don't render it twice within one process.
    static std::map<Args, std::string> made;
    auto it = made.find(txgen_args);
    if (it != made.end()) return it->second;
    // The map only grows, so its size gives each new file an unused number: rec0, rec1 and so on.
    const std::string path = test_dir() + "/rec" + std::to_string(made.size()) + ".wav";
    Args args = txgen_args;
    args.insert(args.end(), {"-o", path});
    const auto r = run_program("txgen", args);
    EXPECT_EQ(r.status, 0) << r.err;
    return made[txgen_args] = path;
}

class BlockFeed : public ::testing::TestWithParam<size_t> {};

TEST_P(BlockFeed, EveryOptionSetGivesTheProgramsOwnBytes) {
    const Case& c = cases()[GetParam()];
    // Summed over all recordings and option sets, from the whole runs only.
    int lines = 0;
    for (const Args& rec : c.recordings) {
        const std::string path = recording(rec);
        for (const Args& options : c.option_sets) {
            std::string trace = c.program;
            for (const auto& o : options) trace += " " + o;
            for (const auto& a : rec) trace += " " + a;
            SCOPED_TRACE(trace);
            Args args = options;
            args.push_back(path);
            const auto whole = run_program(c.program, args);
            lines += static_cast<int>(std::count(whole.out.begin(), whole.out.end(), '\n'));
            // Fixed seeds make the same cuts each time, so a failure can be repeated. With three
            // recordings and six option sets, tonedec comes to 18 whole runs and 54 in pieces.
            for (const char* seed : {"1", "2", "3"}) {
                // The seed goes in front; feed_blocks overwrites it with the program's own name,
                // so the arguments parsed are the same as in the whole run.
                Args fed = {seed};
                fed.insert(fed.end(), args.begin(), args.end());
                const auto pieces = run_program("feed_blocks_" + c.program, fed);
                EXPECT_EQ(pieces.out, whole.out) << "seed " << seed;
                EXPECT_EQ(pieces.err, whole.err) << "seed " << seed;
                EXPECT_EQ(pieces.status, whole.status) << "seed " << seed;
            }
        }
    }
    // The recordings decode: the comparison is of lines, not of nothing.
    EXPECT_GT(lines, 10 * static_cast<int>(c.recordings.size()));
}

// The upper bound is exclusive: indices 0 to 5 are the six rows of cases().
INSTANTIATE_TEST_SUITE_P(Programs, BlockFeed, ::testing::Range<size_t>(0, 6),
                         [](const ::testing::TestParamInfo<size_t>& info) { return cases()[info.param].program; });

}  // namespace
