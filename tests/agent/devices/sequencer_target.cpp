// A stand-in for the instrument application: it lays the sequencer objects
// out in its own memory, at addresses a 32-bit reader can name, and moves the
// play position when told. Prints "ready" once laid out; "p N" sets the
// position; ends at end of input.
#include "SequencerLayout.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: sequencer_target IMAGE-FILE\n");
        return 2;
    }
    SequencerLayout layout;
    layout.base = 0x20000000;
    layout.at = 0x21000000;

    // The image: a file mapped at the base, as a program's text would be.
    int fd = open(argv[1], O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ftruncate(fd, 0x10000) != 0)
        return 3;
    void *image = mmap(reinterpret_cast<void *>(uintptr_t(layout.base)), 0x10000, PROT_READ,
                       MAP_PRIVATE | MAP_FIXED_NOREPLACE, fd, 0);
    void *objects = mmap(reinterpret_cast<void *>(uintptr_t(layout.at)), SequencerLayout::size, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (image == MAP_FAILED || objects == MAP_FAILED)
        return 4;
    auto bytes = layout.build();
    memcpy(objects, bytes.data(), bytes.size());

    std::cout << "ready" << std::endl;
    std::string command;
    while (std::cin >> command) {
        if (command == "p") {
            int64_t position;
            std::cin >> position;
            memcpy(static_cast<char *>(objects) + SequencerLayout::offC + 0xA8, &position, 8);
            std::cout << "ok" << std::endl;
        }
    }
    return 0;
}
