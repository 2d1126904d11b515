// A small JSON reader for checking the decoders' JSON Lines in tests.
#include "tests/common/json_parse.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <algorithm>

namespace {

// A recursive descent parser with one cursor, i, that only moves forward. Each method starts at
// the cursor and leaves it behind what it consumed; on false, parsing stops and the values filled
// so far are of no use. The text is held by reference and must outlive the parser.
struct Parser {
    const std::string& s;
    size_t i = 0;
    std::string error;

    bool fail(const std::string& why) {
        // The first message is kept, since it names the place where parsing really stopped.
        if (error.empty()) error = why + " at offset " + std::to_string(i);
        return false;
    }
    void ws() {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n' || s[i] == '\r')) ++i;
    }
    bool literal(const char* word) {
        size_t n = 0;
        while (word[n]) ++n;
        // compare() stops at the end of the text, so a cut-off "tru" is a mismatch and not a read
        // past the end. Letters behind a complete word are left for the caller, which refuses
        // them.
        if (s.compare(i, n, word) != 0) return fail(std::string("expected ") + word);
        i += n;
        return true;
    }
    // Shifts in four digits, highest first: "00e9" gives 0xE9. Either letter case is accepted.
    bool hex4(unsigned& v) {
        if (i + 4 > s.size()) return fail("short \\u escape");
        v = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = s[i++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= c - '0';
            else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
            else return fail("bad hex digit");
        }
        return true;
    }
    // Three bytes are enough because four hex digits end at 0xFFFF. 0xE9 takes the two-byte form:
    // 0xE9 >> 6 is 3, giving 0xC3, and the low six bits 0x29 give 0xA9.
    static void utf8(std::string& out, unsigned cp) {
        if (cp < 0x80) out += static_cast<char>(cp);
        else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    // Appends to out without clearing it, so callers pass an empty string.
    bool string(std::string& out) {
        if (i >= s.size() || s[i] != '"') return fail("expected string");
        ++i;
        for (;;) {
            if (i >= s.size()) return fail("unterminated string");
            // Unsigned, because bytes of UTF-8 text from 0x80 up would be negative in a signed
            // char and fall under the control character test.
            const unsigned char c = static_cast<unsigned char>(s[i++]);
            if (c == '"') return true;
            if (c < 0x20) return fail("control character in string");
            if (c != '\\') {
                out += static_cast<char>(c);
                continue;
            }
            if (i >= s.size()) return fail("unterminated escape");
            const char e = s[i++];
            switch (e) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                unsigned v = 0;
                if (!hex4(v)) return false;
                utf8(out, v);
                break;
            }
            default: return fail("bad escape");
            }
        }
    }
    // Follows the JSON grammar by hand because strtod alone would also take forms such as "+1",
    // ".5" or "inf".
    bool number(JsonValue& v) {
        const size_t start = i;
        if (i < s.size() && s[i] == '-') ++i;
        if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return fail("bad number");
        // A leading zero stands alone: for "012" the number ends after the 0, and the caller then
        // refuses the 1.
        if (s[i] == '0') ++i;
        else
            while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        if (i < s.size() && s[i] == '.') {
            ++i;
            if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return fail("bad fraction");
            while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        }
        if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
            ++i;
            if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
            if (i >= s.size() || !std::isdigit(static_cast<unsigned char>(s[i]))) return fail("bad exponent");
            while (i < s.size() && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
        }
        v.kind = JsonValue::Number;
        // The source text is kept beside the double, so tests can check decimals such as the zeros
        // in -33.868800.
        v.text = s.substr(start, i - start);
        v.number = std::strtod(v.text.c_str(), nullptr);
        return true;
    }
    // Expects v to be freshly made, as the branches rely on its defaults. The first character
    // decides the kind of value.
    bool value(JsonValue& v, int depth) {
        // The outermost value has depth 0. The limit bounds the recursion, so deeply nested input
        // ends in an error instead of using up the stack.
        if (depth > 64) return fail("nesting too deep");
        ws();
        if (i >= s.size()) return fail("unexpected end");
        const char c = s[i];
        if (c == '{') {
            v.kind = JsonValue::Object;
            ++i;
            ws();
            // The empty object is handled before the loop, so that inside it a key must follow
            // each comma and {"a":1,} is refused.
            if (i < s.size() && s[i] == '}') {
                ++i;
                return true;
            }
            for (;;) {
                ws();
                std::string k;
                if (!string(k)) return false;
                // The map would silently keep just one of the two values, while order would list
                // the name twice.
                if (v.fields.count(k)) return fail("duplicate key " + k);
                ws();
                if (i >= s.size() || s[i] != ':') return fail("expected :");
                ++i;
                JsonValue item;
                if (!value(item, depth + 1)) return false;
                v.order.push_back(k);
                v.fields[k] = item;
                ws();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    continue;
                }
                if (i < s.size() && s[i] == '}') {
                    ++i;
                    return true;
                }
                return fail("expected , or }");
            }
        }
        if (c == '[') {
            v.kind = JsonValue::Array;
            ++i;
            ws();
            // As with objects, an empty array is accepted only here; in "[1,]" the bracket after
            // the comma fails as a bad number.
            if (i < s.size() && s[i] == ']') {
                ++i;
                return true;
            }
            for (;;) {
                JsonValue item;
                if (!value(item, depth + 1)) return false;
                v.items.push_back(item);
                ws();
                if (i < s.size() && s[i] == ',') {
                    ++i;
                    continue;
                }
                if (i < s.size() && s[i] == ']') {
                    ++i;
                    return true;
                }
                return fail("expected , or ]");
            }
        }
        if (c == '"') {
            v.kind = JsonValue::String;
            return string(v.text);
        }
        if (c == 't') {
            v.kind = JsonValue::Bool;
            v.boolean = true;
            return literal("true");
        }
        if (c == 'f') {
            // boolean stays at its default, false.
            v.kind = JsonValue::Bool;
            return literal("false");
        }
        if (c == 'n') {
            v.kind = JsonValue::Null;
            return literal("null");
        }
        // Any other character ends up here too, so an unknown word is reported as a bad number.
        return number(v);
    }
};

}  // namespace

