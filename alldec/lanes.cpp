#include "alldec/lanes.h"

#include <algorithm>
#include <climits>
#include <cstring>

#if defined(__SANITIZE_ADDRESS__)
#define LANES_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LANES_ASAN 1
#endif
#endif
#ifdef LANES_ASAN
#include <sanitizer/common_interface_defs.h>
#endif

namespace {

struct LaneKind {
    const char* name;
    int (*decode)(const UnitSetup&);
    unsigned long long (*position)();
    int (*holding)();
    int min_sample_rate;
};

// In the order of the tie-break between lines at the same position.
const LaneKind kinds[LANE_COUNT] = {
    {"tonedec", alldec_tonedec::decode, alldec_tonedec::position, alldec_tonedec::holding, 4800},
    {"bpdec", alldec_bpdec::decode, alldec_bpdec::position, alldec_bpdec::holding, 1},
    {"bpdec16", alldec_bpdec16::decode, alldec_bpdec16::position, alldec_bpdec16::holding, 1},
    {"dualdec", alldec_dualdec::decode, alldec_dualdec::position, alldec_dualdec::holding, 1},
    {"subfdec", alldec_subfdec::decode, alldec_subfdec::position, alldec_subfdec::holding, 1},
};

alignas(64) unsigned char stacks[LANE_COUNT][LANE_STACK];
ucontext_t driver_context;
Lanes* running = nullptr;

#ifdef LANES_ASAN
// AddressSanitizer follows the switches between stacks when told of them.
const void* driver_stack_bottom = nullptr;
size_t driver_stack_size = 0;
#endif

// Saves the running context in `from` and continues `to`; returns when
// `from` is continued.  (getcontext and setcontext rather than swapcontext,
// which AddressSanitizer warns of on every run.)
void switch_context(ucontext_t* from, const ucontext_t* to) {
    volatile int resumed = 0;
    getcontext(from);
    if (resumed) return;
    resumed = 1;
    setcontext(to);
}

void enter_lane(Lane& lane) {
#ifdef LANES_ASAN
    void* fake = nullptr;
    __sanitizer_start_switch_fiber(&fake, stacks[lane.index], LANE_STACK);
    switch_context(&driver_context, &lane.context);
    __sanitizer_finish_switch_fiber(fake, nullptr, nullptr);
#else
    switch_context(&driver_context, &lane.context);
#endif
}

// From a lane back to the driver; a finished lane is never resumed.
void leave_lane(Lane& lane) {
#ifdef LANES_ASAN
    __sanitizer_start_switch_fiber(lane.finished ? nullptr : &lane.fake_stack, driver_stack_bottom,
                                   driver_stack_size);
    switch_context(&lane.context, &driver_context);
    __sanitizer_finish_switch_fiber(lane.fake_stack, &driver_stack_bottom, &driver_stack_size);
#else
    switch_context(&lane.context, &driver_context);
#endif
}

// Where in the sample bytes the decoder stands.
long long lane_position(const Lane& lane) { return static_cast<long long>(lane.position()); }

// The lane's line so far into the queue, stamped; the next begins.
void queue_line(Lane& lane) {
    const long long position = lane.stamps_frames ? lane.frame_end : lane_position(lane);
    queue_add(running->queue, lane.index, lane.name, position, lane.line, lane.line_len);
    lane.line_len = 0;
}

ssize_t lane_read(void* cookie, char* buf, size_t size) {
    Lane& lane = *static_cast<Lane*>(cookie);
    while (lane.block_pos == running->block_len) {
        if (running->input_ended) return 0;
        leave_lane(lane);
    }
    const size_t n = std::min(size, running->block_len - lane.block_pos);
    std::memcpy(buf, running->block + lane.block_pos, n);
    lane.block_pos += n;
    return static_cast<ssize_t>(n);
}

// The decoder's output: cut into lines, each stamped when its newline comes.
ssize_t lane_write(void* cookie, const char* buf, size_t size) {
    Lane& lane = *static_cast<Lane*>(cookie);
    for (size_t i = 0; i < size; ++i) {
        if (buf[i] == '\n' || lane.line_len == LANE_LINE) {
            queue_line(lane);
            if (buf[i] == '\n') continue;
        }
        lane.line[lane.line_len++] = buf[i];
    }
    return static_cast<ssize_t>(size);
}

void lane_frame_ended(void* context) {
    Lane& lane = *static_cast<Lane*>(context);
    lane.stamps_frames = 1;
    lane.frame_end = lane_position(lane);
}

// The lowest position at which the lane can still write a line.
long long lane_low_mark(const Lane& lane) {
    if (!lane.active || lane.finished) return LLONG_MAX;
    if (lane.stamps_frames && lane.holding()) return lane.frame_end;
    return lane_position(lane);
}

void lane_main(int index) {
#ifdef LANES_ASAN
    __sanitizer_finish_switch_fiber(nullptr, &driver_stack_bottom, &driver_stack_size);
#endif
    Lane& lane = running->lane[index];
    lane.status = lane.decode(lane.setup);
    std::fflush(lane.out);
    queue_line(lane);
    lane.finished = 1;
    leave_lane(lane);
}

}  // namespace

