// A small strict JSON parser for the tests of the --json output: objects,
// arrays, strings (with escapes), numbers, true, false and null.  Parsing
// fails (ok == false) on anything that is not exactly one JSON value.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

struct JsonValue {
    enum Kind { Null, Bool, Number, String, Array, Object } kind = Null;
    bool boolean = false;
    double number = 0;
    std::string text;           // String, and the number's exact source text
    std::vector<JsonValue> items;
    std::map<std::string, JsonValue> fields;
    std::vector<std::string> order;   // field names in the order written

    bool has(const std::string& k) const { return fields.count(k) != 0; }
    const JsonValue& operator[](const std::string& k) const { return fields.at(k); }
};

struct JsonParse {
    bool ok;
    std::string error;
    JsonValue value;
};

JsonParse parse_json(const std::string& text);

// Splits output into lines (each ended by '\n') and parses each as one
// object; ok is false when any line is not a JSON object.
struct JsonLines {
    bool ok;
    std::string error;
    std::vector<JsonValue> objects;
};

JsonLines parse_json_lines(const std::string& output);

// The text epoch_s should have for an ISO 8601 UTC date-time
// "YYYY-MM-DDThh:mm:ss[.f...]Z": seconds since 1970 by the C library's
// timegm, with as many decimals as the date-time's seconds; "" when the
// text is no real moment (month 13, day 32, hour 24, ...; an inserted
// leap second too, which the C library cannot tell from the next one).
std::string epoch_text(const std::string& datetime);
