#pragma once
// Frame encoder of the tone format and its txgen subcommand.
namespace tx {
int tone_command(int argc, char** argv);
}
