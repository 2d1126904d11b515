// WAV header parsing and sample access.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>

#include "audio/wav.h"
#include "tests/audio/stream_fixture.h"
#include "tools/tx.h"

namespace {

std::vector<unsigned char> header(const tx::WavOptions& opt, uint32_t data_bytes = 0) {
    const auto h = tx::wav_header(opt, data_bytes);
    return std::vector<unsigned char>(h.begin(), h.end());
}

struct HeaderRun {
    int result;
    std::string err;
};

HeaderRun parse(MemoryInput& m, int symbol_rate = 2400, int min_rate = 1) {
    testing::internal::CaptureStderr();
    const int r = read_wav_header(m.in, symbol_rate, min_rate);
    return {r, testing::internal::GetCapturedStderr()};
}

std::string three_lines(int rate, int bits, int channels) {
    return "sample_rate: " + std::to_string(rate) + "\nbits       : " + std::to_string(bits) +
           "\nchannels   : " + std::to_string(channels) + "\n";
}

TEST(WavHeader, CanonicalHeaderSetsFormatAndStandsAtTheData) {
    tx::WavOptions opt;
    auto bytes = header(opt, 4);
    ASSERT_EQ(bytes.size(), 44u);
    bytes.insert(bytes.end(), {0x34, 0x12, 0xFF, 0x7F});
    MemoryInput m(bytes);
    const HeaderRun r = parse(m);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.err, three_lines(48000, 16, 1) + "samples/bit: 20.00\n");
    EXPECT_EQ(wav_format.sample_rate, 48000);
    EXPECT_EQ(wav_format.bits_per_sample, 16);
    EXPECT_EQ(wav_format.channels, 1);
    EXPECT_EQ(read_sample_raw(m.feed()), 0x1234);
    EXPECT_EQ(read_sample_raw(m.feed()), 0x7FFF);
    EXPECT_EQ(read_sample_raw(m.feed()), -1);
}

TEST(WavHeader, SamplesPerBitFollowsTheSymbolRate) {
    const struct {
        int rate, symbol_rate;
        const char* line;
        float value;
    } cases[] = {
        {48000, 2400, "samples/bit: 20.00\n", 20.0f},
        {48000, 4800, "samples/bit: 10.00\n", 10.0f},
        {48000, 2500, "samples/bit: 19.20\n", 19.2f},
        {44100, 2400, "samples/bit: 18.38\n", 18.375f},
        {8000, 2400, "samples/bit: 3.33\n", static_cast<float>(8000.0 / 2400)},
    };
    for (const auto& c : cases) {
        tx::WavOptions opt;
        opt.sample_rate = c.rate;
        MemoryInput m(header(opt));
        const HeaderRun r = parse(m, c.symbol_rate);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.err, three_lines(c.rate, 16, 1) + c.line);
        EXPECT_EQ(samples_per_bit, c.value) << c.rate << "/" << c.symbol_rate;
    }
}

TEST(WavHeader, ExtraChunksAndLongerFmtBodiesAreSkipped) {
    for (int fmt_size : {16, 18, 40}) {
        for (bool list : {false, true}) {
            tx::WavOptions opt;
            opt.fmt_size = fmt_size;
            opt.list_chunk = list;
            opt.bits = 8;
            opt.channels = 2;
            auto bytes = header(opt, 2);
            bytes.insert(bytes.end(), {0x90, 0x10});
            MemoryInput m(bytes);
            const HeaderRun r = parse(m);
            EXPECT_EQ(r.result, 0) << fmt_size << " " << list;
            EXPECT_EQ(r.err, three_lines(48000, 8, 2) + "samples/bit: 20.00\n");
            EXPECT_EQ(read_sample_raw(m.feed()), 0x90);
        }
    }
}

