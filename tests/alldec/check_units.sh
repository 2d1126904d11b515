#!/usr/bin/env bash
# Each unit of alldec repeats its program's decoding loop: from the end of
# the program's start to the end of main, line for line, with only these
# differences: the lines go to the lane's stream (setup.output) instead of
# standard output, the end returns 0 (alldec finishes the program once for
# all; nor does dualdec's unit leave out the final newline after a pause), and
# dualdec's unit writes each text line whole and tells the lane
# where each frame ended.  Any other difference is a loop that drifted.
#   check_units.sh SOURCE_DIR
set -euo pipefail
src=$1
status=0

# The program's loop: the lines of main behind program_start.
program_loop() { sed -n '/^int main(/,/^}/p' "$1" | sed '1,/program_start(/d'; }

# The unit's loop: the lines of decode behind its "as the program's main"
# comment.
unit_loop() {
    sed -n '/^int decode(/,/^}/p' "$1" |
        sed '1,/From here on as the program.s main/d' | sed '/^    \/\/ lane.s stream/d'
}

# The program's loop as its unit must read.
expected() {
    local name=$1
    program_loop "$src/$name/main.cpp" |
        sed -e 's/\bstdout\b/setup.output/g' -e 's/return program_finish(program, input);/return 0;/' |
        if [[ $name == dualdec ]]; then
            sed -e '/choice_init(choice, output) != 0) {/,/^    }$/c\
    // Every line whole with its newline at its end, as the other decoders write.\
    if (output.mode == MODE_AUTO \&\& choice_init(choice, output, 1) != 0) return -1;' \
                -e '/A pause has ended the last line with its newline already/d' \
                -e '/if (output_line_ended(output)) program.final_newline = 0;/d' \
                -e 's/^\( *\)push_run(capture, output, level, length);$/\1if (push_run(capture, output, level, length) > 0 \&\& output.mode == MODE_AUTO)\
\1    setup.frame_ended(setup.context);/'
        else
            cat
        fi
}

for name in tonedec bpdec dualdec subfdec; do
    unit=alldec/unit_$name.cpp
    want=$(expected "$name") got=$(unit_loop "$src/$unit")
    if [[ -z $want || -z $got ]]; then
        echo "check_units: no loop found in $name/main.cpp or $unit" >&2
        status=1
    elif ! diff -u --label "$name/main.cpp (as its unit must read)" --label "$unit" <(echo "$want") <(echo "$got"); then
        echo "$unit no longer repeats the loop of $name/main.cpp" >&2
        status=1
    fi
done
exit $status
