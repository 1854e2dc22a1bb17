#pragma once

// Where the application, vantler-cli and the askpass mode keep their
// preferences: one organisation and application name for all of them, so a
// default-constructed QSettings reaches the same store from each.
namespace AppSettings {
inline constexpr char organization[] = "Tessarine";
inline constexpr char organizationDomain[] = "tessarine.com";
inline constexpr char application[] = "Vantler";

// Call once at the start of every entry point, before any QSettings is made.
void configure();
}