TEST(WavHeader, OtherSampleWidthsAreRefusedAfterThreeLinesAndOneThatSaysWhy) {
    message_name = "prog";
    for (int bits : {24, 32, 0, 12}) {
        tx::WavOptions opt;
        opt.bits = bits;
        MemoryInput m(header(opt));
        const HeaderRun r = parse(m);
        EXPECT_EQ(r.result, -1);
        EXPECT_EQ(r.err, three_lines(48000, bits, 1) + "prog: " + std::to_string(bits) +
                             "-bit samples are not supported, only 8 and 16 bits; convert to 16 bits, "
                             "e.g. sox IN.wav -b 16 OUT.wav\n");
    }
}

// A refused header: one line that says why, and nothing before it.
TEST(WavHeader, BrokenStreamsSayWhy) {
    message_name = "prog";
    tx::WavOptions opt;
    const auto good = header(opt);
    ASSERT_EQ(good.size(), 44u);   // "fmt " at 12, its 20 bytes from 16, "data" at 36
    const auto cut_short = [](size_t bytes, const char* where) {
        return "prog: the WAV header is cut short: the input ends after " + std::to_string(bytes) + " bytes, " +
               where + "\n";
    };
    const std::string not_wav =
        "prog: the input is not a RIFF/WAVE stream; headerless 16-bit mono samples are read with --pcm RATE\n";
    std::vector<std::pair<std::vector<unsigned char>, std::string>> cases;
    cases.push_back({{}, "prog: the input is empty: there is no WAV header and no sample\n"});
    for (size_t cut = 1; cut < good.size(); ++cut) {
        const char* where = cut < 12   ? "inside its RIFF header"
                            : cut < 16 ? "before its \"fmt \" chunk"
                            : cut < 36 ? "inside its \"fmt \" chunk"
                            : cut < 40 ? "before its \"data\" chunk"
                                       : "inside its \"data\" chunk header";
        cases.push_back({std::vector<unsigned char>(good.begin(), good.begin() + cut), cut_short(cut, where)});
    }
    auto wrong_riff = good;
    wrong_riff[0] = 'r';
    cases.push_back({wrong_riff, not_wav});
    cases.push_back({std::vector<unsigned char>(wrong_riff.begin(), wrong_riff.begin() + 3), not_wav});
    auto wrong_wave = good;
    wrong_wave[11] = 'e';
    cases.push_back({wrong_wave, not_wav});
    cases.push_back({{'R', 'I', 'F', 'F', 1, 2, 3, 4, 'W', 'X'}, not_wav});
    auto no_fmt = good;
    no_fmt[12] = 'F';
    cases.push_back({no_fmt, cut_short(44, "before its \"fmt \" chunk")});
    auto no_data = good;
    no_data[36] = 'D';
    cases.push_back({no_data, cut_short(44, "before its \"data\" chunk")});
    for (const auto& [bytes, why] : cases) {
        MemoryInput m(bytes);
        const HeaderRun r = parse(m);
        EXPECT_EQ(r.result, -1) << bytes.size();
        EXPECT_EQ(r.err, why) << bytes.size();
    }
}

