#include "tools/bp_tx.h"

#include <cstdio>

namespace tx {

int bp_command(int, char**) {
    std::fprintf(stderr, "txgen: the bp encoder is not built yet\n");
    return 2;
}

}  // namespace tx
