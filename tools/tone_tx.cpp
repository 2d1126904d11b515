#include "tools/tone_tx.h"

#include <cstdio>

namespace tx {

int tone_command(int, char**) {
    std::fprintf(stderr, "txgen: the tone encoder is not built yet\n");
    return 2;
}

}  // namespace tx
