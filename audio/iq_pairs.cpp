// Manchester bits decided whole: the two symbols of a bit correlated jointly.
#include "audio/iq_pairs.h"

#include <cmath>

namespace {

// Weight of one boundary in the shares of changes of tone, and how far the
// two parities' shares must stand apart before one is taken for the bits'
// middles (data change at about half the boundaries, the code at all).
constexpr float kChangeWeight = 1.0f / 32;
constexpr float kMinContrast = 0.15f;
// Once taken, the parity is kept while the tone changes at nearly all of
// its boundaries (data that change at every bit make the others' share as
// high for a while).
constexpr float kMinShare = 0.75f;
// Weight of one bit in the learnt phases and in the level.
constexpr float kTurnWeight = 1.0f / 32;
constexpr float kLevelWeight = 1.0f / 64;

inline float energy(float re, float im) { return re * re + im * im; }

}  // namespace

void pairs_init(IqPairs& p) {
    p = IqPairs{};
    p.turn_re[0] = p.turn_re[1] = 1.0f;
    p.parity = -1;
}

float pairs_push(IqPairs& p, float u_re, float u_im, float d_re, float d_im, float tone_re, float tone_im) {
    const float eu = energy(u_re, u_im), ed = energy(d_re, d_im);
    const float own = eu + ed > 0 ? (eu - ed) / (eu + ed) : 0.0f;
    const int bit = eu > ed;
    float out = 0.0f;
    if (p.symbols > 0) {
        const int parity = static_cast<int>(p.symbols & 1);
        p.changes[parity] += kChangeWeight * (static_cast<float>(bit != p.bit) - p.changes[parity]);
        for (int q = 0; q < 2; ++q)
            if (p.changes[q] - p.changes[1 - q] >= kMinContrast) p.parity = q;
        if (parity == p.parity && p.changes[parity] >= kMinShare) {
            // A bit's middle.  A continuous phase across the change at
            // instant b turns the upper tone's correlation into the lower
            // one's by tone(b)^2 (and back by its conjugate).
            const float br = p.b_re, bi = p.b_im;
            const float xr[2] = {d_re * br + d_im * bi, u_re * br - u_im * bi};   // d conj(B), u B
            const float xi[2] = {d_im * br - d_re * bi, u_im * br + u_re * bi};
            const float fr[2] = {p.u_re, p.d_re}, fi[2] = {p.u_im, p.d_im};     // the first symbol
            float mag[2];
            for (int h = 0; h < 2; ++h) {
                const float tr = p.turn_re[h], ti = p.turn_im[h];
                const float tm = std::sqrt(tr * tr + ti * ti);
                const float nr = tm > 0 ? tr / tm : 1.0f, ni = tm > 0 ? ti / tm : 0.0f;
                // The second symbol turned back by the learnt phase.
                const float sr = xr[h] * nr + xi[h] * ni, si = xi[h] * nr - xr[h] * ni;
                mag[h] = std::sqrt(energy(fr[h] + sr, fi[h] + si));
            }
            const int h = mag[0] >= mag[1] ? 0 : 1;
            // The winner's second symbol against its first, for its phase.
            const float scale = 0.5f * (energy(fr[h], fi[h]) + energy(xr[h], xi[h]));
            if (scale > 0) {
                p.turn_re[h] += kTurnWeight * ((xr[h] * fr[h] + xi[h] * fi[h]) / scale - p.turn_re[h]);
                p.turn_im[h] += kTurnWeight * ((xi[h] * fr[h] - xr[h] * fi[h]) / scale - p.turn_im[h]);
            }
            p.level += (p.level > 0 ? kLevelWeight : 1.0f) * (mag[h] - p.level);
            const float m = p.level > 0 ? (mag[0] - mag[1]) / p.level : 0.0f;
            out = m;
            p.joint = 1;
            p.known = 1;
            p.value = -m;
            p.loser = mag[1 - h];
        } else {
            out = p.known ? p.value : p.own;
            p.joint = p.known;
            p.known = 0;
        }
    }
    p.u_re = u_re;
    p.u_im = u_im;
    p.d_re = d_re;
    p.d_im = d_im;
    p.b_re = tone_re * tone_re - tone_im * tone_im;
    p.b_im = 2 * tone_re * tone_im;
    p.own = own;
    p.bit = bit;
    ++p.symbols;
    return out;
}
