#pragma once

// Sequence and timeline status lines shared by the tests and the fuzzers'
// seed corpus. `expected` describes the parsed value (see describe() in the
// tests), or is nullptr when the line is refused.

#include <vector>

namespace LineCases {

struct Case
{
    const char *line;
    const char *expected;
};

inline std::vector<Case> sequenceCases()
{
    return {
        {"ZQ_MPC_SEQUENCE 5 1 1 1 0 -1 -1 -1 -1 -1 -1 -1",
         "#5/1 playing=- 1.1.0 meter=- tempo=- loop=- range=- bars=-"},
        {"ZQ_MPC_SEQUENCE 1200 3735928559 12 3 47 404 12050 1 1 9 16 64",
         "#1200/3735928559 playing=yes 12.3.47 meter=4/4 tempo=120.5 loop=on range=9-16 bars=64"},
        {"ZQ_MPC_SEQUENCE 18446744073709551615 1 9999 7 999 708 400 0 0 1 9999 9999",
         "#18446744073709551615/1 playing=no 9999.7.999 meter=7/8 tempo=4 loop=off range=1-9999 bars=9999"},
        {"ZQ_MPC_SEQUENCE 6 1 1 32 0 3232 99900 -1 -1 -1 8 1",
         "#6/1 playing=- 1.32.0 meter=32/32 tempo=999 loop=- range=- bars=1"},
        {"ZQ_MPC_SEQUENCE 7 1 2 1 0 101 -1 -1 -1 9 9 -1",
         "#7/1 playing=- 2.1.0 meter=1/1 tempo=- loop=- range=9-9 bars=-"},
        // Any whitespace separates fields.
        {"ZQ_MPC_SEQUENCE\t5\t1 1 1 0 -1 -1 -1 -1 -1 -1 -1\n",
         "#5/1 playing=- 1.1.0 meter=- tempo=- loop=- range=- bars=-"},
        {"  ZQ_MPC_SEQUENCE 5\u00a01  1 1 0 -1 -1 -1 -1 -1 -1 -1 ",
         "#5/1 playing=- 1.1.0 meter=- tempo=- loop=- range=- bars=-"},
        // Identity and shape.
        {"ZQ_MPC_SEQUENCE 0 1 1 1 0 -1 -1 -1 -1 -1 -1 -1", nullptr},
        {"ZQ_MPC_SEQUENCE 5 0 1 1 0 -1 -1 -1 -1 -1 -1 -1", nullptr},
        {"ZQ_MPC_SEQUENCE 18446744073709551616 1 1 1 0 -1 -1 -1 -1 -1 -1 -1", nullptr},
        {"ZQ_MPC_SEQUENCE -5 1 1 1 0 -1 -1 -1 -1 -1 -1 -1", nullptr},
        {"ZQ_MPC_SEQUENCE 5 1 1 1 0 -1 -1 -1 -1 -1 -1", nullptr},
        {"ZQ_MPC_SEQUENCE 5 1 1 1 0 -1 -1 -1 -1 -1 -1 -1 -1", nullptr},
        {"ZQ_MPC_SEQUENCE 5 1 1 1 0 -1 -1 x -1 -1 -1 -1", nullptr},
        {"ZQ_MPC_SEQUENCE_UNAVAILABLE", nullptr},
        {"zq_mpc_sequence 5 1 1 1 0 -1 -1 -1 -1 -1 -1 -1", nullptr},
        // Position.
        {"ZQ_MPC_SEQUENCE 5 1 0 1 0 -1 -1 -1 -1 -1 -1 -1", nullptr},
        {"ZQ_MPC_SEQUENCE 5 1 10000 1 0 -1 -1 -1 -1 -1 -1 -1", nullptr},
        {"ZQ_MPC_SEQUENCE 5 1 -1 1 0 -1 -1 -1 -1 -1 -1 -1", nullptr},
        {"ZQ_MPC_SEQUENCE 5 1 1 33 0 -1 -1 -1 -1 -1 -1 -1", nullptr},
        {"ZQ_MPC_SEQUENCE 5 1 1 1 1000 -1 -1 -1 -1 -1 -1 -1", nullptr},
        {"ZQ_MPC_SEQUENCE 5 1 1 1 -1 -1 -1 -1 -1 -1 -1 -1", nullptr},
        // Meter, tempo and switches.
        {"ZQ_MPC_SEQUENCE 5 1 1 1 0 403 -1 -1 -1 -1 -1 -1", nullptr},
        {"ZQ_MPC_SEQUENCE 5 1 1 1 0 3304 -1 -1 -1 -1 -1 -1", nullptr},
        {"ZQ_MPC_SEQUENCE 5 1 1 1 0 0 -1 -1 -1 -1 -1 -1", nullptr},
        {"ZQ_MPC_SEQUENCE 5 1 1 1 0 64 -1 -1 -1 -1 -1 -1", nullptr},
        {"ZQ_MPC_SEQUENCE 5 1 1 1 0 -1 399 -1 -1 -1 -1 -1", nullptr},
        {"ZQ_MPC_SEQUENCE 5 1 1 1 0 -1 99901 -1 -1 -1 -1 -1", nullptr},
        {"ZQ_MPC_SEQUENCE 5 1 1 1 0 -1 0 -1 -1 -1 -1 -1", nullptr},
        {"ZQ_MPC_SEQUENCE 5 1 1 1 0 -1 -1 2 -1 -1 -1 -1", nullptr},
        {"ZQ_MPC_SEQUENCE 5 1 1 1 0 -1 -1 -1 -2 -1 -1 -1", nullptr},
        {"ZQ_MPC_SEQUENCE 5 1 1 1 0 -1 -1 -1 -1 0 -1 -1", nullptr},
        {"ZQ_MPC_SEQUENCE 5 1 1 1 0 -1 -1 -1 -1 -1 10000 -1", nullptr},
        {"ZQ_MPC_SEQUENCE 5 1 1 1 0 -1 -1 -1 -1 -1 -1 0", nullptr},
        // Cross-checks.
        {"ZQ_MPC_SEQUENCE 5 1 1 1 0 -1 -1 -1 -1 9 8 -1", nullptr},
        {"ZQ_MPC_SEQUENCE 5 1 1 1 0 -1 -1 -1 -1 -1 8 -1",
         "#5/1 playing=- 1.1.0 meter=- tempo=- loop=- range=- bars=-"},
        {"ZQ_MPC_SEQUENCE 5 1 1 5 0 404 -1 -1 -1 -1 -1 -1", nullptr},
        {"ZQ_MPC_SEQUENCE 5 1 1 4 0 404 -1 -1 -1 -1 -1 -1",
         "#5/1 playing=- 1.4.0 meter=4/4 tempo=- loop=- range=- bars=-"},
    };
}

inline std::vector<Case> timelineCases()
{
    return {
        {"ZQ_MPC_TIMELINE 123456 12 3 47 404 12050 1 9 16",
         "12.3.47 meter=4/4 tempo=120.5 loop=on range=9-16 bars=-"},
        {"ZQ_MPC_TIMELINE 1 1 1 0 708 0 0 1 1", "1.1.0 meter=7/8 tempo=- loop=off range=1-1 bars=-"},
        {"ZQ_MPC_TIMELINE  77   9999 32 999 3232 99900 0 1 9999 ",
         "9999.32.999 meter=32/32 tempo=999 loop=off range=1-9999 bars=-"},
        // A range the bridge left open is dropped; the line still counts.
        {"ZQ_MPC_TIMELINE 5 1 1 0 404 12000 1 9 8", "1.1.0 meter=4/4 tempo=120 loop=on range=- bars=-"},
        {"ZQ_MPC_TIMELINE 5 1 1 0 404 12000 1 0 8", "1.1.0 meter=4/4 tempo=120 loop=on range=- bars=-"},
        {"ZQ_MPC_TIMELINE 5 1 1 0 404 12000 1 -1 -1", "1.1.0 meter=4/4 tempo=120 loop=on range=- bars=-"},
        {"ZQ_MPC_TIMELINE 5 1 1 0 404 12000 1 10000 10000", "1.1.0 meter=4/4 tempo=120 loop=on range=- bars=-"},
        {"ZQ_MPC_TIMELINE 5 1 1 0 404 12000 1 1 10000", "1.1.0 meter=4/4 tempo=120 loop=on range=- bars=-"},
        // No beat-against-meter check here.
        {"ZQ_MPC_TIMELINE 5 1 5 0 404 12000 0 1 4", "1.5.0 meter=4/4 tempo=120 loop=off range=1-4 bars=-"},
        // Only spaces separate fields.
        {"ZQ_MPC_TIMELINE\t123456 12 3 47 404 12050 1 9 16", nullptr},
        {"ZQ_MPC_TIMELINE 123456 12\t3 47 404 12050 1 9 16", nullptr},
        {"ZQ_MPC_TIMELINE 123456 12 3 47 404 12050 1 9 16\n", nullptr},
        // Shape, stamp and ranges.
        {"ZQ_MPC_TIMELINE 123456 12 3 47 404 12050 1 9", nullptr},
        {"ZQ_MPC_TIMELINE 123456 12 3 47 404 12050 1 9 16 1", nullptr},
        {"ZQ_MPC_TIMELINE 0 12 3 47 404 12050 1 9 16", nullptr},
        {"ZQ_MPC_TIMELINE -5 12 3 47 404 12050 1 9 16", nullptr},
        {"ZQ_MPC_TIMELINE 5 0 3 47 404 12050 1 9 16", nullptr},
        {"ZQ_MPC_TIMELINE 5 12 33 47 404 12050 1 9 16", nullptr},
        {"ZQ_MPC_TIMELINE 5 12 3 1000 404 12050 1 9 16", nullptr},
        {"ZQ_MPC_TIMELINE 5 12 3 47 -1 12050 1 9 16", nullptr},
        {"ZQ_MPC_TIMELINE 5 12 3 47 403 12050 1 9 16", nullptr},
        {"ZQ_MPC_TIMELINE 5 12 3 47 404 -1 1 9 16", nullptr},
        {"ZQ_MPC_TIMELINE 5 12 3 47 404 399 1 9 16", nullptr},
        {"ZQ_MPC_TIMELINE 5 12 3 47 404 12050 2 9 16", nullptr},
        {"ZQ_MPC_TIMELINE 5 12 3 47 404 12050 1 x 16", nullptr},
        {"ZQ_MPC_TIMELINE_UNAVAILABLE", nullptr},
        {"ZQ_MPC_SEQUENCE 5 12 3 47 404 12050 1 9 16", nullptr},
    };
}

}