// Encodings other than linear PCM are read as PCM, with a warning after the
// parameter lines; the extensible format names its encoding in the
// sub-format, whose first two bytes are the format tag.
TEST(WavHeader, EncodingsOtherThanPcmDrawAWarning) {
    message_name = "prog";
    const auto warning = [](const std::string& name) {
        return "prog: warning: the samples are " + name +
               ", not linear PCM, and are decoded as if they were; convert them, e.g. sox IN.wav -e signed-integer "
               "-b 16 OUT.wav\n";
    };
    const struct {
        int tag;
        int sub_tag;   // -1: a plain 16-byte "fmt " chunk
        int bits;
        std::string warning;
    } cases[] = {
        {1, -1, 16, ""},
        {7, -1, 8, warning("u-law")},
        {6, -1, 8, warning("A-law")},
        {3, -1, 16, warning("floating-point")},
        {2, -1, 16, warning("ADPCM")},
        {0x1234, -1, 16, warning("of format tag 0x1234")},
        {0xFFFE, 1, 16, ""},
        {0xFFFE, 7, 8, warning("u-law")},
        {0xFFFE, 3, 16, warning("floating-point")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        tx::WavOptions opt;
        opt.bits = c.bits;
        if (c.sub_tag >= 0) opt.fmt_size = 40;
        auto bytes = header(opt, 4);
        bytes[20] = static_cast<unsigned char>(c.tag & 0xFF);
        bytes[21] = static_cast<unsigned char>(c.tag >> 8);
        if (c.sub_tag >= 0) {
            // cbSize 22 at 36, valid bits at 38, channel mask at 40, sub-format at 44.
            ASSERT_GE(bytes.size(), 46u);
            bytes[44] = static_cast<unsigned char>(c.sub_tag);
            bytes[45] = 0;
        }
        MemoryInput m(bytes);
        const HeaderRun r = parse(m);
        EXPECT_EQ(r.result, 0);
        EXPECT_EQ(r.err, three_lines(48000, c.bits, 1) + "samples/bit: 20.00\n" + c.warning);
    }
}

TEST(WavHeader, TheFirstDataTagWinsEvenInsideAnotherChunk) {
    // A chunk whose contents spell "data": the scan ends there, takes the next
    // four bytes as the data size and reads samples right behind them.
    std::vector<unsigned char> b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E'};
    const auto fmt = header(tx::WavOptions());
    b.insert(b.end(), fmt.begin() + 12, fmt.begin() + 36);   // "fmt " chunk
    const unsigned char junk[] = {'j', 'u', 'n', 'k', 12, 0, 0, 0, 'x', 'd', 'a', 't', 'a', 1, 2, 3, 4, 0x11, 0x22, 'y'};
    b.insert(b.end(), junk, junk + sizeof junk);
    MemoryInput m(b);
    EXPECT_EQ(parse(m).result, 0);
    EXPECT_EQ(read_sample_raw(m.feed()), 0x2211);
}

TEST(WavHeader, TagBytesAcrossScansDoNotCombine) {
    // "fmt " directly followed by a body whose last bytes and the following
    // bytes do not spell "data" until the real tag.
    tx::WavOptions opt;
    auto b = header(opt, 2);
    b.insert(b.end(), {1, 0});
    MemoryInput m(b);
    EXPECT_EQ(parse(m).result, 0);
    EXPECT_EQ(read_sample_raw(m.feed()), 1);
}

TEST(WavHeader, DegenerateFormatsAreRefusedWithAReason) {
    const struct {
        int rate, channels, min_rate;
        bool accepted;
    } cases[] = {
        {48000, 0, 1, false}, {0, 1, 1, false},       {-1, 1, 1, false},   {1, 1, 1, true},
        {4799, 1, 4800, false}, {4800, 1, 4800, true}, {2147483647, 65535, 1, true},
    };
    for (const auto& c : cases) {
        tx::WavOptions opt;
        opt.sample_rate = c.rate;
        opt.declared_channels = c.channels;
        MemoryInput m(header(opt));
        const HeaderRun r = parse(m, 2400, c.min_rate);
        const std::string lines = three_lines(c.rate, 16, c.channels);
        if (c.accepted) {
            EXPECT_EQ(r.result, 0) << c.rate;
            EXPECT_EQ(r.err.substr(0, lines.size()), lines);
            EXPECT_NE(r.err.find("samples/bit: "), std::string::npos);
        } else {
            EXPECT_EQ(r.result, -1) << c.rate << " " << c.channels;
            ASSERT_GT(r.err.size(), lines.size());
            EXPECT_EQ(r.err.substr(0, lines.size()), lines);
            const std::string reason = r.err.substr(lines.size());
            EXPECT_EQ(reason.find("samples/bit"), std::string::npos);
            EXPECT_EQ(std::count(reason.begin(), reason.end(), '\n'), 1);
        }
    }
}

TEST(WavHeader, SpeedupTimesA44kRecordingLikeA48kOne) {
    samples_per_bit = static_cast<float>(44100.0 / 4800);
    apply_speedup();
    EXPECT_EQ(samples_per_bit, 10.0f);
    // At 2500 symbols per second the product lands one unit in the last
    // place below 19.2f: 17.64f is itself slightly below 17.64.
    samples_per_bit = static_cast<float>(44100.0 / 2500);
    apply_speedup();
    EXPECT_EQ(samples_per_bit, static_cast<float>(static_cast<double>(17.64f) * (160.0 / 147.0)));
    EXPECT_LT(samples_per_bit, 19.2f);
    EXPECT_GT(samples_per_bit, 19.1999f);
}

TEST(Samples, CentredAndRawFormsAtTheirBoundaries) {
    set_format(48000, 8, 1, 20.0f);
    {
        MemoryInput m({0x80, 0x00, 0xFF, 0x7F});
        EXPECT_EQ(read_sample_centred(m.feed()), 0);
        EXPECT_EQ(read_sample_centred(m.feed()), -128);
        EXPECT_EQ(read_sample_centred(m.feed()), 127);
        EXPECT_EQ(read_sample_centred(m.feed()), -1);
        EXPECT_EQ(read_sample_centred(m.feed()), SAMPLE_END);
    }
    {
        MemoryInput m({0x80, 0x7F});
        EXPECT_EQ(read_sample_raw(m.feed()), 0x80);
        EXPECT_EQ(read_sample_raw(m.feed()), 0x7F);
        EXPECT_EQ(read_sample_raw(m.feed()), -1);
    }
    set_format(48000, 16, 1, 20.0f);
    {
        MemoryInput m({0x00, 0x80, 0xFF, 0x7F, 0xFF, 0xFF, 0x00, 0x00});
        EXPECT_EQ(read_sample_centred(m.feed()), -32768);
        EXPECT_EQ(read_sample_centred(m.feed()), 32767);
        EXPECT_EQ(read_sample_centred(m.feed()), -1);
        EXPECT_EQ(read_sample_centred(m.feed()), 0);
        EXPECT_EQ(read_sample_centred(m.feed()), SAMPLE_END);
    }
}

TEST(Samples, SignIsOneBitOfTheValue) {
    set_format(48000, 8, 1, 20.0f);
    EXPECT_EQ(sample_sign(0x80), 1);
    EXPECT_EQ(sample_sign(0xFF), 1);
    EXPECT_EQ(sample_sign(0x7F), -1);
    EXPECT_EQ(sample_sign(0x00), -1);
    EXPECT_EQ(sample_sign(-100), 1);   // bit 7 of -100 is set
    set_format(48000, 16, 1, 20.0f);
    EXPECT_EQ(sample_sign(0x0000), 1);
    EXPECT_EQ(sample_sign(0x7FFF), 1);
    EXPECT_EQ(sample_sign(0x8000), -1);
    EXPECT_EQ(sample_sign(0xFFFF), -1);
    set_format(48000, 24, 1, 20.0f);
    EXPECT_EQ(sample_sign(0x8000), 0);
}

TEST(Samples, OnlyTheFirstChannelCountsAndACutFrameIsDropped) {
    set_format(48000, 16, 3, 20.0f);
    // Two complete frames of three channels, then a frame cut inside channel 2.
    MemoryInput m({0x01, 0x00, 0xAA, 0xAA, 0xBB, 0xBB, 0x02, 0x80, 0xCC, 0xCC, 0xDD, 0xDD, 0x03, 0x00, 0xEE, 0xEE, 0xFF});
    EXPECT_EQ(read_sample_raw(m.feed()), 1);
    EXPECT_EQ(read_sample_raw(m.feed()), 0x8002);
    EXPECT_EQ(read_sample_raw(m.feed()), -1);
    EXPECT_EQ(read_sample_raw(m.feed()), -1);
}

// Channel 0 of every sample frame of `bytes`, fed in blocks of the given
// sizes (taken in turn), each block read until it holds no whole frame.
std::vector<int> samples_in_blocks(const std::vector<unsigned char>& bytes, const std::vector<size_t>& sizes) {
    SampleFeed f;
    feed_reset(f);
    std::vector<int> got;
    for (size_t at = 0, k = 0; at < bytes.size(); ++k) {
        const size_t n = std::min(sizes[k % sizes.size()], bytes.size() - at);
        feed_block(f, bytes.data() + at, n);
        for (int v; (v = read_sample_raw(f)) >= 0;) got.push_back(v);
        EXPECT_EQ(f.pos, n);   // the block is used up
        at += n;
    }
    return got;
}

TEST(Samples, FramesCutByTheBlockEndReadWhole) {
    // Six-byte frames (16-bit, three channels), fed in blocks that cut them
    // anywhere: in channel 0's low byte, behind it, in the other channels;
    // a block may hold no whole frame at all.  A frame cut at the very end
    // is dropped.
    set_format(48000, 16, 3, 20.0f);
    std::vector<unsigned char> b;
    const int frames = 5000;
    std::vector<int> want;
    for (int n = 0; n < frames; ++n) {
        const int v = (n * 37) & 0xFFFF;
        want.push_back(v);
        b.push_back(v & 0xFF);
        b.push_back(v >> 8);
        for (int k = 0; k < 4; ++k) b.push_back(0x5A);
    }
    b.push_back(0x77);
    for (const std::vector<size_t>& sizes : std::vector<std::vector<size_t>>{
             {16384}, {1}, {5}, {7}, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, {6}, {12, 1}}) {
        EXPECT_EQ(samples_in_blocks(b, sizes), want) << sizes[0];
    }
}

}  // namespace

