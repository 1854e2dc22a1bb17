#pragma once

// Stream cases shared by the decoder tests and the fuzzers' seed corpus.

#include "StreamRecords.h"

#include <QByteArray>
#include <QList>

namespace StreamCases {

// A stand-in PNG: the signature and a few bytes; the decoder looks no further.
inline QByteArray png(int extra = 4, char fill = 'x')
{
    return QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(extra, fill);
}

using StreamRecords::frame;
using StreamRecords::header;
using StreamRecords::heartbeat;

struct Case
{
    const char *name;
    QByteArray stream;
    const char *error; // the decoder's message, or nullptr when every byte is accepted
    int packets;       // packets when accepted
    bool finishes;     // finish() succeeds after an accepted stream
};

inline QList<Case> cases()
{
    const QByteArray first = header + frame(0, 0, png());
    return {
        {"empty", QByteArray(), nullptr, 0, false},
        {"header_only", header, nullptr, 0, false},
        {"one_frame", first, nullptr, 1, true},
        {"frame_heartbeats", first + heartbeat(1, 100) + heartbeat(2, 100) + frame(3, 250, png(9, 'y')),
         nullptr, 4, true},
        {"partial_png", first + "F 1 5 20\n" + png(), nullptr, 1, false},
        {"partial_line", first + "H 1 5", nullptr, 1, false},
        {"line_256", QByteArray(256, 'a'), nullptr, 0, false},
        {"line_257_no_newline", QByteArray(257, 'a'), "Слишком длинный заголовок", 0, false},
        {"line_257", QByteArray(257, 'a') + '\n', "Некорректный заголовок", 0, false},
        {"non_ascii", "VANTLER \xc2\xb9\n", "Некорректный заголовок", 0, false},
        {"carriage_return", "VANTLER 1\r\n", "Неизвестный формат потока", 0, false},
        {"other_version", "VANTLER 2\n", "Неизвестный формат потока", 0, false},
        {"two_spaces", header + "F  0 0 12\n", "Некорректный пакет экрана", 0, false},
        {"three_fields", header + "F 0 12\n", "Некорректный пакет экрана", 0, false},
        {"five_fields", header + "F 0 0 12 1\n", "Некорректный пакет экрана", 0, false},
        {"trailing_space", header + "F 0 0 12 \n", "Некорректный пакет экрана", 0, false},
        {"unknown_kind", header + "G 0 0 12\n", "Некорректный пакет экрана", 0, false},
        {"signed_size", header + "F 0 0 +12\n", "Некорректный пакет экрана", 0, false},
        {"sequence_overflow", header + "F 18446744073709551616 0 12\n", "Некорректный пакет экрана", 0, false},
        {"size_over_limit", header + "F 0 0 8388609\n", "Некорректный пакет экрана", 0, false},
        {"first_sequence_1", header + frame(1, 0, png()), "Нарушена последовательность кадров", 0, false},
        {"sequence_gap", first + heartbeat(2, 10), "Нарушена последовательность кадров", 0, false},
        {"time_backwards", header + frame(0, 50, png()) + heartbeat(1, 49), "Нарушена последовательность кадров", 0, false},
        {"empty_png", header + "F 0 0 7\n1234567", "Пустой PNG", 0, false},
        {"heartbeat_first", header + heartbeat(0, 0), "Повтор кадра без изображения", 0, false},
        {"heartbeat_with_size", first + "H 1 0 1\n", "Повтор кадра без изображения", 0, false},
        {"not_png", header + "F 0 0 8\n12345678", "Некорректный PNG", 0, false},
    };
}

}
