// --version, and the manual pages against what the programs do: every option
// of every option table is in its page with a description, and every JSON
// field a program writes is named in its page.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/common/json_parse.h"
#include "tests/common/programs.h"
#include "tests/common/run_program.h"

namespace {

std::vector<std::string> installed_programs() {
    std::vector<std::string> list;
    std::stringstream s(DECODERS_PROGRAM_LIST);
    for (std::string p; std::getline(s, p, ',');) list.push_back(p);
    return list;
}

std::string page_of(const std::string& program) {
    std::ifstream f(std::string(MAN_DIR) + "/" + program + ".1");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// An option or field name as roff text: minus signs escaped.
std::string roff(const std::string& text) {
    std::string out;
    for (char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
    return out;
}

// `word` occurs in `text` with no letter, digit or underscore next to it.
bool has_word(const std::string& text, const std::string& word) {
    const auto part = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
    for (size_t at = text.find(word); at != std::string::npos; at = text.find(word, at + 1)) {
        const bool before = at > 0 && part(text[at - 1]);
        const bool after = at + word.size() < text.size() && part(text[at + word.size()]);
        if (!before && !after) return true;
    }
    return false;
}

struct TableEntry {
    std::string short_name, long_name, value, help;
};

// The program's option table, as its page writer lists it.
std::vector<TableEntry> option_table(const std::string& program) {
    const ProgramResult r = run_program("../man/" + program + "_manpage", {"--options"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::vector<TableEntry> table;
    std::stringstream s(r.out);
    for (std::string line; std::getline(s, line);) {
        std::vector<std::string> f;
        std::stringstream l(line);
        for (std::string x; std::getline(l, x, '\t');) f.push_back(x);
        EXPECT_EQ(f.size(), 4u) << line;
        if (f.size() == 4) table.push_back({f[0], f[1], f[2], f[3]});
    }
    return table;
}

TEST(Version, EveryProgramPrintsItsNameAndVersion) {
    for (const std::string& p : installed_programs()) {
        SCOPED_TRACE(p);
        const std::string want = p + " " + PROJECT_VERSION_TEXT + "\n";
        for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
                 {"--version"}, {"-r", "--version"}, {"--version", "/no/such/file.wav"}}) {
            const ProgramResult r = run_program(p, args);
            EXPECT_EQ(r.out, want);
            EXPECT_EQ(r.err, "");
            EXPECT_EQ(r.status, 0);
        }
        // Behind the file name it is no option.
        const ProgramResult late = run_program(p, {"-r", "/no/such/file.wav", "--version"});
        EXPECT_EQ(late.status, 255);
        EXPECT_EQ(late.out, "");
    }
    // The test transmitter as well.
    const ProgramResult txgen = run_program("txgen", {"--version"});
    EXPECT_EQ(txgen.out, std::string("txgen ") + PROJECT_VERSION_TEXT + "\n");
    EXPECT_EQ(txgen.err, "");
    EXPECT_EQ(txgen.status, 0);
}

// The text of a table entry's first sentence: up to its first full stop
// that ends the text or stands before a space.
std::string first_sentence(const std::string& help) {
    for (size_t at = help.find('.'); at != std::string::npos; at = help.find('.', at + 1))
        if (at + 1 == help.size() || help[at + 1] == ' ') return help.substr(0, at + 1);
    return help;
}

// -h: the usage text, then one line per option of the table (the table
// the page is made from) with its names and the first sentence of its
// description, then a line that names the page.
TEST(Help, EveryOptionOfTheTableWithItsFirstSentence) {
    for (const std::string& p : installed_programs()) {
        SCOPED_TRACE(p);
        const ProgramResult r = run_program(p, {"-h"});
        EXPECT_EQ(r.status, 0);
        const std::string usage = p + program_info(p).usage;
        ASSERT_EQ(r.err.substr(0, usage.size()), usage);
        std::vector<std::string> lines;
        std::stringstream s(r.err.substr(usage.size()));
        for (std::string line; std::getline(s, line);) lines.push_back(line);
        const std::vector<TableEntry> table = option_table(p);
        ASSERT_EQ(lines.size(), table.size() + 1);
        for (size_t k = 0; k < table.size(); ++k) {
            const TableEntry& o = table[k];
            const std::string& line = lines[k];
            SCOPED_TRACE(line);
            EXPECT_EQ(line.rfind(p + ":   ", 0), 0u);
            std::string names = o.short_name != "-" ? o.short_name : "    ";
            if (o.short_name != "-" && o.long_name != "-") names += ", ";
            if (o.long_name != "-") names += o.long_name;
            if (o.value != "-") names += " " + o.value;
            const size_t at = line.find(names);
            ASSERT_NE(at, std::string::npos);
            const std::string rest = line.substr(at + names.size());
            const size_t text = rest.find_first_not_of(' ');
            ASSERT_NE(text, std::string::npos);
            EXPECT_GE(text, 2u);
            EXPECT_EQ(rest.substr(text), first_sentence(o.help));
            // Short enough to read at a glance.
            EXPECT_LE(first_sentence(o.help).size(), 60u);
        }
        EXPECT_EQ(lines.back(), p + ": every option in full, the input and the output: man " + p);
        // Every shared option is in every table.
        std::set<std::string> names;
        for (const TableEntry& o : table) names.insert(o.long_name);
        for (const char* always : {"--help", "--version", "--json", "--pcm", "--quiet"})
            EXPECT_EQ(names.count(always), 1u) << always;
    }
}

TEST(ManPage, EveryOptionOfTheTableWithItsDescription) {
    for (const std::string& p : installed_programs()) {
        SCOPED_TRACE(p);
        const std::string page = page_of(p);
        ASSERT_FALSE(page.empty()) << "no page " << MAN_DIR << "/" << p << ".1";
        EXPECT_EQ(page.rfind(".TH " + p + " 1 ", 0), 0u);
        EXPECT_NE(page.find(PROJECT_VERSION_TEXT), std::string::npos);
        const std::vector<TableEntry> table = option_table(p);
        std::set<std::string> names;
        for (const TableEntry& o : table) {
            SCOPED_TRACE(o.short_name + " " + o.long_name);
            EXPECT_NE(o.help, "-") << "the option table entry needs a description";
            for (const std::string& name : {o.short_name, o.long_name}) {
                if (name == "-") continue;
                names.insert(name);
                EXPECT_NE(page.find("\\fB" + roff(name) + "\\fR"), std::string::npos) << name;
            }
            if (o.help != "-") {
                EXPECT_NE(page.find(roff(o.help)), std::string::npos);
            }
        }
        for (const char* always : {"--help", "--version", "--json"}) EXPECT_EQ(names.count(always), 1u) << always;
        // Nothing of the template is left unexpanded.
        EXPECT_EQ(page.find('@'), std::string::npos);
        for (const char* section : {".SH SYNOPSIS", ".SH OPTIONS", ".SH INPUT", ".SH OUTPUT", ".SH JSON OUTPUT",
                                    ".SH EXIT STATUS", ".SH EXAMPLES"})
            EXPECT_NE(page.find(section), std::string::npos) << section;
    }
}

void collect_keys(const JsonValue& v, std::set<std::string>& keys) {
    for (const auto& [k, field] : v.fields) {
        keys.insert(k);
        collect_keys(field, keys);
    }
    for (const JsonValue& item : v.items) collect_keys(item, keys);
}

// Every field of every JSON object a program writes, in each of its output
// modes, on a recording of its format, is named in its page.
TEST(ManPage, EveryJsonFieldTheProgramWrites) {
    for (const std::string& p : installed_programs()) {
        SCOPED_TRACE(p);
        const ProgramInfo& info = program_info(p);
        std::vector<std::string> gen = info.recording;
        const std::string wav = test_dir() + "/" + p + "-fields.wav";
        gen.insert(gen.end(), {"-o", wav});
        ASSERT_EQ(run_program("txgen", gen).status, 0);
        const std::string page = page_of(p);
        for (std::vector<std::string> args : info.output_modes) {
            args.insert(args.end(), {"--json", wav});
            const ProgramResult r = run_program(p, args);
            const JsonLines lines = parse_json_lines(r.out);
            ASSERT_TRUE(lines.ok) << lines.error;
            ASSERT_FALSE(lines.objects.empty()) << "nothing decoded";
            std::set<std::string> keys;
            for (const JsonValue& o : lines.objects) collect_keys(o, keys);
            for (const std::string& k : keys) EXPECT_TRUE(has_word(page, k)) << k << " is not in the page";
        }
    }
}

// The pages are clean roff, where groff is there to tell.
TEST(ManPage, PagesFormatWithoutWarnings) {
    if (std::system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff is not installed";
    std::vector<std::string> pages = installed_programs();
    pages.push_back("txgen");
    for (const std::string& p : pages) {
        const std::string log = test_dir() + "/groff-" + p + ".txt";
        const std::string cmd = "groff -man -Tutf8 -ww -z " + std::string(MAN_DIR) + "/" + p + ".1 2>" + log;
        EXPECT_EQ(std::system(cmd.c_str()), 0) << p;
        std::ifstream f(log);
        std::stringstream s;
        s << f.rdbuf();
        EXPECT_EQ(s.str(), "") << p;
    }
}

}  // namespace
