// The forms a decoder writes its lines in: the `form` of every decoder's
// output functions, one name with one value in every decoder.
#pragma once

constexpr int OUTPUT_TEXT = 0;
constexpr int OUTPUT_JSON = 1;     // one JSON object per line
constexpr int OUTPUT_COLOUR = 2;   // text with ANSI 256-colour sequences (bpdec, bpdec16)
