#include "audio/options.h"

#include <climits>
#include <cstring>

Settings settings = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

// Standard output is line-buffered into this: every finished line leaves at
// once, also when standard output is a pipe or a file.
static char stdout_buffer[8192];

int parse_decimal(const char* text) {
    const char* p = text;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\v' || *p == '\f' || *p == '\r') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = (*p++ == '-');
    long long magnitude = 0;
    while (*p >= '0' && *p <= '9') {
        if (magnitude <= 1LL << 32) magnitude = magnitude * 10 + (*p - '0');
        ++p;
    }
    const long long value = negative ? -magnitude : magnitude;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

void print_usage(const ProgramSpec& program, const char* program_name) {
    for (int i = 0; i < program.usage_lines; ++i) {
        if (i == 0)
            fprintf(stderr, program.usage[0], program_name);
        else
            fputs(program.usage[i], stderr);
    }
}

static bool matches(const char* name, const char* arg) {
    return name != nullptr && strcmp(name, arg) == 0;
}

ScanResult scan_options(int argc, char** argv, const ProgramSpec& program, FILE** file) {
    *file = nullptr;
    const char* program_name = argc > 0 ? argv[0] : "";
    int i = 1;
    while (i < argc && !settings.input_opened) {
        const char* arg = argv[i];
        const OptionSpec* found = nullptr;
        for (int k = 0; k < program.option_count; ++k) {
            if (matches(program.options[k].short_name, arg) || matches(program.options[k].long_name, arg)) {
                found = &program.options[k];
                break;
            }
        }
        if (found != nullptr) {
            switch (found->action) {
            case OPTION_HELP:
                print_usage(program, program_name);
                return SCAN_EXIT_OK;
            case OPTION_SET:
                *found->target = found->value;
                break;
            case OPTION_VALUE:
                if (i + 1 >= argc) return SCAN_RUN;   // a trailing -o keeps the value
                *found->target = parse_decimal(argv[i + 1]);
                ++i;
                break;
            }
            ++i;
            continue;
        }
        if (program.variant_rule) {
            if (settings.variant1 && settings.variant2) {
                print_usage(program, program_name);
                return SCAN_EXIT_OK;
            }
            if (!settings.raw_mode && !settings.variant1 && !settings.variant2) {
                print_usage(program, program_name);
                return SCAN_EXIT_OK;
            }
        }
        FILE* f = fopen(arg, "rb");
        if (f == nullptr) {
            fprintf(stderr, "%s konnte nicht geoeffnet werden\n", arg);
            return SCAN_EXIT_FAIL;
        }
        *file = f;
        settings.input_opened = 1;
    }
    return SCAN_RUN;
}

int program_start(int argc, char** argv, const ProgramSpec& program, InputStream& in, int* exit_status) {
    settings = Settings{};
    setvbuf(stdout, stdout_buffer, _IOLBF, sizeof stdout_buffer);
    FILE* file = nullptr;
    switch (scan_options(argc, argv, program, &file)) {
    case SCAN_EXIT_OK:
        *exit_status = 0;
        return 0;
    case SCAN_EXIT_FAIL:
        *exit_status = 255;
        return 0;
    case SCAN_RUN:
        break;
    }
    input_attach(in, file != nullptr ? file : stdin);
    if (read_wav_header(in, program.symbol_rate, program.min_sample_rate) != 0) {
        fclose(in.file);
        *exit_status = 255;
        return 0;
    }
    if (program.applies_speedup && settings.speedup) apply_speedup();
    return 1;
}

int program_finish(const ProgramSpec& program, InputStream& in) {
    // JSON Lines carry nothing but the objects: no final empty line.
    if (program.final_newline && !settings.json) putchar('\n');
    fclose(in.file);
    // Results that could not be written are a failure, not a normal end.
    if (fflush(stdout) != 0 || ferror(stdout)) return 255;
    return 0;
}
