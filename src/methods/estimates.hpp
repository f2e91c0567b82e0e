#pragma once

// The error estimate that every method attaches to a result, from values the
// call already has: no further evaluation of F.
//
// Each method's result f is the finest of a family of rules that it can form
// from subsets of its own samples:
//   Stehfest  orders N, N-2, N-4 (the points k ln2/t, k <= N-2, are a subset);
//   Talbot    the midpoint rule on every node, every second, every fourth;
//   DeHoog    the accelerated convergents 2M, 2M-2, 2M-4 of one fraction;
//   Hyperbola the rule on every node and on every third (no coarse rule:
//             its estimate takes d1 scaled by the strip's convergence law,
//             hyperbola.cpp).
// Call them fine, mid and coarse, with d1 = |fine - mid| and d2 = |mid - coarse|.
//
// Truncation. Each family converges geometrically while it converges at all,
// e_n ~ C rho^n: the trapezoid and midpoint rules on an integrand analytic in
// a strip (Trefethen and Weideman, "The exponentially convergent trapezoidal
// rule", SIAM Review 56 (2014) 385-458, thm. 5.1), continued fractions at a
// point inside their region of convergence (Jones and Thron, "Continued
// fractions", 1980, ch. 8), and Stehfest's rule on a smooth f for the orders
// before roundoff takes over (Abate and Whitt, "A unified framework for
// numerically inverting Laplace transforms", INFORMS J. Computing 18 (2006)).
// A difference of two rules is the error of the coarser one: d1 ~ e_mid and
// d2 ~ e_coarse once fine is much better than mid. Their ratio r = d1/d2
// measures the contraction from coarse to mid, and the same law gives the
// fine rule's error as e_fine ~ d1 r^p, where p is the number of terms gained
// from mid to fine over the number gained from coarse to mid (p = 1 for the
// orders and convergents, whose steps are equal; p = 2 for halved node sets).
// d1 alone would overstate the error of a converged rule by the whole factor
// rho^(steps); d1 r^p does not. Where r >= 1 the family is not contracting
// and nothing smaller than the larger difference can be claimed.
//
// Roundoff. Once converged, the truncation error falls below the floor set by
// rounding: the sum of terms a_k is formed with an error up to about
// u sum |a_k| (u the unit roundoff), the values of F carry a few units of
// their own, and cancellation among large terms (Stehfest's weights, Talbot
// past its best N, DeHoog's damping factor e^(gamma t)) amplifies them by
// sum |a_k| / |f|. The rule differences cannot see this floor (two rules may
// share the same rounding), so it is added as its own term:
//   floor = roundoff_factor u sum |a_k|.
//
// The estimate is then max(safety_factor e_fine, floor), where safety covers
// the scatter of r about the true contraction; it is infinite where a rule
// or the result is not finite, since nothing can then be said.
//
// What no rule on one time's samples can see. Every rule above shares its
// contour (or line) with the result, so they all agree where that contour
// misses a singularity of F (a pole right of Talbot's contour at large t, or
// right of de Hoog's line), and de Hoog's rules share its aliasing error,
// e^(-2 gamma T) f(t + 2T), which is large for a growing f. An array call
// holds the samples of other times too, on contours scaled differently: the
// Bromwich integral for t_i may be taken along the contour of another time
// t_j as well (the integrand e^(s t_i) F(s) decays on its left part for any
// t_i > 0), which costs no evaluation of F. Two contours that enclose the same
// singularities give the same f up to their own errors; where a singularity
// lies between them, or the aliasing differs, the two values differ by about
// the error sought. The partner of t_i is a time t_j with t_i / t_j between
// 2^(1/8) and 2^(1/2): close enough for the other contour to still resolve
// t_i (Talbot's contour, scaled for t_j, loses digits quickly past
// t_i / t_j = 1.5, and then all its subset rules share the error), far
// enough apart to differ. Both contours shrink as t grows, so a singularity
// missed at t_i stays missed at every later time: once two contours disagree
// grossly while each claims to have converged, every later time's estimate
// is infinite. A scalar call, or times within a factor 2^(1/8) of each
// other, have no partner and rely on the rules alone.

#include <algorithm>
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

