// bpdec --robust: the symbol receiver of audio/robust.h, run at the
// half-symbol rate, in front of the burst logic.  A burst is collected while
// the signal is there: it ends when the decisions lose their quality (the
// carrier has gone) or the level stops changing (a pause), not only by run
// length.  The burst then goes through the usual bit recovery, sync search
// and packing.  From the sync on the cell grid is known, and every cell of
// the part that is printed must begin with a change of level (the bi-phase
// rule): a lone break is mended by turning the weaker of its two half
// symbols, any other break drops the frame, and so do two weak half symbols
// around one cell start (or two that an FM click touched and that are not
// strong), a frame that breaks the rule at more than a few of its cell
// starts (a click can turn two half symbols together, which the rule cannot
// see, as often as it turns one), a position or height out of range (heights
// -500..60000 m) and a line that disagrees with the lines before it in its
// position, height or time (audio/robust.h: LineTrack).
#pragma once

#include <cstdint>
#include <cstdio>

#include "audio/robust.h"
#include "bpdec/biphase.h"

struct RobustBp {
    SymbolRx rx;
    BurstState burst;
    float soft[HALFSYM_SIZE];         // soft value of every letter
    uint8_t clipped[HALFSYM_SIZE];    // 1: a click was cut within its window
    short cell_starts[BIT_BUF_SIZE];
    int collecting;                   // a burst is being collected
    int run;                          // letters in the current run of equal letters
    LineTrack track;
    int coherent;                     // the half symbols come from a coherent detector
    float margin;                     // then: the sum a cell start's two must reach,
    double llr_per_unit;              // the log-likelihood ratio per unit of that sum,
    double risk;                      // and the summed chances of a wrong cell start
};

// coherent: the audio holds the soft values of the complex-sample
// receiver's coherent detector (audio/iq_coherent.h), one per half symbol:
// the two halves around a cell start are then two independent estimates of
// the same level change, and a break of the rule is mended by their sum.
void robust_init(RobustBp& r, double samples_per_halfsymbol, int coherent = 0);

// One input sample; bursts that end are handled as handle_burst would.
void robust_push(RobustBp& r, FrameFields& f, int raw_mode, int form, FILE* out, float sample);

// At the end of the input: the burst in progress, if long enough.
void robust_finish(RobustBp& r, FrameFields& f, int raw_mode, int form, FILE* out);
