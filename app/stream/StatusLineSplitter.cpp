#include "StatusLineSplitter.h"

#include <QRegularExpression>

namespace {

// The instrument's sha256sum -c reports success on standard error before the
// agent starts.
bool isLaunchReport(const QString &line)
{
    static const QRegularExpression report(
        QRegularExpression::anchoredPattern(QStringLiteral("/run/vantler-[0-9a-f]+/capture: OK")));
    return report.match(line).hasMatch();
}

} // namespace

QList<StatusLine::Update> StatusLineSplitter::append(const char *data, qsizetype size)
{
    QList<StatusLine::Update> updates;
    m_line.append(data, size);
    qsizetype newline;
    while ((newline = m_line.indexOf('\n')) >= 0) {
        const QString line = QString::fromUtf8(m_line.constData(), newline);
        if (StatusLine::isStatusLine(line)) {
            if (auto update = StatusLine::classify(line))
                updates.append(std::move(*update));
        } else if (!isLaunchReport(line)) {
            keep(m_line.constData(), newline + 1);
        }
        m_line.remove(0, newline + 1);
    }
    // No status line is this long: whatever it is, it is a diagnostic.
    if (m_line.size() > lineLimit) {
        keep(m_line.constData(), m_line.size());
        m_line.clear();
    }
    return updates;
}

void StatusLineSplitter::finish()
{
    const QString last = QString::fromUtf8(m_line);
    if (!StatusLine::isStatusLine(last) && !isLaunchReport(last))
        keep(m_line.constData(), m_line.size());
    m_line.clear();
}

QString StatusLineSplitter::diagnostics() const
{
    return QString::fromUtf8(m_diagnostics);
}

void StatusLineSplitter::keep(const char *data, qsizetype size)
{
    m_diagnostics.append(data, size);
    if (m_diagnostics.size() > diagnosticsLimit)
        m_diagnostics.remove(0, m_diagnostics.size() - diagnosticsLimit);
}
