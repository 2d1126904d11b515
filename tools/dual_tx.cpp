#include "tools/dual_tx.h"

#include <cstdio>

namespace tx {

int dual_command(int, char**) {
    std::fprintf(stderr, "txgen: the dual encoder is not built yet\n");
    return 2;
}

}  // namespace tx
