#pragma once

namespace hv {

// Adds the fonts that ship inside the application (Inter, Unbounded, Material Icons) to the
// font database and makes Inter the default, so that every text and control starts from the
// theme's body font. Call once, before the UI engine loads anything. Returns false when a
// font could not be added; the toolkit then falls back to a system font.
bool registerFonts();

}  // namespace hv
