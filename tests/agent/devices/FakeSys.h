#pragma once

// A fake of the agent's system-call layer: DRM cards, event devices, stdin,
// the control bridge, the transport state file and /proc, all in memory, with
// a clock that only moves when the code sleeps or the test says so. It counts
// open descriptors, GEM handles and mappings so tests can prove that every
// path releases what it took.

#include <linux/input.h>
#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fake {

struct Framebuffer {
    uint32_t width = 0, height = 0, format = 0, pitch = 0, offset = 0;
    uint64_t modifier = 0;     // reported with the modifiers flag when non-zero
    int extraHandles = 0;      // further distinct handles GETFB2 hands out (planes 2..4)
    bool getfb2 = true;        // GETFB2 answers; otherwise only GETFB does
    bool getfb = true;         // GETFB answers
    uint32_t bpp = 32;         // what GETFB reports
    bool mapDumbFails = false; // MAP_DUMB refuses the handle
    bool mmapFails = false;    // mapping the buffer fails
    bool hideHandle = false;   // an unprivileged caller sees handle 0
    std::vector<uint8_t> memory;
};

struct Crtc {
    uint32_t id = 0;
    uint32_t fb = 0;
    bool modeValid = true;
};

struct Card {
    std::vector<Crtc> crtcs;
    std::map<uint32_t, Framebuffer> framebuffers;
};

struct EventDevice {
    std::string name = "ILI2117 Touchscreen";
    input_absinfo x{0, 0, 799, 0, 0, 0};
    input_absinfo y{0, 0, 1279, 0, 0, 0};
    bool probeFails = false;
    // Slot 0's multi-touch X and Y (EVIOCGMTSLOTS); none: a device without slots.
    std::optional<std::pair<int32_t, int32_t>> slot0;
    std::deque<input_event> pending;  // what reads return
    std::vector<input_event> written; // what the agent wrote
    int shortWrites = 0;              // the next writes take only part of an event
    size_t readChunkBytes = 0;        // when set, reads return this many bytes (a torn read)
};

struct Process {
    std::string exeLink = "/usr/bin/MPC";
    std::string image;                            // what /proc/<pid>/exe reads
    std::string maps;                             // /proc/<pid>/maps
    std::map<uint32_t, std::vector<uint8_t>> mem; // regions of memory by start address
    std::function<void(int readCount)> onRead;    // called before each memory read
    int reads = 0;
};

struct World {
    std::map<int, Card> cards;
    std::map<int, EventDevice> events;

    std::string stdinBytes;
    bool stdinEof = false;
    int stdinErrno = 0;        // a read error other than EAGAIN
    bool stdinFlagsFail = false;
    std::vector<size_t> stdinChunks; // the sizes successive reads may return at most

    bool bridgePresent = false;
    // The reply to a request code, or nothing when the bridge does not answer.
    std::function<std::optional<std::string>(uint8_t code)> bridge;
    std::vector<uint8_t> bridgeRequests;
    bool bridgeEndsShift = false; // the bridge closes a held shift connection

    std::optional<std::string> transport;
    bool transportSymlink = false;
    bool transportRegular = true;
    uid_t transportOwner = 0;
    uid_t uid = 0;

    std::map<long, Process> processes;
    std::vector<std::string> procExtras = {"self", "1", "cpuinfo", "0x10"};

    // Accounting.
    std::set<uint32_t> liveHandles;
    int mappings = 0;
    int openDescriptors = 0;
    int getfb2Calls = 0;
    uint64_t sleptUs = 0;
};

World &world();

// Starts a new world; the clock keeps running forward (never back).
void reset();

uint64_t nowNs();
void advanceMs(uint64_t ms);

// Little-endian helpers for laying out memory.
void put32(std::vector<uint8_t> &bytes, size_t at, uint32_t value);
void put64(std::vector<uint8_t> &bytes, size_t at, uint64_t value);

} // namespace fake