namespace vexa {

inline constexpr double unit_roundoff = 0x1p-53;
// Units of roundoff charged per unit of sum |a_k|: a few for the values of F
// (a correctly rounded F carries half a unit, a library function one or two)
// and the sum's own roundings (a compensated-free sum of n terms has a bound
// of n units, but its error is a random walk of about sqrt(n) units for the
// few dozen terms of these rules): 8 covers both with room. A judgement, not
// a fit; benchmarks/estimate_table.py shows what it buys.
inline constexpr double roundoff_factor = 8.0;
// Margin on the extrapolated truncation error: one decade for the scatter of
// the contraction r from one rule to the next, which the geometric law gives
// only on average. Like roundoff_factor, chosen by judgement and checked
// against the estimate table (the share of points whose estimate bounds the
// true error).
inline constexpr double safety_factor = 10.0;

// The roundoff floor of a sum whose terms have this sum of magnitudes, for
// values of F that carry value_roundoff of relative rounding each: double's
// own, or more where F answered in a coarser type (float32's 2^-24), which
// then sets the floor.
inline double roundoff_floor(double magnitude, double value_roundoff = unit_roundoff) {
    return roundoff_factor * std::max(unit_roundoff, value_roundoff) * magnitude;
}

// Whether a time's terms all vanished while its values did not: every
// exponential e^(s t) underflowed to zero (a contour shifted far to the
// left), so the sum says nothing of f, although every rule agrees on 0.
template <class Value>
bool terms_vanished(double magnitude, const Value* values, int n) {
    if (magnitude != 0.0) return false;
    for (int k = 0; k < n; ++k)
        if (values[k] != Value(0.0)) return true;
    return false;
}

// The estimate from the two rule differences d1 = |fine - mid| and
// d2 = |mid - coarse| and the fine rule's roundoff floor, for a finite t.
// p: see above. d1 or d2 is NaN where the family is too short to have that
// rule: with no coarse rule the contraction is unknown and d1 itself is
// taken; with no mid rule nothing can be said.
inline double estimate_error(bool fine_finite, double d1, double d2, int p, double floor) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    if (!fine_finite || !std::isfinite(floor) || std::isnan(d1) || std::isinf(d1)) return inf;
    double truncation = d1;
    if (!std::isnan(d2)) {
        if (std::isinf(d2)) return inf;
        if (d1 < d2) {
            const double r = d1 / d2;
            double rp = r;
            for (int k = 1; k < p; ++k) rp *= r;
            truncation = d1 * rp;
        } else {
            truncation = std::max(d1, d2);
        }
    }
    return std::max(safety_factor * truncation, floor);
}

// Whether two values of f(t_i) from different contours are grossly apart:
// by far more than their estimates explain (ten times their sum: the
// estimates carry the safety factor already, so an honest pair is rarely
// more than a few times apart), and by a good part of the call's scale (a
// hundredth of its largest |f|), as a missed singularity's residue is: a
// pole that a contour leaves out costs a term of the size of f itself.
inline bool grossly_apart(double a, double b, double err_a, double err_b, double scale) {
    const double diff = std::fabs(a - b);
    return diff > 10.0 * (err_a + err_b) && diff > 0.01 * std::max(scale, std::fabs(b));
}

// The partner times of a call's times, for the check between contours.
// Times fall into buckets of an eighth of an octave; a time's partner is the
// smallest time of the nearest bucket two to four below its own whose
// t_i / t_j lies in (2^(1/8), 2^(1/2)).
class Partners {
public:
    Partners(const double* t, int n_times);

    // The partner of time i, or -1.
    int of(int i) const;
    // Whether time i is the largest of its bucket: the time that the check
    // looks at.
    bool checked(int i) const { return bucket(i) != INT_MIN && largest_[slot(i)] == i; }
    // Buckets from the lowest with a time to the highest, and the position
    // of time i's bucket among them (for a time that has a bucket).
    std::size_t buckets() const { return smallest_.size(); }
    std::size_t slot(int i) const { return static_cast<std::size_t>(bucket(i) - lowest_); }

