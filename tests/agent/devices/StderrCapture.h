#pragma once

#include "Subprocess.h"

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

// Collects what the code under test writes to standard error.
class StderrCapture {
public:
    StderrCapture()
    {
        fflush(stderr);
        m_file = tmpfile();
        m_saved = dup(2);
        dup2(fileno(m_file), 2);
    }
    ~StderrCapture() { stop(); }

    // Everything written so far, as lines without their newlines; the capture goes on.
    std::vector<std::string> lines()
    {
        fflush(stderr);
        std::string text;
        char buffer[4096];
        rewind(m_file);
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, m_file)) > 0)
            text.append(buffer, n);
        return splitLines(text);
    }

    // Lines written since the last call.
    std::vector<std::string> take()
    {
        auto all = lines();
        std::vector<std::string> fresh(all.begin() + long(std::min(m_taken, all.size())), all.end());
        m_taken = all.size();
        return fresh;
    }

    void stop()
    {
        if (m_saved < 0)
            return;
        fflush(stderr);
        dup2(m_saved, 2);
        close(m_saved);
        m_saved = -1;
    }

private:
    FILE *m_file = nullptr;
    int m_saved = -1;
    size_t m_taken = 0;
};
