// The colours of the windows: panels, labels and the PDV list's rows.
#pragma once

#include <QColor>

namespace sinc {

struct Cor {
    int r = 0, g = 0, b = 0;
    bool operator==(const Cor &o) const { return r == o.r && g == o.g && b == o.b; }
};
inline constexpr Cor Preto{0, 0, 0};
inline constexpr Cor Azul{0, 0, 255};
inline constexpr Cor Verde{0, 128, 0};
inline constexpr Cor Vermelho{255, 0, 0};
inline constexpr Cor Marinho{0, 0, 128};

inline QColor qcor(Cor c) { return QColor(c.r, c.g, c.b); }

} // namespace sinc
