// The decoders alldec runs, in the order of the tie-break between lines that
// end at the same position.  Each entry names a program whose folder holds
// its record and loop (its target NAME_program); alldec/CMakeLists.txt
// reads this list and builds alldec/unit.cpp once for every entry.
#pragma once

#define ALLDEC_DECODERS(X) \
    X(tonedec)             \
    X(bpdec)               \
    X(bpdec16)             \
    X(dualdec)             \
    X(subfdec)
