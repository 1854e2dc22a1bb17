#pragma once

#include "StatusLine.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Splits a session's standard error, as it arrives in pieces, into the
// agent's status lines, which become values, and everything else, which is
// kept as diagnostics for the end message. A line counts once, when its
// newline arrives. The launch script's report that the agent's digest checked
// out is neither: it is no reason for any end, and as the first line of an
// end message it would hide the real one.
//
// A plain value with no lock: one thread feeds it, and another reads the
// diagnostics only after that one has finished.
class StatusLineSplitter
{
public:
    // The diagnostics keep their last this many bytes.
    static constexpr int diagnosticsLimit = 8192;
    // No status line is longer: an unfinished line past it is a diagnostic.
    static constexpr int lineLimit = 4096;

    // The values of the status lines these bytes complete, in order.
    QList<StatusLine::Update> append(const char *data, qsizetype size);
    // Standard error ended: an unfinished last line is a diagnostic unless it
    // is a status line cut short.
    void finish();

    // As UTF-8 text; undecodable bytes are replaced.
    QString diagnostics() const;

private:
    void keep(const char *data, qsizetype size);

    QByteArray m_line;
    QByteArray m_diagnostics;
};
