// vantler-cli decode: each stream case either decodes with status 0 or is
// refused with the decoder's own message and status 1. And the commands'
// shared --seconds option, refused the same way by each, before any work.
#include "StreamCases.h"
#include "core/SL.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(CliDecode, DecodesGoodStreamsAndRefusesMalformedOnesWithTheDecodersMessage)
{
    QTemporaryDir dir;
    for (const auto &c : StreamCases::cases()) {
        SCOPED_TRACE(c.name);
        QFile file(dir.filePath(QString::fromLatin1(c.name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.stream);
        file.close();

        QProcess cli;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("ru"));
        cli.setProcessEnvironment(environment);
        cli.start(QStringLiteral(VANTLER_CLI), {QStringLiteral("decode"), file.fileName()});
        ASSERT_TRUE(cli.waitForFinished(10000));
        const QString out = QString::fromUtf8(cli.readAllStandardOutput());
        const QString err = QString::fromUtf8(cli.readAllStandardError()).trimmed();
        const bool good = !c.error && c.finishes;
        EXPECT_EQ(cli.exitCode(), good ? 0 : 1);
        if (good) {
            EXPECT_EQ(out.count(u'\n'), c.packets);
            EXPECT_TRUE(err.isEmpty());
        } else if (c.error) {
            EXPECT_EQ(err, QString::fromUtf8(c.error));
        } else {
            EXPECT_EQ(err, QStringLiteral("Поток оборвался внутри кадра"));
        }
    }
}

TEST(CliDecode, PrintsEachRecordWithItsPictureSize)
{
    QTemporaryDir dir;
    QByteArray png = QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\x05\0\0\0\x03\x20", 24) + QByteArray(10, 'z');
    QFile file(dir.filePath(QStringLiteral("stream")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(StreamCases::header + StreamCases::frame(0, 0, png) + StreamCases::heartbeat(1, 66666));
    file.close();
    QProcess cli;
    cli.start(QStringLiteral(VANTLER_CLI), {QStringLiteral("decode"), file.fileName()});
    ASSERT_TRUE(cli.waitForFinished(10000));
    EXPECT_EQ(cli.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(cli.readAllStandardOutput()),
              QStringLiteral("F 0 0 34 1280x800\nH 1 66666\n"));
}

TEST(CliOptions, SecondsMustBeAWholeNumberAboveZeroForEveryCommand)
{
    const QStringList commands[] = {{QStringLiteral("watch")},
                                    {QStringLiteral("record"), QStringLiteral("out.mp4")},
                                    {QStringLiteral("discover")}};
    const QString values[] = {QStringLiteral("0"), QStringLiteral("-3"), QStringLiteral("x"), QStringLiteral("1.5")};
    for (const QStringList &command : commands)
        for (const QString &value : values) {
            const QStringList arguments = command + QStringList{QStringLiteral("--seconds"), value};
            SCOPED_TRACE(arguments.join(u' ').toStdString());
            QProcess cli;
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            environment.insert(QStringLiteral("LANGUAGE"), QStringLiteral("ru"));
            cli.setProcessEnvironment(environment);
            cli.start(QStringLiteral(VANTLER_CLI), arguments);
            ASSERT_TRUE(cli.waitForFinished(10000));
            EXPECT_EQ(cli.exitCode(), 2);
            EXPECT_EQ(QString::fromUtf8(cli.readAllStandardError()),
                      QStringLiteral("--seconds ждёт целое число секунд больше нуля.\nПодробнее: vantler-cli %1 --help\n")
                          .arg(command.first()));
        }
}
