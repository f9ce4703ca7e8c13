#pragma once
// Zero-filled decimal numbers written in place, for the fixed-form texts written at a high rate
// (the time texts of a year of samples, the Date of every answer): printf would be most of their
// cost.

namespace corvane {

// Writes `value` in decimal at `at`, zero-filled to `width` characters as printf's %0*d does (a
// minus sign counted in the width), and returns the end. Room for 20 characters plus the width
// is enough.
char* writeDecimal(char* at, long long value, int width);

}  // namespace corvane