    // The bucket of time i (larger for larger t), or INT_MIN for a time
    // that has none (NaN).
    int bucket(int i) const { return bucket_[static_cast<std::size_t>(i)]; }

private:
    const double* t_;
    std::vector<int> bucket_;    // per time, its bucket, or INT_MIN
    std::vector<int> smallest_;  // per bucket, the index of its smallest time, or -1
    std::vector<int> largest_;   // per bucket, the index of its largest time, or -1
    int lowest_ = 0;
};

// The check between contours for a call's times, given each time's estimate
// from its own rules in err. cross(i, j, value, value_err) gives f(t_i) from
// the samples of partner j, with that value's own estimate. With raise, a
// difference that the two estimates do not explain raises err[i] to twice it (for
// de Hoog's aliasing, which the partner's line sees differently); a gross
// one makes err infinite at every time after t_j.
template <class Cross>
void cross_check(const double* t, int n_times, const double* f, double* err, bool raise,
                 Cross cross) {
    if (n_times < 2) return;
    const Partners partners(t, n_times);
    cross_check(t, n_times, f, err, raise, partners, cross);
}

// The comparison that both checks run: for every time i with a partner j
// (and finite estimates for both), its value on j's contour. A gross
// difference sets the returned time, after which every estimate is infinite;
// every other difference goes to unexplained(i, difference, the two
// estimates' sum).
template <class Partner, class Cross, class Unexplained>
double compare_with_partners(const double* t, int n_times, const double* f, const double* own,
                             Partner partner, Cross cross, Unexplained unexplained) {
    double scale = 0.0;
    for (int i = 0; i < n_times; ++i)
        if (std::isfinite(f[i])) scale = std::max(scale, std::fabs(f[i]));
    double gross_from = std::numeric_limits<double>::infinity();
    for (int i = 0; i < n_times; ++i) {
        const int j = partner(i);
        if (j < 0 || !std::isfinite(own[i]) || !std::isfinite(own[j])) continue;
        double value = 0.0, value_err = 0.0;
        cross(i, j, value, value_err);
        if (!std::isfinite(value) || !std::isfinite(value_err)) continue;
        if (grossly_apart(f[i], value, own[i], value_err, scale))
            gross_from = std::min(gross_from, t[j]);
        unexplained(i, std::fabs(f[i] - value), own[i] + value_err);
    }
    return gross_from;
}

// The same with the partners formed. Each check costs about as much as the
// result itself, so only the largest time of a bucket is checked, and with
// raise every time of the bucket takes its verdict: within 9% in t, an error
// that the check finds (aliasing that grows with t, a singularity slipping
// past the contour) grows with t, and the largest time bounds it.
template <class Cross>
void cross_check(const double* t, int n_times, const double* f, double* err, bool raise,
                 const Partners& partners, Cross cross) {
    const std::vector<double> own(err, err + n_times);
    std::vector<double> raised(partners.buckets(), 0.0);
    const double gross_from = compare_with_partners(
        t, n_times, f, own.data(), [&](int i) { return partners.checked(i) ? partners.of(i) : -1; },
        cross,
        [&](int i, double diff, double explained) {
            // The partner's value carries an error of its own, of either sign
            // but usually smaller: twice the difference covers it.
            if (raise && diff > 4.0 * explained)
                raised[partners.slot(i)] = std::max(raised[partners.slot(i)], 2.0 * diff);
        });
    for (int i = 0; i < n_times; ++i) {
        if (partners.bucket(i) == INT_MIN) continue;
        if (t[i] > gross_from)
            err[i] = std::numeric_limits<double>::infinity();
        else
            err[i] = std::max(err[i], raised[partners.slot(i)]);
    }
}

// The gross part of the check alone, with partner(i) giving the partner of
// time i, or -1 (an earlier time: a singularity missed at t_i is missed after
// it).
template <class Partner, class Cross>
void gross_check(const double* t, int n_times, const double* f, double* err, Partner partner,
                 Cross cross) {
    const double gross_from =
        compare_with_partners(t, n_times, f, err, partner, cross, [](int, double, double) {});
    for (int i = 0; i < n_times; ++i)
        if (t[i] > gross_from) err[i] = std::numeric_limits<double>::infinity();
}

}  // namespace vexa
