#pragma once

#include <QColor>
#include <QFont>

namespace sorvin::Theme {

// Fixed sRGB colours: windows look the same in light and dark desktops.
inline const QColor paper{250, 248, 243};
inline const QColor paperShade{242, 237, 228};
inline const QColor card{255, 253, 249};
inline const QColor ink{34, 30, 24};
inline const QColor inkSecondary{122, 114, 100};
inline const QColor inkTertiary{167, 157, 140};
inline const QColor inkFaint{162, 152, 133};
inline const QColor inkMuted{110, 102, 89};
inline const QColor rule{231, 224, 210};
inline const QColor cardBorder{233, 226, 211};
inline const QColor divider{240, 234, 221};
inline const QColor controlBorder{220, 211, 194};
inline const QColor accent{224, 68, 122};
inline const QColor accentDeep{194, 47, 98};
inline const QColor accentSoft{251, 231, 239};
inline const QColor accentBorder{245, 203, 220};
inline const QColor success{82, 121, 91};
inline const QColor chipFill{246, 239, 227};
inline const QColor chipBorder{233, 224, 205};
inline const QColor switchOff{220, 211, 194};
inline const QColor well{237, 230, 216};
inline const QColor badgeFill{235, 228, 212};
inline const QColor badgeBorder{224, 215, 196};
inline const QColor tileFill{239, 232, 218};
inline const QColor keycapInk{74, 68, 56};
inline const QColor keycapShade{246, 241, 231};

inline const QColor cardShadow{60, 45, 20, 13};     // 5 %
inline const QColor destructive{176, 64, 43};
inline const QColor warning{168, 114, 30};        // amber notes
inline const QColor knobShadow{0, 0, 0, 64};        // 25 %

// The one font family of every window (installed with Sorvin; has every glyph the texts use).
// Sizes are device-independent pixels and stay fractional (12.5, 11.5): a point size derived
// from the screen's logical DPI keeps them, where a pixel size would round them.
QFont font(double pixelSize, QFont::Weight weight = QFont::Normal);

// `color` drawn at `opacity` over the card fill, as one opaque colour.
QColor faded(const QColor &color, double opacity, const QColor &over = card);

// The same with letter spacing in pixels (titles −0.5, eyebrows 0.9).
QFont font(double pixelSize, QFont::Weight weight, double letterSpacing);

inline constexpr QFont::Weight medium = QFont::Medium;      // 500
inline constexpr QFont::Weight semibold = QFont::DemiBold;  // 600

}  // namespace sorvin::Theme
