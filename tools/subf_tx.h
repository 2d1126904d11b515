#pragma once
// Frame encoder of the subf format and its txgen subcommand.
namespace tx {
int subf_command(int argc, char** argv);
}