int lanes_open(Lanes& l, const UnitSetup& setup, FILE* stream, int json) {
    running = &l;
    l.block_len = 0;
    l.input_ended = 0;
    queue_open(l.queue, stream, json);
    for (int i = 0; i < LANE_COUNT; ++i) {
        Lane& lane = l.lane[i];
        lane.name = kinds[i].name;
        lane.decode = kinds[i].decode;
        lane.position = kinds[i].position;
        lane.holding = kinds[i].holding;
        lane.min_sample_rate = kinds[i].min_sample_rate;
        lane.stamps_frames = 0;
        lane.frame_end = 0;
        lane.index = i;
        lane.finished = 0;
        lane.status = 0;
        lane.block_pos = 0;
        lane.line_len = 0;
        lane.fake_stack = nullptr;
        lane.in = lane.out = nullptr;
        lane.active = setup.sample_rate >= lane.min_sample_rate;
        if (!lane.active) {
            std::fprintf(stderr, "alldec: %s left out: it needs at least %d samples per second\n", lane.name,
                         lane.min_sample_rate);
            continue;
        }
        lane.in = fopencookie(&lane, "r", cookie_io_functions_t{lane_read, nullptr, nullptr, nullptr});
        lane.out = fopencookie(&lane, "w", cookie_io_functions_t{nullptr, lane_write, nullptr, nullptr});
        if (lane.in == nullptr || lane.out == nullptr) return -1;
        std::setvbuf(lane.out, nullptr, _IONBF, 0);
        lane.setup = setup;
        lane.setup.input = lane.in;
        lane.setup.output = lane.out;
        lane.setup.frame_ended = lane_frame_ended;
        lane.setup.context = &lane;
        if (getcontext(&lane.context) != 0) return -1;
        lane.context.uc_stack.ss_sp = stacks[i];
        lane.context.uc_stack.ss_size = LANE_STACK;
        lane.context.uc_link = nullptr;
        makecontext(&lane.context, reinterpret_cast<void (*)()>(lane_main), 1, i);
    }
    return 0;
}

void lanes_run_block(Lanes& l) {
    running = &l;
    for (Lane& lane : l.lane) {
        if (!lane.active || lane.finished) continue;
        lane.block_pos = 0;
        enter_lane(lane);
    }
    long long below = LLONG_MAX;
    for (const Lane& lane : l.lane) below = std::min(below, lane_low_mark(lane));
    queue_write(l.queue, below);
}

int lanes_close(Lanes& l) {
    int status = 0;
    for (Lane& lane : l.lane) {
        if (lane.in != nullptr) std::fclose(lane.in);
        if (lane.out != nullptr) std::fclose(lane.out);
        lane.in = lane.out = nullptr;
        if (lane.status != 0) status = -1;
    }
    return status;
}

void queue_open(LineQueue& q, FILE* stream, int json) {
    q.count = 0;
    q.next_seq = 0;
    q.text_len = 0;
    q.json = json;
    q.stream = stream;
}

void queue_add(LineQueue& q, int lane, const char* tag, long long position, const char* text, size_t len) {
    if (len == 0) return;
    // Only absurd input fills the queue before the lanes have passed its
    // lines: what it holds is written first.
    if (q.count == QUEUE_LINES || q.text_len + len > QUEUE_TEXT) queue_write(q, LLONG_MAX);
    QueuedLine& e = q.lines[q.count];
    e.position = position;
    e.lane = lane;
    e.tag = tag;
    e.seq = q.next_seq++;
    e.text = q.text_len;
    e.len = len;
    std::memcpy(q.text + q.text_len, text, len);
    q.text_len += len;
    ++q.count;
}

void queue_write(LineQueue& q, long long below) {
    std::sort(q.lines, q.lines + q.count, [](const QueuedLine& a, const QueuedLine& b) {
        if (a.position != b.position) return a.position < b.position;
        if (a.lane != b.lane) return a.lane < b.lane;
        return a.seq < b.seq;
    });
    int written = 0;
    for (; written < q.count && q.lines[written].position < below; ++written) {
        const QueuedLine& e = q.lines[written];
        if (!q.json) std::fprintf(q.stream, "[%s] ", e.tag);
        std::fwrite(q.text + e.text, 1, e.len, q.stream);
        std::fputc('\n', q.stream);
    }
    // The lines that wait move to the front, their text in the order it came.
    std::sort(q.lines + written, q.lines + q.count,
              [](const QueuedLine& a, const QueuedLine& b) { return a.text < b.text; });
    size_t text_len = 0;
    for (int i = written; i < q.count; ++i) {
        QueuedLine& e = q.lines[i];
        std::memmove(q.text + text_len, q.text + e.text, e.len);
        e.text = text_len;
        text_len += e.len;
        q.lines[i - written] = e;
    }
    q.count -= written;
    q.text_len = text_len;
}
