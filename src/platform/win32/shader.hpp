// The gradient panel behind the main window's controls: a vertical gradient
// from black at the top to the system's button-face colour at the bottom.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace tavolir {

class TShader {
  public:
    // The panel's height in pixels: the gradient spans it.
    explicit TShader(int height) : FHeight(height) {}
    // A new height (the window's scale changed).
    void SetHeight(int height) { FHeight = height; }

    COLORREF Colour(int row) const;
    // Rows below the panel keep its bottom colour.
    // Paints `area` of a surface whose top lies `originY` rows below the
    // panel's top (0 for the panel itself, the child's top for a child that
    // shows the panel through).
    void Paint(HDC dc, const RECT& area, int originY) const;

  private:
    int FHeight;
};

} // namespace tavolir
