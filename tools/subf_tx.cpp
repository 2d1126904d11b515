#include "tools/subf_tx.h"

#include <cstdio>

namespace tx {

int subf_command(int, char**) {
    std::fprintf(stderr, "txgen: the subf encoder is not built yet\n");
    return 2;
}

}  // namespace tx
