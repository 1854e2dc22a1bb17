#include "core/DecimalText.h"

#include <QString>

#include <gtest/gtest.h>

#include <optional>

// One reading of decimal numbers for the agent's lines, the system's files
// and the catalog's placeholders: what it takes and what it refuses.
TEST(DecimalText, TakesDigitsOnlyWithinTheirRange)
{
    struct Case
    {
        const char *text;
        std::optional<qint32> parsed;
        std::optional<quint64> unsignedValue;
        std::optional<qint64> signedValue;
    };
    const Case cases[] = {
        {"0", 0, 0u, 0},
        {"0042", 42, 42u, 42},
        {"+7", 7, std::nullopt, std::nullopt},
        {"-7", -7, std::nullopt, -7},
        {"2147483647", 2147483647, 2147483647u, 2147483647},
        {"2147483648", std::nullopt, 2147483648u, 2147483648},
        {"+2147483648", std::nullopt, std::nullopt, std::nullopt},
        {"-2147483648", -2147483647 - 1, std::nullopt, -2147483648LL},
        {"-2147483649", std::nullopt, std::nullopt, -2147483649LL},
        {"18446744073709551615", std::nullopt, 18446744073709551615u, std::nullopt},
        {"18446744073709551616", std::nullopt, std::nullopt, std::nullopt},
        {"-9223372036854775808", std::nullopt, std::nullopt, std::numeric_limits<qint64>::min()},
        {"-9223372036854775809", std::nullopt, std::nullopt, std::nullopt},
        {"", std::nullopt, std::nullopt, std::nullopt},
        {"+", std::nullopt, std::nullopt, std::nullopt},
        {"-", std::nullopt, std::nullopt, std::nullopt},
        {"+-5", std::nullopt, std::nullopt, std::nullopt},
        {"--5", std::nullopt, std::nullopt, std::nullopt},
        {" 5", std::nullopt, std::nullopt, std::nullopt},
        {"5 ", std::nullopt, std::nullopt, std::nullopt},
        {"5a", std::nullopt, std::nullopt, std::nullopt},
        {"0x10", std::nullopt, std::nullopt, std::nullopt},
        {"\xd9\xa3", std::nullopt, std::nullopt, std::nullopt}, // ARABIC-INDIC DIGIT THREE
    };
    for (const Case &c : cases) {
        const QByteArray bytes(c.text);
        EXPECT_EQ(DecimalText::parse(bytes), c.parsed) << c.text;
        EXPECT_EQ(DecimalText::unsignedDecimal(bytes), c.unsignedValue) << c.text;
        EXPECT_EQ(DecimalText::signedDecimal(bytes), c.signedValue) << c.text;
        // Text reads the same as bytes.
        const QString text = QString::fromUtf8(bytes);
        EXPECT_EQ(DecimalText::unsignedDecimal(QStringView(text)), c.unsignedValue) << c.text;
        EXPECT_EQ(DecimalText::signedDecimal(QStringView(text)), c.signedValue) << c.text;
    }
}
