#pragma once
// Frame encoder of the dual format and its txgen subcommand.
namespace tx {
int dual_command(int argc, char** argv);
}
