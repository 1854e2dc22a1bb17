#pragma once

#include <QHashFunctions>
#include <QtGlobal>

#include <array>
#include <cstddef>
#include <functional>
#include <optional>

// The instrument's hardware controls that can be pressed remotely. The raw
// value is what the agent receives in a control record (byte 1 of type 6);
// the agent knows only these numbers. 18 and 19 hold and release shift on the
// agent itself; the others go to the control bridge unchanged.
class MPCControl
{
public:
    static const MPCControl main, menu, browser, rewind, play, stop, record, overdub, playStart, undo,
        sounds, previous, next, locate, backward, forward, tempo, shiftDown, shiftUp, wheelDown, wheelUp;
    static const std::array<MPCControl, 21> allCases;

    static constexpr std::optional<MPCControl> fromRaw(quint8 raw)
    {
        if (raw < 1 || raw > 21)
            return std::nullopt;
        return MPCControl(raw);
    }

    constexpr quint8 rawValue() const { return m_raw; }

    // The 5-byte input record that presses this control.
    constexpr std::array<quint8, 5> packet(bool shifted) const
    {
        return {6, quint8(shifted ? m_raw | 0x80 : m_raw), 0, 0, 0};
    }

    friend constexpr bool operator==(MPCControl, MPCControl) = default;

private:
    explicit constexpr MPCControl(quint8 raw) : m_raw(raw) {}
    quint8 m_raw;
};

inline constexpr MPCControl MPCControl::main{1}, MPCControl::menu{2}, MPCControl::browser{3},
    MPCControl::rewind{4}, MPCControl::play{5}, MPCControl::stop{6}, MPCControl::record{7},
    MPCControl::overdub{8}, MPCControl::playStart{9}, MPCControl::undo{10}, MPCControl::sounds{11},
    MPCControl::previous{12}, MPCControl::next{13}, MPCControl::locate{14}, MPCControl::backward{15},
    MPCControl::forward{16}, MPCControl::tempo{17}, MPCControl::shiftDown{18}, MPCControl::shiftUp{19},
    MPCControl::wheelDown{20}, MPCControl::wheelUp{21};

inline constexpr std::array<MPCControl, 21> MPCControl::allCases{
    main, menu, browser, rewind, play, stop, record, overdub, playStart, undo, sounds,
    previous, next, locate, backward, forward, tempo, shiftDown, shiftUp, wheelDown, wheelUp};

inline size_t qHash(MPCControl control, size_t seed = 0) noexcept
{
    return ::qHash(control.rawValue(), seed);
}

template <> struct std::hash<MPCControl>
{
    size_t operator()(MPCControl control) const noexcept { return control.rawValue(); }
};

// The phase of a touch; the raw value is the first byte of a touch record.
class TouchPhase
{
public:
    static const TouchPhase down, move, up;

    static constexpr std::optional<TouchPhase> fromRaw(quint8 raw)
    {
        if (raw < 1 || raw > 3)
            return std::nullopt;
        return TouchPhase(raw);
    }

    constexpr quint8 rawValue() const { return m_raw; }

    friend constexpr bool operator==(TouchPhase, TouchPhase) = default;

private:
    explicit constexpr TouchPhase(quint8 raw) : m_raw(raw) {}
    quint8 m_raw;
};

inline constexpr TouchPhase TouchPhase::down{1}, TouchPhase::move{2}, TouchPhase::up{3};