JsonParse parse_json(const std::string& text) {
    Parser p{text, 0, ""};
    JsonParse r;
    r.ok = p.value(r.value, 0);
    // Whitespace may follow the value, but nothing else: "{} x" fails at the x.
    if (r.ok) {
        p.ws();
        if (p.i != text.size()) r.ok = p.fail("trailing characters");
    }
    r.error = p.error;
    return r;
}

// Stops at the first bad line and keeps the objects before it. Empty output is ok with no objects,
// whereas an empty line is an error, since it holds no value.
JsonLines parse_json_lines(const std::string& output) {
    JsonLines r{true, "", {}};
    size_t start = 0;
    while (start < output.size()) {
        const size_t end = output.find('\n', start);
        // A complete object without its newline is refused as well, which catches output cut off
        // at the end.
        if (end == std::string::npos) {
            r.ok = false;
            r.error = "last line has no newline";
            return r;
        }
        const std::string line = output.substr(start, end - start);
        const JsonParse p = parse_json(line);
        if (!p.ok || p.value.kind != JsonValue::Object) {
            r.ok = false;
            // Each earlier line added one object, so the count plus one is the number of this
            // line, starting at 1.
            r.error = "line " + std::to_string(r.objects.size() + 1) + ": " + (p.ok ? "not an object" : p.error) +
                      ": " + line;
            return r;
        }
        r.objects.push_back(p.value);
        start = end + 1;
    }
    return r;
}

std::string epoch_text(const std::string& datetime) {
    std::tm t{};
    char fraction[16] = "";
    int consumed = 0;
    // %n is not counted in the result, so six means that all the numbers were read. It stores
    // where the seconds ended, and the rest must be "Z" or a fraction and "Z".
    if (std::sscanf(datetime.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &t.tm_year, &t.tm_mon, &t.tm_mday, &t.tm_hour,
                    &t.tm_min, &t.tm_sec, &consumed) != 6)
        return "";
    const std::string rest = datetime.substr(static_cast<size_t>(consumed));
    if (rest.size() > 1 && rest[0] == '.') {
        // Leaves out the point and the Z: ".346Z" has 3 digits. At most 15 fit, as the last place
        // of the zeroed buffer must stay zero to end the string.
        const size_t digits = rest.size() - 2;
        if (digits == 0 || digits >= sizeof fraction || rest.back() != 'Z') return "";
        std::copy(rest.begin() + 1, rest.end() - 1, fraction);
    } else if (rest != "Z") {
        return "";
    }
    // Copied before timegm, which normalises t in place: 23:59:60 would come back as 00:00:00 and
    // so differ from what was asked.
    const std::tm asked = t;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    const long long seconds = static_cast<long long>(timegm(&t));
    // timegm carries what is out of range into the next field; only a
    // moment that comes back unchanged is real.
    if (t.tm_sec != asked.tm_sec || t.tm_min != asked.tm_min || t.tm_hour != asked.tm_hour ||
        t.tm_mday != asked.tm_mday || t.tm_mon != asked.tm_mon - 1 || t.tm_year != asked.tm_year - 1900)
        return "";
    // The decimals are appended as text, so none are rounded or lost: 2016-12-31T23:59:59.5Z gives
    // "1483228799.5".
    return std::to_string(seconds) + (fraction[0] ? std::string(".") + fraction : "");
}
