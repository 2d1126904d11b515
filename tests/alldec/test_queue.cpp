// The line queue of alldec: lines of several decoders come out whole, in the
// order of their input positions (ties in decoder order, then as they came),
// and only those below the position every decoder has passed.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <memory>
#include <string>

#include "alldec/driver.h"
#include "tests/common/memory_output.h"

namespace {

struct Queue {
    MemoryOutput out;
    std::unique_ptr<LineQueue> q = std::make_unique<LineQueue>();
    explicit Queue(int json = 0) { queue_open(*q, out.stream(), json); }
    void add(int unit, const char* tag, long long position, const std::string& text) {
        queue_add(*q, unit, tag, position, text.data(), text.size());
    }
};

TEST(LineQueue, ByPositionThenDecoderThenArrival) {
    Queue t;
    t.add(3, "dualdec", 500, "d1");
    t.add(3, "dualdec", 900, "d2");
    t.add(0, "tonedec", 700, "t1");
    t.add(0, "tonedec", 900, "t2");
    t.add(4, "subfdec", 100, "s1");
    t.add(4, "subfdec", 900, "s2");
    t.add(0, "tonedec", 900, "t3");
    queue_write(*t.q, LLONG_MAX);
    EXPECT_EQ(t.out.take(),
              "[subfdec] s1\n[dualdec] d1\n[tonedec] t1\n[tonedec] t2\n[tonedec] t3\n[dualdec] d2\n[subfdec] s2\n");
    EXPECT_EQ(t.q->count, 0);
}

// Lines at or above the mark wait, and come out in order with those that
// arrive later, however the text of the waiting and the written lines lay.
TEST(LineQueue, LinesAtOrAboveTheMarkWait) {
    Queue t;
    t.add(0, "tonedec", 300, "late tone");
    t.add(1, "bpdec", 100, "early bp, a longer line than the rest");
    t.add(3, "dualdec", 200, "dual");
    t.add(4, "subfdec", 250, "subf");
    queue_write(*t.q, 250);
    EXPECT_EQ(t.out.take(), "[bpdec] early bp, a longer line than the rest\n[dualdec] dual\n");
    EXPECT_EQ(t.q->count, 2);
    t.add(3, "dualdec", 260, "dual 2");
    t.add(1, "bpdec", 400, "bp 2");
    queue_write(*t.q, 301);
    EXPECT_EQ(t.out.take(), "[subfdec] subf\n[dualdec] dual 2\n[tonedec] late tone\n");
    queue_write(*t.q, LLONG_MAX);
    EXPECT_EQ(t.out.take(), "[bpdec] bp 2\n");
}

TEST(LineQueue, JsonLinesUntaggedEmptyLinesLeftOut) {
    Queue t(1);
    t.add(3, "dualdec", 20, "{\"decoder\":\"dualdec\"}");
    t.add(0, "tonedec", 10, "");
    t.add(0, "tonedec", 10, "{\"decoder\":\"tonedec\"}");
    queue_write(*t.q, LLONG_MAX);
    EXPECT_EQ(t.out.take(), "{\"decoder\":\"tonedec\"}\n{\"decoder\":\"dualdec\"}\n");
}

// A queue that would overflow writes what it holds first: nothing is lost.
TEST(LineQueue, FullQueueWritesWhatItHolds) {
    Queue t;
    const std::string line(100, 'x');
    for (int i = 0; i < QUEUE_LINES + 5; ++i) t.add(1, "bpdec", 1000 - i, line);
    EXPECT_EQ(t.q->count, 5);
    queue_write(*t.q, LLONG_MAX);
    const std::string out = t.out.take();
    size_t lines = 0;
    for (char c : out) lines += c == '\n';
    EXPECT_EQ(lines, static_cast<size_t>(QUEUE_LINES + 5));
}

}  // namespace
