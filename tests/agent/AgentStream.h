#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// A strict reader of what the agent writes on stdout, written independently
// of the application's decoder so that each checks the other: record lines
// exactly as the agent's printf writes them (four fields, single spaces,
// plain decimals within 64 bits), sizes within their bounds, a first frame
// with sequence 0, then consecutive sequences and times that never decrease.
struct AgentRecord {
    char kind = 0;
    uint64_t sequence = 0;
    uint64_t micros = 0;
    std::string png;
};

struct AgentStream {
    bool header = false;
    std::vector<AgentRecord> records;
    std::string error; // empty when the whole stream parsed
};

AgentStream parseAgentStream(const std::string &bytes);

struct DecodedPicture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// Decodes a PNG with libpng; nullopt when libpng rejects it.
std::optional<DecodedPicture> decodePng(const std::string &png);

// The picture the test picture source makes for a version.
std::vector<uint8_t> testPicture(int width, int height, long version);
