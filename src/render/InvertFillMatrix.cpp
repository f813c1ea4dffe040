/*
 * Joins the fill and object matrices, scales the result down by the anti-aliasing level and
 * inverts it. The player's version picks one of two separate computations: doubles throughout, or
 * 16.16 integers that end in the shared Invert. Both work on local copies, because switching a
 * matrix to float or fixed mode changes it in place. The result tells which arithmetic ran, not
 * whether an inverse existed.
 */
#include "render/InvertFillMatrix.h"

#include <algorithm>
#include <cstring>

#include "core/FixedMath.h"
#include "core/FloatMath.h"
#include "player/CorePlayer.h"

namespace tvx {

namespace {

// Compares bits, so negative zero counts as non-zero and sends the caller down the general
// determinant path.
bool IsZeroBits(float v) {
    uint32_t bits;
    std::memcpy(&bits, &v, 4);
    return bits == 0;
}

int32_t Saturate32(int64_t v) { return int32_t(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

void SetFixedIdentity(TransformMatrix* out) {
    *out = TransformMatrix();
    out->SetFixedIdentity();
}

}  // namespace

bool InvertFillMatrix(const TransformMatrix& objectMatrix, const TransformMatrix& fillMatrix, int32_t level,
                      TransformMatrix* out, const CorePlayer* player) {
    // Any level other than 2 or 4 counts as 1. Without a player the fixed-point path is taken.
    const int32_t L = level == 4 || level == 2 ? level : 1;
    if (player && player->IsVersion8OrLater()) {
        TransformMatrix M = objectMatrix, F = fillMatrix;
        M.ToFloatMode();
        F.ToFloatMode();
        const double h = L == 4 ? 0.25 : L == 2 ? 0.5 : 1.0;
        const double Ma = M.a.real, Mb = M.b.real, Mc = M.c.real, Md = M.d.real;
        const double Fa = F.a.real, Fb = F.b.real, Fc = F.c.real, Fd = F.d.real;
        const double Pa = h * (Ma * Fa + Mc * Fb), Pb = h * (Mb * Fa + Md * Fb);
        const double Pc = h * (Ma * Fc + Mc * Fd), Pd = h * (Mb * Fc + Md * Fd);
        const double Ptx = h * (Ma * F.tx + Mc * F.ty + M.tx), Pty = h * (Mb * F.tx + Md * F.ty + M.ty);
        double r[6];
        if (IsZeroBits(F.b.real) && IsZeroBits(F.c.real) && IsZeroBits(M.b.real) && IsZeroBits(M.c.real)) {
            // A zero scale has no inverse: the identity stands in, as for any singular matrix.
            if (Pa == 0 || Pd == 0) {
                SetFixedIdentity(out);
                return true;
            }
            // With an object scale of 8, translation 40, an identity fill matrix and level 4, Pa
            // is 2 and Ptx is 10. The inverse is then 0.5 and -5, stored as 32768 and -327680.
            r[0] = 1 / Pa;
            r[3] = 1 / Pd;
            r[1] = r[2] = 0;
            r[4] = -(Ptx * r[0]);
            r[5] = -(Pty * r[3]);
        } else {
            const double det = Pa * Pd - Pb * Pc;
            if (det == 0) {
                SetFixedIdentity(out);
                return true;
            }
            r[0] = Pd / det;
            r[1] = -Pb / det;
            r[2] = -Pc / det;
            r[3] = Pa / det;
            // The inverse translation is the inverted linear part applied to the negated forward
            // translation, so r[0] to r[3] must be ready first.
            r[4] = -(r[0] * Ptx + r[2] * Pty);
            r[5] = -(r[1] * Ptx + r[3] * Pty);
        }
        *out = TransformMatrix();
        out->mode = TransformMatrix::kFixedMode;
        out->a.fixed = RoundDoubleToInt(r[0] * 65536);
        out->b.fixed = RoundDoubleToInt(r[1] * 65536);
        out->c.fixed = RoundDoubleToInt(r[2] * 65536);
        out->d.fixed = RoundDoubleToInt(r[3] * 65536);
        out->tx = RoundDoubleToInt(r[4] * 65536);
        out->ty = RoundDoubleToInt(r[5] * 65536);
        return true;
    }

    TransformMatrix M = objectMatrix, F = fillMatrix;
    M.ToFixedMode();
    F.ToFixedMode();
    TransformMatrix combined;
    // Translations become 16.16 here; they are held to 32 bits rather than wrapped.
    if (M.b.fixed == 0 && M.c.fixed == 0) {
        combined.a.fixed = FixedMul(F.a.fixed, M.a.fixed) / L;
        combined.d.fixed = FixedMul(F.d.fixed, M.d.fixed) / L;
        combined.b.fixed = combined.c.fixed = 0;
        // FixedMul(tx x 65536, a) is exactly tx x a.
        combined.tx = Saturate32((int64_t(F.tx) * M.a.fixed + int64_t(M.tx) * 65536) / L);
        // The sum is formed in 64 bits and divided last, which keeps sub-pixel fractions: fill
        // translation 10, object scale 2.0, object translation 5 and level 2 give 12.5, that is
        // 819200.
        combined.ty = Saturate32((int64_t(F.ty) * M.d.fixed + int64_t(M.ty) * 65536) / L);
    } else {
        TransformMatrix S;
        S.SetScale(0x10000 / L, 0x10000 / L);
        TransformMatrix T;
        TransformMatrix::Concat(&M, &S, &T);
        // Both translations get the same 16.16 scale before the second Concat, so that it adds
        // values of one unit. F is a local copy, so the caller's matrix keeps its whole-number
        // translation.
        T.tx = Saturate32(int64_t(T.tx) * 65536);
        T.ty = Saturate32(int64_t(T.ty) * 65536);
        F.tx = Saturate32(int64_t(F.tx) * 65536);
        F.ty = Saturate32(int64_t(F.ty) * 65536);
        TransformMatrix::Concat(&F, &T, &combined);
    }
    combined.mode = TransformMatrix::kFixedMode;
    TransformMatrix::Invert(combined, out, player);
    return false;
}

}  // namespace tvx
