#include "alldec/lanes.h"

#include <algorithm>
#include <climits>
#include <csignal>
#include <cstring>

namespace {

struct LaneKind {
    const char* name;
    int (*decode)(const UnitSetup&);
    unsigned long long (*position)();
    int (*holding)();
    int (*min_sample_rate)();
};

// In the order of the tie-break between lines at the same position.
#define ALLDEC_KIND(name) {#name, alldec_##name::decode, alldec_##name::position, alldec_##name::holding, \
                           alldec_##name::min_sample_rate},
const LaneKind kinds[LANE_COUNT] = {ALLDEC_DECODERS(ALLDEC_KIND)};
#undef ALLDEC_KIND

// Hands control back to the driver and waits until it runs the lane
// again; the lanes' lock is held.
void hand_back(Lanes& l, Lane& lane) {
    lane.run = 0;
    if (--l.running == 0) pthread_cond_signal(&l.lanes_waiting);
    while (!lane.run) pthread_cond_wait(&lane.wake, &l.lock);
}

void wait_for_driver(Lane& lane, int full) {
    Lanes& l = *lane.lanes;
    pthread_mutex_lock(&l.lock);
    lane.full = full;
    hand_back(l, lane);
    pthread_mutex_unlock(&l.lock);
}

// Where in the sample bytes the decoder stands.
long long lane_position(const Lane& lane) { return static_cast<long long>(lane.position()); }

// The lane's line so far among its kept lines, stamped; the next begins.
// Empty lines are left out.
void keep_line(Lane& lane) {
    const size_t len = lane.line_len;
    lane.line_len = 0;
    if (len == 0 || lane.lanes->abandon) return;
    if (lane.kept_count == LANE_KEPT_LINES || lane.kept_len + len > LANE_KEPT_TEXT) wait_for_driver(lane, 1);
    KeptLine& k = lane.kept[lane.kept_count++];
    k.position = lane.stamps_frames ? lane.frame_end : lane_position(lane);
    k.text = lane.kept_len;
    k.len = len;
    std::memcpy(lane.kept_text + lane.kept_len, lane.line, len);
    lane.kept_len += len;
}

// The kept lines of every lane into the queue, in lane order.
void take_kept_lines(Lanes& l) {
    for (Lane& lane : l.lane) {
        for (int i = 0; i < lane.kept_count; ++i) {
            const KeptLine& k = lane.kept[i];
            queue_add(l.queue, lane.index, lane.name, k.position, lane.kept_text + k.text, k.len);
        }
        lane.kept_count = 0;
        lane.kept_len = 0;
    }
}

ssize_t lane_read(void* cookie, char* buf, size_t size) {
    Lane& lane = *static_cast<Lane*>(cookie);
    const Lanes& l = *lane.lanes;
    while (lane.block_pos == l.block_len) {
        if (l.input_ended) return 0;
        wait_for_driver(lane, 0);
    }
    const size_t n = std::min(size, l.block_len - lane.block_pos);
    std::memcpy(buf, l.block + lane.block_pos, n);
    lane.block_pos += n;
    return static_cast<ssize_t>(n);
}

// The decoder's output: cut into lines, each stamped when its newline comes.
ssize_t lane_write(void* cookie, const char* buf, size_t size) {
    Lane& lane = *static_cast<Lane*>(cookie);
    for (size_t i = 0; i < size; ++i) {
        if (buf[i] == '\n' || lane.line_len == LANE_LINE) {
            keep_line(lane);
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

void* lane_main(void* arg) {
    Lane& lane = *static_cast<Lane*>(arg);
    Lanes& l = *lane.lanes;
    pthread_mutex_lock(&l.lock);
    while (!lane.run) pthread_cond_wait(&lane.wake, &l.lock);
    const int abandon = l.abandon;
    pthread_mutex_unlock(&l.lock);
    if (!abandon) {
        lane.status = lane.decode(lane.setup);
        std::fflush(lane.out);
        keep_line(lane);
    }
    pthread_mutex_lock(&l.lock);
    lane.finished = 1;
    lane.full = 0;
    lane.run = 0;
    if (--l.running == 0) pthread_cond_signal(&l.lanes_waiting);
    pthread_mutex_unlock(&l.lock);
    return nullptr;
}

// Runs every lane marked to run and waits until each has handed control
// back.
void run_marked(Lanes& l, const int* marked) {
    pthread_mutex_lock(&l.lock);
    for (int i = 0; i < LANE_COUNT; ++i) {
        if (!marked[i]) continue;
        l.lane[i].run = 1;
        ++l.running;
    }
    pthread_mutex_unlock(&l.lock);
    // Woken outside the lock, so that no lane wakes only to wait for it.
    for (int i = 0; i < LANE_COUNT; ++i)
        if (marked[i]) pthread_cond_signal(&l.lane[i].wake);
    pthread_mutex_lock(&l.lock);
    while (l.running > 0) pthread_cond_wait(&l.lanes_waiting, &l.lock);
    pthread_mutex_unlock(&l.lock);
}

// Starts the lane's thread with every signal blocked that may be sent to
// the process (those of its own faults stay open): a stop signal must reach
// the reading thread, so that it ends a wait for input.
int start_thread(Lane& lane) {
    sigset_t all, old;
    sigfillset(&all);
    for (const int sig : {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGTRAP, SIGABRT, SIGSYS}) sigdelset(&all, sig);
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return -1;
    int failed = pthread_attr_setstacksize(&attr, LANE_STACK) != 0;
    if (!failed) {
        pthread_sigmask(SIG_BLOCK, &all, &old);
        failed = pthread_create(&lane.thread, &attr, lane_main, &lane) != 0;
        pthread_sigmask(SIG_SETMASK, &old, nullptr);
    }
    pthread_attr_destroy(&attr);
    if (failed) return -1;
    lane.started = 1;
    return 0;
}

}  // namespace

int lanes_open(Lanes& l, const UnitSetup& setup, FILE* stream, int json) {
    l.block_len = 0;
    l.input_ended = 0;
    l.running = 0;
    l.abandon = 0;
    pthread_mutex_init(&l.lock, nullptr);
    pthread_cond_init(&l.lanes_waiting, nullptr);
    queue_open(l.queue, stream, json);
    for (int i = 0; i < LANE_COUNT; ++i) {
        Lane& lane = l.lane[i];
        lane.name = kinds[i].name;
        lane.decode = kinds[i].decode;
        lane.position = kinds[i].position;
        lane.holding = kinds[i].holding;
        lane.min_sample_rate = kinds[i].min_sample_rate();
        lane.stamps_frames = 0;
        lane.frame_end = 0;
        lane.index = i;
        lane.finished = 0;
        lane.status = 0;
        lane.block_pos = 0;
        lane.line_len = 0;
        lane.kept_count = 0;
        lane.kept_len = 0;
        lane.run = 0;
        lane.full = 0;
        lane.started = 0;
        lane.lanes = &l;
        pthread_cond_init(&lane.wake, nullptr);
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
    }
    for (Lane& lane : l.lane)
        if (lane.active && start_thread(lane) != 0) return -1;
    return 0;
}

void lanes_run_block(Lanes& l) {
    int marked[LANE_COUNT];
    for (int i = 0; i < LANE_COUNT; ++i) {
        marked[i] = l.lane[i].active && !l.lane[i].finished;
        l.lane[i].block_pos = 0;
    }
    run_marked(l, marked);
    // Lanes whose kept lines were full go on once the lines are in the
    // queue, until every lane has taken the whole block.
    for (;;) {
        take_kept_lines(l);
        int any = 0;
        for (int i = 0; i < LANE_COUNT; ++i) {
            marked[i] = l.lane[i].full;
            l.lane[i].full = 0;
            any |= marked[i];
        }
        if (!any) break;
        run_marked(l, marked);
    }
    long long below = LLONG_MAX;
    for (const Lane& lane : l.lane) below = std::min(below, lane_low_mark(lane));
    queue_write(l.queue, below);
}

int lanes_close(Lanes& l) {
    // Lanes still waiting (only when the lanes could not all be opened) end:
    // those that have not begun do not decode, the others reach the end of
    // their input.
    int marked[LANE_COUNT];
    l.abandon = 1;
    l.input_ended = 1;
    for (int i = 0; i < LANE_COUNT; ++i) marked[i] = l.lane[i].started && !l.lane[i].finished;
    run_marked(l, marked);
    for (Lane& lane : l.lane) {
        if (lane.started) pthread_join(lane.thread, nullptr);
        lane.started = 0;
    }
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
