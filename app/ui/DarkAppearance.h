#pragma once

// The whole application's dark Fusion look.
namespace DarkAppearance {
void apply();
}