namespace {

// A pipe that delivers the stream in pieces of 1 to 7 bytes, slowly enough
// that refills see the pieces: every sample frame comes out whole and in
// order, and the cut last frame is dropped, exactly as from a file.
TEST(Samples, APipeDeliveringSmallPiecesGivesTheSameSamples) {
    set_format(48000, 16, 2, 20.0f);
    std::vector<unsigned char> bytes;
    const int frames = 700;
    for (int n = 0; n < frames; ++n) {
        const int v = (n * 4099) & 0xFFFF;
        bytes.push_back(static_cast<unsigned char>(v & 0xFF));
        bytes.push_back(static_cast<unsigned char>(v >> 8));
        bytes.push_back(0xEE);
        bytes.push_back(0xDD);
    }
    bytes.push_back(0x12);   // a frame cut after three bytes
    bytes.push_back(0x34);
    bytes.push_back(0x56);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    std::thread writer([&] {
        size_t at = 0, piece = 1;
        while (at < bytes.size()) {
            const size_t n = std::min(piece, bytes.size() - at);
            if (write(fds[1], bytes.data() + at, n) != static_cast<ssize_t>(n)) break;
            at += n;
            piece = piece % 7 + 1;
            usleep(20);
        }
        close(fds[1]);
    });
    FILE* f = fdopen(fds[0], "rb");
    ASSERT_NE(f, nullptr);
    // Read as a program reads its input: block by block, each fed whole.
    static InputStream in;
    input_attach(in, f);
    SampleFeed feed;
    feed_reset(feed);
    int n = 0;
    for (;;) {
        size_t held = 0;
        const unsigned char* bytes = input_held(in, &held);
        if (held == 0) {
            if (input_refill(in) == 0) break;
            bytes = input_held(in, &held);
        }
        feed_block(feed, bytes, held);
        for (int v; (v = read_sample_raw(feed)) >= 0; ++n) ASSERT_EQ(v, (n * 4099) & 0xFFFF) << n;
        input_consume(in, held);
    }
    EXPECT_EQ(n, frames);
    writer.join();
    std::fclose(f);
}

}  // namespace
