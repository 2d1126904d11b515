// The manual page writer, run at build time.  It is linked with a program's
// own record (decoder_program, in the program's folder), so the options it
// documents are exactly those of the program's option table, with their
// descriptions.
//
//   NAME_manpage TEMPLATE PAGE   writes PAGE from TEMPLATE
//   NAME_manpage --options       lists the table: short, long, value, description
//
// In the template @NAME@, @VERSION@ and @OPTIONS@ (on a line of its own) are
// replaced; a line "@INCLUDE file@" is replaced by that file (next to the
// template, itself expanded); lines between "@IF option@" and "@ENDIF@" are
// kept only when the option table has that option (so text about an option
// appears once the option does).  Everything else is copied as it stands.
#include <cstdio>
#include <fstream>
#include <string>

#include "audio/options.h"

extern const ProgramSpec decoder_program;

namespace {

// Text for roff: backslashes and minus signs escaped, a leading dot or
// quote protected.
std::string roff(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == '\\') out += "\\e";
        else if (*p == '-') out += "\\-";
        else out += *p;
    }
    if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
    return out;
}

// One option as a roff tagged paragraph: ".TP", the names in bold with the
// value in italics, then the description.
std::string option_entry(const OptionSpec& o) {
    const char* value = option_value_name(o);
    std::string names;
    for (const char* name : {o.short_name, o.long_name}) {
        if (name == nullptr) continue;
        if (!names.empty()) names += ", ";
        names += "\\fB" + roff(name) + "\\fR";
        if (value != nullptr) names += " \\fI" + roff(value) + "\\fR";
    }
    const char* help = option_help(o);
    return ".TP\n" + names + "\n" + (help != nullptr ? roff(help) : std::string()) + "\n";
}

std::string replace_all(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) s.replace(at, from.size(), to);
    return s;
}

bool has_option(const ProgramSpec& program, const std::string& name) {
    for (int k = 0; k < program.option_count; ++k) {
        const OptionSpec& o = program.options[k];
        if ((o.short_name && name == o.short_name) || (o.long_name && name == o.long_name)) return true;
    }
    return false;
}

// The template's lines with includes and conditions applied; false when a
// file cannot be read.
bool expand(const ProgramSpec& program, const std::string& path, std::string& out, int depth = 0) {
    std::ifstream in(path);
    if (!in || depth > 8) {
        std::fprintf(stderr, "manpage: cannot read %s\n", path.c_str());
        return false;
    }
    const std::string dir = path.find('/') == std::string::npos ? "" : path.substr(0, path.rfind('/') + 1);
    int skipping = 0;   // depth of @IF@ blocks whose option is absent
    int open = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("@IF ", 0) == 0 && line.size() > 5 && line.back() == '@') {
            ++open;
            if (skipping || !has_option(program, line.substr(4, line.size() - 5))) ++skipping;
            continue;
        }
        if (line == "@ENDIF@") {
            if (open == 0) {
                std::fprintf(stderr, "manpage: %s: @ENDIF@ without @IF@\n", path.c_str());
                return false;
            }
            --open;
            if (skipping) --skipping;
            continue;
        }
        if (skipping) continue;
        if (line.rfind("@INCLUDE ", 0) == 0 && line.size() > 10 && line.back() == '@') {
            if (!expand(program, dir + line.substr(9, line.size() - 10), out, depth + 1)) return false;
            continue;
        }
        out += line + "\n";
    }
    if (open != 0) {
        std::fprintf(stderr, "manpage: %s: @IF@ without @ENDIF@\n", path.c_str());
        return false;
    }
    return true;
}

int write_page(const ProgramSpec& program, const char* argv0, const char* template_path, const char* page_path) {
    std::string text;
    if (!expand(program, template_path, text)) return 1;
    std::string options;
    for (int k = 0; k < program.option_count; ++k) options += option_entry(program.options[k]);
    std::string page = replace_all(text, "@OPTIONS@\n", options);
    page = replace_all(page, "@NAME@", program_own_name(program, argv0));
    page = replace_all(page, "@VERSION@", decoders_version);
    std::ofstream out(page_path);
    out << page;
    out.close();
    if (!out) {
        std::fprintf(stderr, "manpage: cannot write %s\n", page_path);
        return 1;
    }
    return 0;
}

// One line per option: short, long, value name, description; "-" where
// there is none.
void list_options(const ProgramSpec& program) {
    for (int k = 0; k < program.option_count; ++k) {
        const OptionSpec& o = program.options[k];
        const char* value = option_value_name(o);
        const char* help = option_help(o);
        std::printf("%s\t%s\t%s\t%s\n", o.short_name ? o.short_name : "-", o.long_name ? o.long_name : "-",
                    value ? value : "-", help ? help : "-");
    }
}

}  // namespace

int main(int argc, char** argv) {
    const ProgramSpec& program = decoder_program;
    if (argc == 2 && std::string(argv[1]) == "--options") {
        list_options(program);
        return std::fflush(stdout) == 0 ? 0 : 1;
    }
    if (argc == 3) return write_page(program, argv[0], argv[1], argv[2]);
    std::fprintf(stderr, "usage: %s TEMPLATE PAGE | --options\n", argc > 0 ? argv[0] : "manpage");
    return 2;
}
