#pragma once
// Frame encoder of the bp format and its txgen subcommand.
namespace tx {
int bp_command(int argc, char** argv);
}
