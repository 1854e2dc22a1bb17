#include "ScreenError.h"

ScreenError::ScreenError(const QString &message)
    : m_message(message), m_utf8(message.toUtf8())
{
}
