#pragma once

#include <QtGlobal> // Q_OS_MACOS

// Source texts that name a facility of the operating system. The macOS build
// keeps the macOS wording; elsewhere the same sentence names the platform's
// own facility. Each is still passed through SL::tr.
namespace PlatformTexts {
#ifdef Q_OS_MACOS
inline constexpr char keychainError[] = "Связка ключей macOS: {0}";
inline constexpr char passwordPrompt[] = "Введи пароль SSH-доступа MPC. Его можно сохранить в Связке ключей macOS.";
inline constexpr char localNetworkWaiting[] = "Ожидание MPC в локальной сети. При запросе macOS разреши доступ.";
inline constexpr char localNetworkRefused[] = "Проверь доступ к локальной сети в настройках macOS. Можно добавить MPC по адресу.";
inline constexpr char microphoneDenied[] = "Разреши Vantler доступ к микрофону в настройках macOS. Это разрешение нужно и для Apollo.";
inline constexpr char windowSubtitle[] = "Экран MPC на твоём Mac";
inline constexpr char dataWheelUpHelp[] = "Колесо данных: увеличить выбранное значение. Option + прокрутка мыши делает то же.";
inline constexpr char outputNotConfirmed[] = "Core Audio не подтвердил выбранное устройство вывода.";
inline constexpr char outputSelectionFailed[] = "Не удалось выбрать устройство вывода (Core Audio: {0}).";
inline constexpr char folderNotOpened[] = "Finder не открыл папку {0}.";
#else
inline constexpr char keychainError[] = "Системная связка ключей: {0}";
inline constexpr char passwordPrompt[] = "Введи пароль SSH-доступа MPC. Его можно сохранить в системной связке ключей.";
inline constexpr char localNetworkWaiting[] = "Ожидание MPC в локальной сети. Если система запросит разрешение, разреши доступ.";
inline constexpr char localNetworkRefused[] = "Проверь, что служба Avahi запущена и доступ к локальной сети открыт. Можно добавить MPC по адресу.";
inline constexpr char microphoneDenied[] = "Разреши Vantler доступ к микрофону в настройках звука системы. Это разрешение нужно и для Apollo.";
inline constexpr char windowSubtitle[] = "Экран MPC на твоём компьютере";
// Option is Alt on other keyboards; the audio server stands in for Core Audio.
inline constexpr char dataWheelUpHelp[] = "Колесо данных: увеличить выбранное значение. Alt + прокрутка мыши делает то же.";
inline constexpr char outputNotConfirmed[] = "Звуковая система не подтвердила выбранное устройство вывода.";
inline constexpr char outputSelectionFailed[] = "Не удалось выбрать устройство вывода (звуковая система: {0}).";
// The desktop's file manager, reached through xdg-open.
inline constexpr char folderNotOpened[] = "Файловый менеджер не открыл папку {0}. Проверь, что xdg-open установлен.";
#endif
}
