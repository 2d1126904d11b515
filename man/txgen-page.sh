#!/bin/sh
# Writes the manual page of txgen from its own help texts, so the page
# cannot drift from the options it takes.
#   txgen-page.sh TXGEN VERSION PAGE
set -eu
txgen=$1 version=$2 page=$3
# Help text as literal roff: backslashes escaped, leading dots and quotes
# protected.
literal() { sed -e 's/\\/\\e/g' -e "s/^\([.']\)/\\\\\&\1/"; }
{
    printf '.TH txgen 1 "" "telemetry decoders %s" "User Commands"\n' "$version"
    printf '.SH NAME\ntxgen \\- render telemetry frames of every format into WAV audio\n'
    printf '.SH SYNOPSIS\n.B txgen\n.I FORMAT\n.RI [ options ]\n.RB [ \\-o\n.IR FILE ]\n'
    cat <<'TEXT'
.SH DESCRIPTION
.B txgen
is the test transmitter of the telemetry decoders: it renders frames of the
format that each decoder reads, or a plain symbol string, into a WAV
recording, optionally through a simulated radio link.
Without
.B \-o
the recording goes to standard output, but never onto a terminal.
.PP
.B txgen \-\-help
and
.B txgen
.I FORMAT
.B \-\-help
write the texts below to standard output.
TEXT
    printf '.SH FORMATS\n.nf\n'
    "$txgen" --help | literal
    printf '.fi\n'
    for format in tone bp dual subf levels; do
        printf '.SH "txgen %s"\n.nf\n' "$format"
        "$txgen" "$format" --help | literal
        printf '.fi\n'
    done
    cat <<'TEXT'
.SH EXIT STATUS
0 when the recording is written (and after
.BR \-\-help ),
1 when it cannot be written (the message names the file), 2 for an unknown
option or a value that is not a number or not of its form (the message
names it).
.SH EXAMPLES
.nf
txgen tone \-\-demo \-o demo.wav && tonedec demo.wav
txgen bp \-\-frames 20 \-\-cn0 56 | bpdec \-\-json
.fi
.SH SEE ALSO
.BR tonedec (1),
.BR bpdec (1),
.BR bpdec16 (1),
.BR dualdec (1),
.BR subfdec (1)
TEXT
} >"$page.tmp"
mv "$page.tmp" "$page"
