// JSON Lines output (--json): one compact object per decoded result.
//
// Numbers are written with the same printf conversions as the text output,
// so they carry exactly its precision; values that are not finite are
// written as null so the line stays valid JSON whatever the bits were.
// Strings are escaped, so even bytes that are no text keep the line valid.
#pragma once

#include <cstdio>

struct JsonLine {
    FILE* out;
    int fields;     // fields written so far in the current object
    int elements;   // elements written so far in the current array
};

// Starts an object with its "decoder" field.
void json_begin(JsonLine& j, FILE* out, const char* decoder);

// "key": value, the value formatted by a printf conversion for one double
// (e.g. "%.5f"); non-finite values become null.
void json_number(JsonLine& j, const char* key, const char* format, double value);

// "key": value for an integer.
void json_int(JsonLine& j, const char* key, long long value);

// "key": "text", escaped.
void json_string(JsonLine& j, const char* key, const char* text);

// "key": true / false.
void json_bool(JsonLine& j, const char* key, bool value);

// "stream_s": where in the input the result's frame ended, in seconds of
// audio from the first sample (and json_stream_offset_s), three decimals.
// Every object ends with it; with complex samples in, "carrier_hz" (the
// receiver's estimate of the transmitter's frequency, Hz) comes right
// before it.
void json_stream_s(JsonLine& j, double seconds);

// Ends the object and the line.
void json_end(JsonLine& j);

// The carrier frequency that json_stream_s writes, while known (set by the
// complex-sample input).  One value in the process, also where a program
// holds several decoders, each compiled into a namespace of its own (C
// linkage makes every declaration of it the same object).
extern "C" {
inline int json_carrier_known = 0;
inline double json_carrier_hz = 0.0;
// Where set, the carrier frequency as it stood where a line's frame ended
// (its stream_s), in place of json_carrier_hz.
inline double (*json_carrier_at)(double stream_s) = nullptr;
// Added to every stream_s: where the decoder's stream began in the input
// (alldec on a band: the channel's first sample).
inline double json_stream_offset_s = 0.0;
}

// Arrays of objects: "key":[ ... ], each element an object of its own
// started with json_element_begin (no "decoder" field) and closed with
// json_element_end.
void json_array_begin(JsonLine& j, const char* key);
void json_element_begin(JsonLine& array, JsonLine& element);
void json_element_end(JsonLine& element);
void json_array_end(JsonLine& j);

// Formats an ISO 8601 UTC date-time "YYYY-MM-DDThh:mm:ss[.f...]Z" into buf
// (at least 64 bytes).  seconds_text is the already formatted seconds field
// (e.g. "05.3" or "59"), so the fraction keeps the text output's precision.
// The values are used as they come, also when out of range.
void json_datetime(char* buf, int year, int month, int day, int hour, int minute, const char* seconds_text);

// Seconds since 1970-01-01 00:00:00 UTC of a civil UTC date and time, the
// leap-second-free count (an inserted 23:59:60 gives the next midnight);
// seconds may carry a fraction.
double epoch_seconds(int year, int month, int day, int hour, int minute, double seconds);

// "epoch_s": the moment of a full date-time as seconds since 1970 (UTC), with
// `decimals` decimals as the date-time's own seconds; written only for a
// real calendar date and a time of day within its range.
void json_epoch_s(JsonLine& j, int year, int month, int day, int hour, int minute, double seconds, int decimals);
